// Every scenario of tests/scenarios as the real updater.exe under Wine, driven by the
// robot: the same transcript and the same files afterwards as on the host build
// (scenario_host_test.cpp). Set SCENARIO_SCREENSHOTS to a folder to keep a screenshot
// of each state the user waits in (one subfolder per scenario), and SCENARIO_DPI to a DPI
// such as 144 for a display other than 96 DPI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/scenario/scenario_params.h"
#include "tests/wine_support.h"

namespace {

class ScenarioUnderWine : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioUnderWine, ShowsWhatTheScenarioExpects) {
  scenario::Scenario s;
  std::string error;
  ASSERT_TRUE(scenario::LoadScenario(GetParam(), &s, &error)) << error;
  if (!s.hostOnly.empty()) GTEST_SKIP() << "host only: " << s.hostOnly;
  scenario::WineSetup setup;
  setup.wineEnvScript = WINE_ENV_SCRIPT;
  setup.updater = WindowsProgram("updater.exe");
  setup.robot = WindowsProgram("robot.exe");
  setup.qpk = QPK_PROGRAM;
  ASSERT_FALSE(setup.updater.empty() || setup.robot.empty());
  if (const char* shots = std::getenv("SCENARIO_SCREENSHOTS"); shots && *shots) {
    setup.screenshots = std::string(shots) + "/" + s.name;
    std::filesystem::create_directories(setup.screenshots);
  }
  if (const char* dpi = std::getenv("SCENARIO_DPI"); dpi && *dpi) setup.dpi = unsigned(std::strtoul(dpi, nullptr, 10));
  const scenario::RunResult run = scenario::RunUnderWine(s, setup);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(scenario::TranscriptDifference(s.expected, run.transcript), "") << s.title;
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioUnderWine, ::testing::ValuesIn(scenario::AllScenarioFiles()),
                         scenario::ScenarioTestName);

}  // namespace
