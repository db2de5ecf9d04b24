// Every scenario of tests/scenarios on the host build: the transcript must be the one the
// scenario expects, and the files afterwards must be as it says. The same scenarios run
// under Wine in scenario_wine_test.cpp.
#include <gtest/gtest.h>

#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/scenario/scenario_params.h"

namespace {

class ScenarioOnHost : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioOnHost, ShowsWhatTheScenarioExpects) {
  scenario::Scenario s;
  std::string error;
  ASSERT_TRUE(scenario::LoadScenario(GetParam(), &s, &error)) << error;
  const scenario::RunResult run = scenario::RunOnHost(s);
  EXPECT_EQ(scenario::TranscriptDifference(s.expected, run.transcript), "") << s.title;
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioOnHost, ::testing::ValuesIn(scenario::AllScenarioFiles()),
                         scenario::ScenarioTestName);

}  // namespace
