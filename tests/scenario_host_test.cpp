// Every scenario of tests/scenarios on the host build: the transcript must be the one the
// scenario expects, and the files afterwards must be as it says. The same scenarios run
// under Wine in scenario_wine_test.cpp.
#include <gtest/gtest.h>

#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/scenario/scenario_params.h"

namespace {

void ExpectTheSameRun(const std::string& file, unsigned codePage) {
  scenario::Scenario s;
  std::string error;
  ASSERT_TRUE(scenario::LoadScenario(file, &s, &error)) << error;
  const scenario::RunResult run = scenario::RunOnHost(s, codePage);
  EXPECT_EQ(scenario::TranscriptDifference(s.expected, run.transcript), "") << s.title;
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
}

class ScenarioOnHost : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioOnHost, ShowsWhatTheScenarioExpects) { ExpectTheSameRun(GetParam(), 932); }

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioOnHost, ::testing::ValuesIn(scenario::AllScenarioFiles()),
                         scenario::ScenarioTestName);

// The scenarios that write gigabytes, on the Japanese system only.
class LargeScenarioOnHost : public ::testing::TestWithParam<std::string> {};

TEST_P(LargeScenarioOnHost, ShowsWhatTheScenarioExpects) { ExpectTheSameRun(GetParam(), 932); }

INSTANTIATE_TEST_SUITE_P(Scenarios, LargeScenarioOnHost, ::testing::ValuesIn(scenario::LargeScenarioFiles()),
                         scenario::ScenarioTestName);

// The same scenarios on a system of another code page, with the installation as an
// installer of the same kind leaves it there: the player reads the same transcript, the
// same files are written. The whole suite under 1252 (Western), a few under 936
// (Simplified Chinese, whose lead bytes cover more than 932's).
class ScenarioOnHostUnder1252 : public ::testing::TestWithParam<std::string> {};
class ScenarioOnHostUnder936 : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioOnHostUnder1252, ShowsWhatTheScenarioExpects) { ExpectTheSameRun(GetParam(), 1252); }
TEST_P(ScenarioOnHostUnder936, ShowsWhatTheScenarioExpects) { ExpectTheSameRun(GetParam(), 936); }

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioOnHostUnder1252, ::testing::ValuesIn(scenario::AllScenarioFiles()),
                         scenario::ScenarioTestName);

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioOnHostUnder936, ::testing::ValuesIn(scenario::ScenariosUnder936()),
                         scenario::ScenarioTestName);

}  // namespace
