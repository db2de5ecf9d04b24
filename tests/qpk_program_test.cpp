// The Linux qpk program reads update scripts with the updater's code on a platform of its
// own (packer/updater_platform/updater_platform_posix.cpp: the real file system), where the test programs
// run the same code on the host emulation. Both must find the same: each case runs
// `qpk check` as the built program and in process and compares status and messages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packer/qpk/qpk_commands.h"

namespace fs = std::filesystem;

namespace {

// One run of `qpk`, from either route, in a form that can be compared field by field. The status
// is what RunQpk returned or the program's exit code, with -1 for a program that did not exit
// normally.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Binary mode keeps each byte, so line endings are compared as written. A file that cannot be
// opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QpkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place; root_ then takes a copy that
    // outlives it.
    char pattern[] = "/tmp/qpk-program-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
  }
  void TearDown() override {
    // Passing an error code selects the overload that reports a failed removal there instead of
    // throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A folder of files with these contents.
  std::string Folder(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string folder = root_ + "/" + name;
    fs::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before a check reads them. Only the folder itself is created, so file names must be
    // plain, without subfolders.
    for (const auto& [file, content] : files)
      std::ofstream(folder + "/" + file, std::ios::binary) << content;
    return folder;
  }

  Outcome InProcess(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunQpk(args, out, err);
    return {status, out.str(), err.str()};
  }

  Outcome Program(const std::vector<std::string>& args) {
    // QPK_PROGRAM has to be a string literal, as it is joined to its neighbours at compile time.
    // The single quotes let paths with spaces through the shell, as in "a required key missing";
    // no argument may hold a single quote itself.
    std::string command = "'" QPK_PROGRAM "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + root_ + "/out' 2>'" + root_ + "/err'";
    const int raw = std::system(command.c_str());
    // system() returns a wait status, not the exit code: an exit with 1 has to be unpacked by
    // WEXITSTATUS. Both output files are overwritten by the next call, so they are read here.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(root_ + "/out"), ReadText(root_ + "/err")};
  }

  std::string root_;
};

// Ends with a line break so that a case can append its next section directly.
const char kSetup[] =
    "[SETUP]\r\nCompanyName=Soft\r\nGameTitle=Game\r\nGameClass=GameWindow\r\nGameDir=Game\r\n";

TEST_F(QpkProgram, TheProgramChecksAScriptAsTheInProcessCheckDoes) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    // The expected status, or -1 where the case only requires that both routes agree.
    int status;
  } cases[] = {
      {"sound", {{"UPDATE.INI", std::string(kSetup) + "[UPDATE]\r\nUpdateFile00=a.dat\r\n"}, {"a.dat", "a"}}, 0},
      {"a required key missing",
       {{"UPDATE.INI", "[SETUP]\r\nCompanyName=Soft\r\nGameTitle=Game\r\nGameDir=Game\r\n[UPDATE]\r\n"
                       "UpdateFile00=a.dat\r\n"},
        {"a.dat", "a"}},
       1},
      {"a missing entry, a gap and a file no line names",
       {{"UPDATE.INI", std::string(kSetup) + "[UPDATE]\r\nUpdateFile00=missing.dat\r\nUpdateFile02=a.dat\r\n"},
        {"a.dat", "a"}, {"b.dat", "b"}},
       1},
      {"quoted values, a mode digit, a disc copy and a number",
       {{"UPDATE.INI", std::string(kSetup) + "[update]\r\n UpdateFile00 = \"2,u,data\\a.dat\"\r\n"
                       "CopyFile00=1:movie\r\nRequiredDiskSpace=12x\r\n"},
        {"a.dat", "a"}},
       -1},
      {"no script", {{"a.dat", "a"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name is also the folder name, so names must be unique or files of two cases would
    // mix. Both routes get the same path, so a message that quotes it still matches.
    const std::string folder = Folder(c.name, c.files);
    const Outcome here = InProcess({"check", folder});
    const Outcome program = Program({"check", folder});
    if (c.status >= 0) {
      EXPECT_EQ(here.status, c.status) << here.err;
    }
    EXPECT_EQ(program.status, here.status);
    EXPECT_EQ(program.out, here.out);
    EXPECT_EQ(program.err, here.err);
  }
}

TEST_F(QpkProgram, TheProgramChecksThePackageItMade) {
  const std::string folder = Folder("source", {{"UPDATE.INI", std::string(kSetup) +
                                                "[UPDATE]\r\nUpdateFile00=a.dat\r\nUpdateFile01=c.dat\r\n"},
                                               {"a.dat", "a"}});
  const std::string package = root_ + "/update.qpk";
  // The script names c.dat but the folder lacks it, and packing must still succeed with
  // --no-check. An assertion, since the checks below need the package.
  ASSERT_EQ(Program({"pack", folder, "-o", package, "--no-check", "--quiet"}).status, 0);
  const Outcome here = InProcess({"check", package});
  const Outcome program = Program({"check", package});
  // Agreement alone would also hold if both routes failed for another reason, so the status and
  // the missing name are pinned first.
  EXPECT_EQ(here.status, 1) << here.err;
  EXPECT_NE(here.err.find("c.dat"), std::string::npos) << here.err;
  EXPECT_EQ(program.status, here.status);
  EXPECT_EQ(program.out, here.out);
  EXPECT_EQ(program.err, here.err);
}

}  // namespace
