// From the sample folder to the updater a player runs: `qpk build examples/sample-update`
// makes the program, Windows (Wine) finds its checksum right, its package where the
// updater looks, its version information and its icon, and the program runs on the
// sample installation: played by the scenarios' robot, its wizard opens and an Abort
// ends it with exit code 0, and a second run goes through the update and writes the
// files the script names. Windows reads its manifest as written, and the program signed
// afterwards still reads and runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// A host tool found on PATH; "" when the machine lacks it.
std::string ToolOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// Runs a host program with its standard error joined to its output.
ProgramRun RunJoined(const std::string& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", program});
  return RunHostProgram("/bin/sh", arguments);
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

const std::string kWizard = "wizard " + sample::Title() + " | ";

// Next, Next (the update run), 完了: what the script says for installation mode 1 is
// written, replaced when older, kept; the line for mode 2 is passed over. The entries
// carry the time the build gave them.
scenario::Scenario CompletedUpdate(const std::string& examples, const std::string& entryTime) {
  using Kind = scenario::Action::Kind;
  const std::string source = examples + "/sample-update/";
  scenario::Scenario completed = sample::Installation(examples);
  completed.packageKind = scenario::Scenario::PackageKind::Carried;
  completed.expected.push_back(sample::IntroLine());
  Act(&completed, "click next", Kind::Click, "next");
  completed.expected.push_back(kWizard + "\"アップデートを実行します\" | "
                               "back \"戻る\" off, next \"次へ\" on, abort \"中止\" on | focus next");
  Act(&completed, "click next", Kind::Click, "next");
  completed.expected.push_back(kWizard + "\"アップデートは完了しました\" | "
                               "back \"戻る\" off, next \"完了\" on, abort \"中止\" off | focus next");
  Act(&completed, "click next", Kind::Click, "next");
  completed.expected.push_back("exit 1");
  const std::pair<const char*, const char*> writtenFrom[] = {
      {"readme.txt", "readme.txt"}, {"data\\script.arc", "script.arc"}, {"data\\音楽.dat", "音楽.dat"}};
  for (const auto& [written, entry] : writtenFrom) {
    scenario::FileSpec file = After(written);
    file.content = ReadAll(source + entry);
    file.time = scenario::ParseTime(entryTime);
    completed.after.push_back(file);
  }
  completed.after.push_back(After("save\\config.ini"));
  // A data file the player has is kept.
  completed.after.back().content = ReadAll(examples + "/sample-game/save/config.ini");
  completed.after.push_back(After("extra.dat"));
  completed.after.back().absent = true;
  return completed;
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

  // An Abort on the first page writes nothing.
  scenario::Scenario aborted = sample::AbortedOnTheFirstPage(examples);
  aborted.packageKind = scenario::Scenario::PackageKind::Carried;

  scenario::Scenario completed = CompletedUpdate(examples, "2026-01-01 00:00:00");

  for (const scenario::Scenario* run : {&aborted, &completed}) {
    SCOPED_TRACE(run == &aborted ? "abort" : "complete");
    const scenario::RunResult result = scenario::RunUnderWine(*run, setup);
    ASSERT_EQ(result.skipped, "");
    EXPECT_EQ(scenario::TranscriptDifference(run->expected, result.transcript), "");
    for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
  }
}

// Windows reads the manifest of the program qpk built as it is meant: elevation, every
// supported system from Vista to 11, system DPI awareness, and the buttons of common
// controls 6 (which answer BCM_GETIDEALSIZE; the probe's own buttons, without the
// program's manifest, do not).
TEST(UpdaterUnderWine, WindowsReadsTheManifestOfTheBuiltProgram) {
  TemporaryFolder work;
  const std::string update = work.path() + "/update.exe";
  const std::string stub = WindowsProgram("updater.exe");
  const std::string probe = WindowsProgram("manifest_probe.exe");
  ASSERT_FALSE(stub.empty() || probe.empty());
  const ProgramRun built = RunHostProgram(QPK_PROGRAM, {"build", std::string(EXAMPLES_DIR) + "/sample-update", "-o",
                                                        update, "--stub", stub, "-q"});
  ASSERT_EQ(built.status, 0) << built.output;
  for (const std::string& program : {stub, update}) {
    SCOPED_TRACE(program);
    const ProgramRun probed = RunUnderWine(probe, {WinePathOf(program)});
    ASSERT_EQ(probed.status, 0) << probed.output;
    EXPECT_EQ(probed.output,
              "runlevel 3 0\n"
              "supportedOS {e2011457-1546-43c5-a5fe-008deee3d3f0}\n"
              "supportedOS {35138b9a-5d96-4fbd-8e2d-a2440225f93a}\n"
              "supportedOS {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\n"
              "supportedOS {1f676c76-80e1-4239-95bb-83d0f6d0da78}\n"
              "supportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\n"
              "dpiAware true\n"
              "dpiAwareness system\n"
              "button BCM_GETIDEALSIZE 1 0\n");
  }
}

// Signing is the publisher's last step: osslsigncode signs the built updater with a
// code-signing certificate (a throwaway, self-signed one here) and appends the certificate
// table. The signature reads back and covers the program, qpk still reads the package and
// its digest and refuses to embed into the signed program, and the signed program runs
// the update.
TEST(UpdaterUnderWine, ASignedUpdaterReadsBackAndRuns) {
  const std::string openssl = ToolOnPath("openssl");
  const std::string osslsigncode = ToolOnPath("osslsigncode");
  if (openssl.empty() || osslsigncode.empty())
    GTEST_SKIP() << "signing needs openssl and osslsigncode on PATH (./run test installs them)";
  TemporaryFolder work;
  const std::string examples = EXAMPLES_DIR;
  const std::string at = work.path() + "/";
  const std::string stub = WindowsProgram("updater.exe");
  const std::string peProbe = WindowsProgram("pe_probe.exe");
  scenario::WineSetup setup;
  setup.wineEnvScript = WINE_ENV_SCRIPT;
  setup.updater = at + "signed.exe";
  setup.robot = WindowsProgram("robot.exe");
  setup.qpk = QPK_PROGRAM;
  ASSERT_FALSE(stub.empty() || peProbe.empty() || setup.robot.empty());
  const ProgramRun built = RunHostProgram(QPK_PROGRAM, {"build", examples + "/sample-update", "-o", at + "update.exe",
                                                        "--stub", stub, "--time=2026-01-01T00:00:00Z", "-q"});
  ASSERT_EQ(built.status, 0) << built.output;

  const ProgramRun certificate = RunJoined(
      openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at + "key.pem", "-out", at + "cert.pem",
                "-days", "2", "-subj", "/O=ExampleSoft/CN=ExampleSoft Test Signing", "-addext",
                "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"});
  ASSERT_EQ(certificate.status, 0) << certificate.output;
  const ProgramRun signing =
      RunJoined(osslsigncode, {"sign", "-certs", at + "cert.pem", "-key", at + "key.pem", "-h", "sha256", "-n",
                               "サンプルゲーム アップデータ", "-in", at + "update.exe", "-out", at + "signed.exe"});
  ASSERT_EQ(signing.status, 0) << signing.output;

  // The signature names its signer and, with the certificate as the trusted root, verifies
  // against the program's bytes; a program changed after signing fails the check.
  const ProgramRun verified = RunJoined(osslsigncode, {"verify", "-in", at + "signed.exe", "-CAfile", at + "cert.pem"});
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("ExampleSoft Test Signing"), std::string::npos) << verified.output;
  EXPECT_NE(verified.output.find("Signature verification: ok"), std::string::npos) << verified.output;
  std::string changed = ReadAll(at + "signed.exe");
  changed[changed.size() / 2] ^= 1;
  std::ofstream(at + "changed.exe", std::ios::binary) << changed;
  const ProgramRun refused = RunJoined(osslsigncode, {"verify", "-in", at + "changed.exe", "-CAfile", at + "cert.pem"});
  EXPECT_NE(refused.status, 0) << refused.output;

  // qpk reads the signed program as the unsigned one, and will not embed into it.
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    const ProgramRun unsigned_ = RunJoined(QPK_PROGRAM, {command, at + "update.exe"});
    const ProgramRun signed_ = RunJoined(QPK_PROGRAM, {command, at + "signed.exe"});
    EXPECT_EQ(signed_.status, 0) << signed_.output;
    std::string named = unsigned_.output;  // verify names the file it read
    for (size_t i; (i = named.find("update.exe")) != std::string::npos;) named.replace(i, 10, "signed.exe");
    EXPECT_EQ(signed_.output, named);
  }
  ASSERT_EQ(RunHostProgram(QPK_PROGRAM, {"pack", examples + "/sample-update", "-o", at + "update.qpk",
                                         "--time=2026-01-01T00:00:00Z", "-q"}).status, 0);
  const ProgramRun embedded = RunJoined(QPK_PROGRAM, {"embed", at + "signed.exe", at + "update.qpk", "-o", at + "again.exe"});
  EXPECT_EQ(embedded.status, 1) << embedded.output;
  EXPECT_NE(embedded.output.find("signed"), std::string::npos) << embedded.output;

  // Windows agrees with the checksum the signing wrote and finds the package.
  const ProgramRun probed = RunUnderWine(peProbe, {WinePathOf(at + "signed.exe")});
  ASSERT_EQ(probed.status, 0) << probed.output;
  std::istringstream lines(probed.output);
  std::string word, header, computed, size, hash;
  lines >> word >> header >> computed >> word >> size >> hash;
  EXPECT_EQ(header, computed);
  const std::string bare = ReadAll(at + "update.qpk");
  EXPECT_EQ(size, Hex(uint32_t(bare.size())));
  EXPECT_EQ(hash, Hex(Fnv1a(bare)));

  const scenario::Scenario completed = CompletedUpdate(examples, "2026-01-01 00:00:00");
  const scenario::RunResult result = scenario::RunUnderWine(completed, setup);
  ASSERT_EQ(result.skipped, "");
  EXPECT_EQ(scenario::TranscriptDifference(completed.expected, result.transcript), "");
  for (const std::string& problem : result.problems) ADD_FAILURE() << problem;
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
