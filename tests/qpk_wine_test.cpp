// The Windows build of qpk (build/win32/qpk.exe) under Wine, held to the Linux build:
// from the same folder the same package and the same program, byte for byte (names
// converted alike, times read to 100 ns); extraction that gives back names and times;
// the same messages and exit codes.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& content, timespec modified) {
  std::ofstream(path, std::ios::binary) << content;
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct SourceFile {
  std::string name;  // UTF-8
  std::string content;
  timespec modified;  // a whole number of 100 ns
};

const std::vector<SourceFile>& Files() {
  static const std::vector<SourceFile> files = {
      {"UPDATE.INI",
       Sjis("[SETUP]\r\nCompanyName=Example\r\nGameTitle=サンプル\r\nGameClass=Sample\r\n"
            "GameDir=Sample\r\n[UPDATE]\r\nUpdateFile00=音楽.dat\r\nUpdateFile01=u,data\\ｶﾅ.txt\r\n"
            "UpdateFile02=①.txt\r\nUpdateFile03=d,表.dat\r\n"),
       {1700000000, 123456700}},
      {"音楽.dat", TextOf(RandomBytes(30000, 3)), {1262304000, 100}},
      {"ｶﾅ.txt", std::string(5000, 'k'), {946684800, 999999900}},
      {"①.txt", "NEC special character", {1600000000, 0}},
      {"表.dat", "95 5C: a trail byte that is a backslash", {1500000000, 500}},
  };
  return files;
}

class QpkUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = work_.path() + "/source";
    fs::create_directory(source_);
    for (const SourceFile& file : Files()) Write(source_ + "/" + file.name, file.content, file.modified);
    windowsQpk_ = WindowsProgram("qpk.exe");
    stub_ = WindowsProgram("updater.exe");
    ASSERT_FALSE(windowsQpk_.empty());
    ASSERT_FALSE(stub_.empty());
  }

  // Standard output and standard error together, as a user reads them.
  static ProgramRun Merged(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", program};
    all.insert(all.end(), args.begin(), args.end());
    return RunHostProgram("/bin/sh", all);
  }
  ProgramRun Linux(const std::vector<std::string>& args) { return Merged(QPK_PROGRAM, args); }
  ProgramRun Windows(const std::vector<std::string>& args) {
    std::vector<std::string> all = {windowsQpk_};
    all.insert(all.end(), args.begin(), args.end());
    return Merged(WINE_ENV_SCRIPT, all);
  }
  std::string Out(const std::string& name) const { return work_.path() + "/" + name; }

  TemporaryFolder work_;
  std::string source_, windowsQpk_, stub_;
};

TEST_F(QpkUnderWine, TheSameFolderGivesTheSameBytesOnBothSystems) {
  // With the files' own times (the Windows build reads them to 100 ns), and with --time.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--time=2026-05-01T12:00:00Z"}}) {
    SCOPED_TRACE(extra.empty() ? "the files' times" : extra[0]);
    std::vector<std::string> linux = {"pack", source_, "-o", Out("linux.qpk")};
    std::vector<std::string> windows = {"pack", WinePathOf(source_), "-o", WinePathOf(Out("windows.qpk"))};
    linux.insert(linux.end(), extra.begin(), extra.end());
    windows.insert(windows.end(), extra.begin(), extra.end());
    const ProgramRun packedHere = Linux(linux);
    ASSERT_EQ(packedHere.status, 0) << packedHere.output;
    const ProgramRun packedThere = Windows(windows);
    ASSERT_EQ(packedThere.status, 0) << packedThere.output;
    EXPECT_EQ(ReadAll(Out("windows.qpk")), ReadAll(Out("linux.qpk")));
  }

  const ProgramRun builtHere = Linux({"build", source_, "-o", Out("linux.exe"), "--stub", stub_});
  ASSERT_EQ(builtHere.status, 0) << builtHere.output;
  const ProgramRun builtThere = Windows({"build", WinePathOf(source_), "-o", WinePathOf(Out("windows.exe")),
                                         "--stub", WinePathOf(stub_)});
  ASSERT_EQ(builtThere.status, 0) << builtThere.output;
  EXPECT_EQ(ReadAll(Out("windows.exe")), ReadAll(Out("linux.exe")));

  // Both show the names in UTF-8, with the same times.
  const ProgramRun listedHere = Linux({"list", Out("linux.exe")});
  const ProgramRun listedThere = Windows({"list", WinePathOf(Out("linux.exe"))});
  EXPECT_EQ(listedThere.status, 0);
  EXPECT_EQ(listedThere.output, listedHere.output);
  EXPECT_NE(listedHere.output.find("音楽.dat"), std::string::npos) << listedHere.output;
  EXPECT_NE(listedHere.output.find("2010-01-01T00:00:00.0000001Z"), std::string::npos) << listedHere.output;
}

TEST_F(QpkUnderWine, ExtractGivesBackNamesAndTimes) {
  ASSERT_EQ(Linux({"pack", source_, "-o", Out("update.qpk")}).status, 0);
  const std::string target = Out("extracted");
  const ProgramRun extracted = Windows({"extract", WinePathOf(Out("update.qpk")), WinePathOf(target)});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(target)) {
    (void)entry;
    ++count;
  }
  EXPECT_EQ(count, Files().size());
  for (const SourceFile& file : Files()) {
    SCOPED_TRACE(file.name);
    const std::string path = target + "/" + file.name;
    EXPECT_EQ(ReadAll(path), file.content);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, file.modified.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, file.modified.tv_nsec) << "to the 100 ns";
  }
}

TEST_F(QpkUnderWine, TheSameMessagesAndExitStatus) {
  std::string script = Files()[0].content + "UpdateFile04=missing.dat\r\n";
  Write(source_ + "/UPDATE.INI", script, {1700000000, 0});
  const ProgramRun checkedHere = Linux({"check", source_});
  const ProgramRun checkedThere = Windows({"check", WinePathOf(source_)});
  EXPECT_EQ(checkedHere.status, 1);
  EXPECT_EQ(checkedThere.status, 1);
  const std::string message = "UPDATE.INI: [UPDATE] UpdateFile04: the package has no entry \"missing.dat\"";
  EXPECT_NE(checkedThere.output.find(message), std::string::npos) << checkedThere.output;
  EXPECT_NE(checkedHere.output.find(message), std::string::npos) << checkedHere.output;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // a part of it
  } cases[] = {
      {{"--version"}, 0, "qpk 1.0.0\n"},
      {{"--help"}, 0, "usage: qpk COMMAND"},
      {{"build", "--help"}, 0, "usage: qpk build DIR -o OUT.exe"},
      {{}, 2, ""},
      {{"pack", "dir", "--bogus"}, 2, ""},
      {{"list", WinePathOf(Out("missing.qpk"))}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
    const ProgramRun run = Windows(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.output.find(c.output), std::string::npos) << run.output;
  }
}

// The digest checked alike on both systems: a sound program passes, one with a byte of an
// entry changed names that entry.
TEST_F(QpkUnderWine, BothSystemsFindADamagedEntryByItsDigest) {
  const std::string program = Out("update.exe");
  ASSERT_EQ(Linux({"build", source_, "-o", program, "--stub", stub_, "-q"}).status, 0);
  ASSERT_EQ(Linux({"pack", source_, "-o", Out("update.qpk"), "-q"}).status, 0);
  for (const std::string& output : {Linux({"verify", program}).output,
                                    Windows({"verify", WinePathOf(program)}).output}) {
    EXPECT_NE(output.find("digest ok"), std::string::npos) << output;
  }
  std::ifstream in(program, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream packageFile(Out("update.qpk"), std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(packageFile)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find(package);
  ASSERT_NE(at, std::string::npos);
  // 音楽.dat (random bytes, stored) is the first entry after UPDATE.INI in byte order:
  // its data begins after UPDATE.INI's block; a byte well inside it is changed.
  const size_t music = bytes.find(Files()[1].content.substr(1000, 64), at);
  ASSERT_NE(music, std::string::npos);
  bytes[music] = char(bytes[music] ^ 0x08);
  std::ofstream(program, std::ios::binary | std::ios::trunc) << bytes;
  const ProgramRun here = Linux({"verify", program});
  const ProgramRun there = Windows({"verify", WinePathOf(program)});
  EXPECT_EQ(here.status, 1);
  EXPECT_EQ(there.status, 1);
  const std::string named = "\"音楽.dat\": damaged: its data does not match the package's digest";
  EXPECT_NE(here.output.find(named), std::string::npos) << here.output;
  EXPECT_NE(there.output.find(named), std::string::npos) << there.output;
}

}  // namespace
