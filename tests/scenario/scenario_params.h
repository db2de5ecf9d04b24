// The scenario files as test parameters, named after their files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scenario/scenario.h"

namespace scenario {

// A scenario whose package holds an entry of 2 GiB or more: it writes gigabytes, so it
// runs once on the host and once under Wine, never two at a time (the tests of the
// LargeScenario suites hold one resource lock), and not on the other code pages.
inline bool IsLargeScenario(const std::string& file) {
  Scenario s;
  std::string error;
  if (!LoadScenario(file, &s, &error)) return false;  // its test reports the error
  for (const FileSpec& entry : s.package)
    if (entry.zeros && *entry.zeros >= (1u << 31)) return true;
  return false;
}

// The scenario files split once per process into the large ones and the rest: every
// suite's list is read from here, and a scenario is read only once to tell.
struct ScenarioFileSplit {
  std::vector<std::string> ordinary, large;
};

inline const ScenarioFileSplit& SplitScenarioFiles() {
  static const ScenarioFileSplit split = [] {
    ScenarioFileSplit files;
    for (const std::string& file : ScenarioFiles(SCENARIO_DIR))
      (IsLargeScenario(file) ? files.large : files.ordinary).push_back(file);
    return files;
  }();
  return split;
}

// Every scenario but the large ones.
inline std::vector<std::string> AllScenarioFiles() { return SplitScenarioFiles().ordinary; }

inline std::vector<std::string> LargeScenarioFiles() { return SplitScenarioFiles().large; }

// The scenarios that also run on a system of code page 936, whose lead bytes cover more
// than 932's: the Japanese names and titles, the plain update, and finding windows by
// their titles (the game's, another updater's).
inline std::vector<std::string> ScenariosUnder936() {
  std::vector<std::string> some;
  for (const std::string& file : AllScenarioFiles()) {
    for (const char* name : {"/japanese-", "/completed-", "/second-", "/startup-another-", "/startup-game-running-"}) {
      if (file.find(name) != std::string::npos) {
        some.push_back(file);
        break;
      }
    }
  }
  return some;
}

// A test name from the file's name: letters and digits kept, the rest an underscore.
inline std::string ScenarioTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(info.param.find_last_of('/') + 1);
  name = name.substr(0, name.rfind(".scn"));
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace scenario
