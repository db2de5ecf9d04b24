// From the sample folder to the updater a player runs: `qpk build examples/sample-update`
// makes the program, Windows (Wine) finds its checksum right and its package where the
// updater looks, and the program runs on the sample installation: played by the
// scenarios' robot, its wizard opens and an Abort ends it with exit code 0, and a second
// run goes through the update and writes the files the script names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/scenario/machine.h"
#include "tests/sample_update.h"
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

using sample::Act;
using sample::kGame;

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

  using Kind = scenario::Action::Kind;
  const std::string wizard = "wizard " + sample::Title() + " | ";
  const std::string keptConfig = ReadAll(examples + "/sample-game/save/config.ini");
  const std::string source = examples + "/sample-update/";

  // An Abort on the first page writes nothing.
  scenario::Scenario aborted = sample::AbortedOnTheFirstPage(examples);
  aborted.packageKind = scenario::Scenario::PackageKind::Carried;

  // Next, Next (the update run), 完了: what the script says for installation mode 1 is
  // written, replaced when older, kept; the line for mode 2 is passed over.
  scenario::Scenario completed = sample::Installation(examples);
  completed.packageKind = scenario::Scenario::PackageKind::Carried;
  completed.expected.push_back(sample::IntroLine());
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

// An update script saved in UTF-8 or UTF-16: the updater that qpk builds shows its
// Japanese as the code page 932 script's does.
TEST(UpdaterUnderWine, AScriptInUtf8OrUtf16ShowsItsJapanese) {
  TemporaryFolder work;
  const std::string examples = EXAMPLES_DIR;
  scenario::WineSetup setup;
  setup.wineEnvScript = WINE_ENV_SCRIPT;
  setup.robot = WindowsProgram("robot.exe");
  setup.qpk = QPK_PROGRAM;
  const std::string stub = WindowsProgram("updater.exe");
  ASSERT_FALSE(stub.empty() || setup.robot.empty());
  const std::string script = scenario::FromCp932(ReadAll(examples + "/sample-update/UPDATE.INI"));
  const std::pair<const char*, std::string> encodings[] = {
      {"utf8", script}, {"utf16le", "\xFF\xFE" + InEncoding(script, "UTF-16LE")}};
  for (const auto& [name, file] : encodings) {
    SCOPED_TRACE(name);
    const fs::path folder = fs::path(work.path()) / name;
    fs::copy(examples + "/sample-update", folder);
    std::ofstream(folder / "UPDATE.INI", std::ios::binary | std::ios::trunc) << file;
    setup.updater = work.path() + "/" + name + ".exe";
    const ProgramRun built = RunHostProgram(QPK_PROGRAM, {"build", folder.string(), "-o", setup.updater,
                                                          "--stub", stub, "--quiet"});
    ASSERT_EQ(built.status, 0) << built.output;
    scenario::Scenario aborted = sample::AbortedOnTheFirstPage(examples);
    aborted.packageKind = scenario::Scenario::PackageKind::Carried;
    const scenario::RunResult result = scenario::RunUnderWine(aborted, setup);
    ASSERT_EQ(result.skipped, "");
    EXPECT_EQ(scenario::TranscriptDifference(aborted.expected, result.transcript), "");
    for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
  }
}
