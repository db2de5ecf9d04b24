// The held update script under Wine: tests/win/script_hold_probe.cpp holds a file as
// start-up does and a second process makes the attempts of tests/script_hold_cases.h;
// the real platform must give the table's answers, which the host emulation gives too
// (tests/script_hold_test.cpp).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/script_hold_cases.h"
#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

TEST(ScriptHoldUnderWine, AnotherProcessCanReadTheHeldScriptButNotChangeIt) {
  TemporaryFolder folder;
  const std::string probe = WindowsProgram("script_hold_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {WinePathOf(folder.path())});
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::pair<std::string, std::string>> seen;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    seen.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  std::vector<std::pair<std::string, std::string>> expected = script_hold::Expected();
  expected.push_back({"the holder reads with the INI function", "Maker"});
  expected.push_back({"closed, the holder deletes it", "done"});
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(ReadAll(folder.path() + "/held.ini"), "") << "deleted";
}

}  // namespace
