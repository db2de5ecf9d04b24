// Every scenario of tests/scenarios as the real updater.exe under Wine, driven by the
// robot: the same transcript and the same files afterwards as on the host build
// (scenario_host_test.cpp), under the Japanese locale and under others; and the wizard
// probed during a large entry. Set SCENARIO_SCREENSHOTS to a folder to keep a screenshot
// of each state the user waits in (one subfolder per scenario, and per other locale), and
// SCENARIO_DPI to a DPI such as 144 for a display other than 96 DPI.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/scenario/scenario_params.h"
#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

void ExpectTheScenarioUnderWine(const std::string& file, unsigned systemCodePage) {
  scenario::Scenario s;
  std::string error;
  ASSERT_TRUE(scenario::LoadScenario(file, &s, &error)) << error;
  if (!s.hostOnly.empty()) GTEST_SKIP() << "host only: " << s.hostOnly;
  scenario::WineSetup setup;
  setup.wineEnvScript = WINE_ENV_SCRIPT;
  setup.updater = WindowsProgram("updater.exe");
  setup.robot = WindowsProgram("robot.exe");
  setup.qpk = QPK_PROGRAM;
  setup.systemCodePage = systemCodePage;
  ASSERT_FALSE(setup.updater.empty() || setup.robot.empty());
  if (const char* shots = std::getenv("SCENARIO_SCREENSHOTS"); shots && *shots) {
    setup.screenshots = std::string(shots) + "/" + s.name + (systemCodePage == 932 ? "" : "-" + std::to_string(systemCodePage));
    std::filesystem::create_directories(setup.screenshots);
  }
  if (const char* dpi = std::getenv("SCENARIO_DPI"); dpi && *dpi) setup.dpi = unsigned(std::strtoul(dpi, nullptr, 10));
  const scenario::RunResult run = scenario::RunUnderWine(s, setup);
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  EXPECT_EQ(scenario::TranscriptDifference(s.expected, run.transcript), "") << s.title;
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
}

class ScenarioUnderWine : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioUnderWine, ShowsWhatTheScenarioExpects) { ExpectTheScenarioUnderWine(GetParam(), 932); }

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioUnderWine, ::testing::ValuesIn(scenario::AllScenarioFiles()),
                         scenario::ScenarioTestName);

// The scenarios that write gigabytes, on the Japanese system only.
class LargeScenarioUnderWine : public ::testing::TestWithParam<std::string> {};

TEST_P(LargeScenarioUnderWine, ShowsWhatTheScenarioExpects) { ExpectTheScenarioUnderWine(GetParam(), 932); }

INSTANTIATE_TEST_SUITE_P(Scenarios, LargeScenarioUnderWine, ::testing::ValuesIn(scenario::LargeScenarioFiles()),
                         scenario::ScenarioTestName);

// The same scenarios under an English locale (code page 1252) and a few under a
// Simplified Chinese one (936), with the installation as an installer of the same kind
// leaves it there: the same transcripts, in proper Japanese, and the same files.
class ScenarioUnderWineUnder1252 : public ::testing::TestWithParam<std::string> {};
class ScenarioUnderWineUnder936 : public ::testing::TestWithParam<std::string> {};

TEST_P(ScenarioUnderWineUnder1252, ShowsWhatTheScenarioExpects) { ExpectTheScenarioUnderWine(GetParam(), 1252); }
TEST_P(ScenarioUnderWineUnder936, ShowsWhatTheScenarioExpects) { ExpectTheScenarioUnderWine(GetParam(), 936); }

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioUnderWineUnder1252, ::testing::ValuesIn(scenario::AllScenarioFiles()),
                         scenario::ScenarioTestName);
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioUnderWineUnder936, ::testing::ValuesIn(scenario::ScenariosUnder936()),
                         scenario::ScenarioTestName);

// A scenario made in code (`text`), loaded and run under Wine with the real updater and
// the robot, which probes the wizard as a system checks a window when `probeWizard`.
// False, after a failure, when it cannot be loaded or the programs are missing.
bool RunScenarioText(const char* text, bool probeWizard, scenario::Scenario* s, scenario::RunResult* run) {
  TemporaryFolder work;
  const std::string file = work.path() + "/scenario.scn";
  std::ofstream(file, std::ios::binary) << text;
  std::string error;
  if (!scenario::LoadScenario(file, s, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  scenario::WineSetup setup;
  setup.wineEnvScript = WINE_ENV_SCRIPT;
  setup.updater = WindowsProgram("updater.exe");
  setup.robot = WindowsProgram("robot.exe");
  setup.qpk = QPK_PROGRAM;
  setup.probeWizard = probeWizard;
  if (setup.updater.empty() || setup.robot.empty()) {
    ADD_FAILURE() << "updater.exe or robot.exe is missing";
    return false;
  }
  *run = scenario::RunUnderWine(*s, setup);
  return true;
}

}  // namespace

// A large entry, decoded and written while the robot probes the wizard as a system checks
// a window (WM_NULL, one second): the run lets the wizard's messages through, so every
// probe is answered within the second, many of them while the run is going. Without that
// none could be (the wizard's thread is busy with the run until it ends), and the probe
// sent as the run begins waits for its end, over a second for 448 MiB. The entry (zeros:
// a stream of about 5 MB, decoded into one block, within what a 32-bit process under Wine
// can allocate) goes to a drive of its own, a tmpfs, where the final flush costs nothing.
constexpr char kLargeEntryScenario[] = R"(title: The wizard answers within a second while a large entry is decoded and written

package:
  UPDATE.INI:
    [SETUP]
    CompanyName=Maker
    GameTitle=Script Title
    GameClass=ScriptClass
    GameDir=TheGame
    UpdaterVersion=1.02
    [UPDATE]
    UpdateFile00=large.dat
  large.dat: zeros 469762048 @ 2021-03-04 05:06:07

installation: default in D:\Game
  DataPath = "D:\\Game"

drives:
  D: small 460m

run:
  wizard "The Game アップデータ 1.02" | "「The Game」のアップデートを開始します" | back "戻る" off, next "次へ" on, abort "中止" on | focus next
  > click next
  wizard "The Game アップデータ 1.02" | "アップデートを実行します" | back "戻る" off, next "次へ" on, abort "中止" on | focus next
  > click next
  wizard "The Game アップデータ 1.02" | "アップデートは完了しました" | back "戻る" off, next "完了" on, abort "中止" off | focus next
  > click next
  exit 1

after:
  D:\Game\large.dat: empty sparse 469762048 @ 2021-03-04 05:06:07
)";

TEST(WizardUnderWine, AnswersWithinASecondWhileALargeEntryIsWritten) {
  scenario::Scenario s;
  scenario::RunResult run;
  if (!RunScenarioText(kLargeEntryScenario, true, &s, &run)) return;
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
  ASSERT_FALSE(run.transcript.empty());
  const std::string summary = run.transcript.back();
  run.transcript.pop_back();
  EXPECT_EQ(scenario::TranscriptDifference(s.expected, run.transcript), "") << s.title;
  int sent = -1, duringRun = -1, late = -1;
  unsigned long slowest = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(),
                        "robot: %d probes of the wizard, %d answered while the run was going, %d not within a "
                        "second, the slowest answer in %lu ms",
                        &sent, &duringRun, &late, &slowest),
            4)
      << summary;
  std::printf("%s\n", summary.c_str());
  EXPECT_EQ(late, 0) << summary;
  // A handful at least: the entry's decode and its write each pause every 16 MiB.
  EXPECT_GE(duringRun, 4) << summary;
}

namespace {

// Abort pressed while the run writes a large entry (the robot watches the run, which
// waits for nobody): the wizard asks first, and はい leaves the installation as it was,
// the staged file gone; only Abort is enabled while the run goes.
constexpr char kAbortWhileRunningScenario[] = R"(title: Abort while the run goes asks, then leaves every file as it was

package:
  UPDATE.INI:
    [SETUP]
    CompanyName=Maker
    GameTitle=Script Title
    GameClass=ScriptClass
    GameDir=TheGame
    UpdaterVersion=1.02
    [UPDATE]
    UpdateFile00=bgm.dat
    UpdateFile01=large.dat
  bgm.dat: "new bgm" @ 2021-03-04 05:06:07
  large.dat: zeros 469762048 @ 2021-03-04 05:06:08

installation: default in D:\Game
  DataPath = "D:\\Game"

files:
  D:\Game\bgm.dat: "old bgm" @ 2001-01-01 00:00:00

drives:
  D: small 460m

run:
  wizard "The Game アップデータ 1.02" | "「The Game」のアップデートを開始します" | back "戻る" off, next "次へ" on, abort "中止" on | focus next
  > click next
  wizard "The Game アップデータ 1.02" | "アップデートを実行します" | back "戻る" off, next "次へ" on, abort "中止" on | focus next
  > click next, then abort while the run goes
  wizard "The Game アップデータ 1.02" | "アップデートを実行しています" | back "戻る" off, next "次へ" off, abort "中止" on | focus none
  box "The Game アップデータ 1.02" | "アップデートを中止しますか？\r\n中止すると、ファイルはすべてアップデート前の状態に戻ります" | icon question | buttons Yes No | focus No
  > answer Yes
  box "The Game アップデータ 1.02" | "アップデートが中断されました" | icon error | buttons OK | focus OK
  > answer OK
  exit 0

after:
  D:\Game\bgm.dat: "old bgm" @ 2001-01-01 00:00:00
  D:\Game: folder with SETUP.INI bgm.dat
)";

}  // namespace

TEST(WizardUnderWine, AbortWhileTheRunGoesAsksThenLeavesEveryFileAsItWas) {
  scenario::Scenario s;
  scenario::RunResult run;
  if (!RunScenarioText(kAbortWhileRunningScenario, false, &s, &run)) return;
  if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
  for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(scenario::TranscriptDifference(s.expected, run.transcript), "") << s.title;
}
