// The scenario files as test parameters, named after their files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/scenario/scenario.h"

namespace scenario {

inline std::vector<std::string> AllScenarioFiles() { return ScenarioFiles(SCENARIO_DIR); }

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
