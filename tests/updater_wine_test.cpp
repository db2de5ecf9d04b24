// From the sample folder to the updater a player runs: `qpk build examples/sample-update`
// makes the program, Windows (Wine) finds its checksum right, its package where the
// updater looks, its version information and its icon, and the program runs on the
// sample installation: played by the scenarios' robot, its wizard opens and an Abort
// ends it with exit code 0, and a second run goes through the update and writes the
// files the script names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

namespace fs = std::filesystem;

uint32_t Fnv1a(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

constexpr char kGame[] = "C:\\Games\\SampleGame";

// The installation the player has: the sample game as its installer left it, whose
// script archive is older than the update's, and its registry record.
scenario::Scenario SampleInstallation(const std::string& examples) {
  scenario::Scenario s;
  s.packageKind = scenario::Scenario::PackageKind::Carried;
  const std::string game = examples + "/sample-game";
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (!entry.is_regular_file()) continue;
    scenario::FileSpec file;
    std::string relative = fs::relative(entry.path(), game).string();
    for (char& c : relative)
      if (c == '/') c = '\\';
    file.path = std::string(kGame) + "\\" + relative;
    file.content = ReadAll(entry.path().string());
    if (relative == "data\\script.arc") file.time = scenario::ParseTime("2020-01-01 00:00:00");
    s.files.push_back(file);
  }
  scenario::RegistryKey record{"Software\\ExampleSoft\\SampleGame", {}};
  record.values.push_back({"InstPath", scenario::RegistryValue::Kind::String, kGame});
  record.values.push_back({"DataPath", scenario::RegistryValue::Kind::String, kGame});
  record.values.push_back({"InstMode", scenario::RegistryValue::Kind::Dword, "", 1});
  s.registry.push_back(record);
  return s;
}

// The user's action as the scenario files write it.
void Act(scenario::Scenario* s, const std::string& text, scenario::Action::Kind kind, const std::string& argument) {
  s->expected.push_back("> " + text);
  s->actions.push_back({text, kind, argument});
}

scenario::FileSpec After(const std::string& relative) {
  scenario::FileSpec file;
  file.path = std::string(kGame) + "\\" + relative;
  return file;
}

TEST(UpdaterUnderWine, TheBuiltSampleRunsItsWizardAndUpdates) {
  TemporaryFolder work;
  const std::string examples = EXAMPLES_DIR;
  const std::string update = work.path() + "/update.exe";
  scenario::WineSetup setup;
  setup.wineEnvScript = WINE_ENV_SCRIPT;
  setup.updater = update;
  setup.robot = WindowsProgram("robot.exe");
  setup.qpk = QPK_PROGRAM;
  const std::string stub = WindowsProgram("updater.exe");
  const std::string probe = WindowsProgram("pe_probe.exe");
  ASSERT_FALSE(stub.empty() || setup.robot.empty() || probe.empty());
  const std::string time = "--time=2026-01-01T00:00:00Z";
  const ProgramRun built = RunHostProgram(QPK_PROGRAM, {"build", examples + "/sample-update", "-o",
                                                        update, "--stub", stub, time});
  ASSERT_EQ(built.status, 0) << built.output;

  // Windows agrees with the checksum and finds the package that qpk pack makes.
  ASSERT_EQ(RunHostProgram(QPK_PROGRAM, {"pack", examples + "/sample-update", "-o",
                                         work.path() + "/update.qpk", time}).status, 0);
  const std::string package = ReadAll(work.path() + "/update.qpk");
  const ProgramRun probed = RunUnderWine(probe, {WinePathOf(update)});
  ASSERT_EQ(probed.status, 0) << probed.output;
  std::istringstream lines(probed.output);
  std::string word, header, computed, size, hash;
  lines >> word >> header >> computed >> word >> size >> hash;
  EXPECT_EQ(header, computed) << "the checksum qpk wrote is the one Windows computes";
  EXPECT_EQ(size, Hex(uint32_t(package.size())));
  EXPECT_EQ(hash, Hex(Fnv1a(package)));
  // The version information from the script, and the updater's own icon, as Windows reads
  // them: "1.01" is 1.1.0.0, the title サンプルゲーム, one icon that loads at both sizes.
  std::string fileHigh, fileLow, productHigh, productLow, product, icons, large, small;
  lines >> word >> fileHigh >> fileLow >> productHigh >> productLow;
  EXPECT_EQ(word + " " + fileHigh + " " + fileLow + " " + productHigh + " " + productLow,
            "version 00010001 00000000 00010001 00000000") << probed.output;
  lines >> word >> product;
  std::string productName;
  for (unsigned char c : std::string("サンプルゲーム")) productName += Hex(c).substr(6);
  EXPECT_EQ(product, productName) << probed.output;
  lines >> word >> icons >> large >> small;
  EXPECT_EQ(word + " " + icons + " " + large + " " + small, "icons 1 1 1") << probed.output;

  using Kind = scenario::Action::Kind;
  const std::string title = "\"サンプルゲーム アップデータ 1.01\"";
  const std::string wizard = "wizard " + title + " | ";
  const std::string intro = wizard + "\"「サンプルゲーム」のアップデートを開始します\" | "
                            "back \"戻る\" off, next \"次へ\" on, abort \"中止\" on | focus next";
  const std::string keptConfig = ReadAll(examples + "/sample-game/save/config.ini");
  const std::string source = examples + "/sample-update/";

  // An Abort on the first page writes nothing.
  scenario::Scenario aborted = SampleInstallation(examples);
  aborted.expected.push_back(intro);
  Act(&aborted, "click abort", Kind::Click, "abort");
  aborted.expected.push_back("box " + title + " | \"アップデートが中断されました\" | icon error | buttons OK | focus OK");
  Act(&aborted, "answer OK", Kind::Answer, "OK");
  aborted.expected.push_back("exit 0");
  aborted.after.push_back(After("readme.txt"));
  aborted.after.back().absent = true;

  // Next, Next (the update run), 完了: what the script says for installation mode 1 is
  // written, replaced when older, kept; the line for mode 2 is passed over.
  scenario::Scenario completed = SampleInstallation(examples);
  completed.expected.push_back(intro);
  Act(&completed, "click next", Kind::Click, "next");
  completed.expected.push_back(wizard + "\"アップデートを実行します\" | "
                               "back \"戻る\" off, next \"次へ\" on, abort \"中止\" on | focus next");
  Act(&completed, "click next", Kind::Click, "next");
  completed.expected.push_back(wizard + "\"アップデートは完了しました\" | "
                               "back \"戻る\" off, next \"完了\" on, abort \"中止\" off | focus next");
  Act(&completed, "click next", Kind::Click, "next");
  completed.expected.push_back("exit 1");
  const std::pair<const char*, const char*> writtenFrom[] = {
      {"readme.txt", "readme.txt"}, {"data\\script.arc", "script.arc"}, {"data\\音楽.dat", "音楽.dat"}};
  for (const auto& [written, entry] : writtenFrom) {
    scenario::FileSpec file = After(written);
    file.content = ReadAll(source + entry);
    file.time = scenario::ParseTime("2026-01-01 00:00:00");  // the entries' time
    completed.after.push_back(file);
  }
  completed.after.push_back(After("save\\config.ini"));
  completed.after.back().content = keptConfig;  // a data file the player has is kept
  completed.after.push_back(After("extra.dat"));
  completed.after.back().absent = true;

  for (const scenario::Scenario* run : {&aborted, &completed}) {
    SCOPED_TRACE(run == &aborted ? "abort" : "complete");
    const scenario::RunResult result = scenario::RunUnderWine(*run, setup);
    ASSERT_EQ(result.skipped, "");
    EXPECT_EQ(scenario::TranscriptDifference(run->expected, result.transcript), "");
    for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
  }
}

}  // namespace
