// The updater's package code on the real platform: a folder packed by qpk is extracted
// under Wine by tests/win/package_probe.cpp (the updater's own OpenPackage and
// ExtractPackageFile), and every file must come back with its content and its
// modification time to the 100 ns, with nothing else left in the folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string name;       // code page 932 bytes, the package entry's name
  std::string linuxName;  // the file's name on Linux (UTF-8), packed and extracted
  std::string content;
  timespec modified;      // a whole number of 100 ns
  std::string storage;    // as qpk list shows it
};

std::string TextLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "line " + std::to_string(i) + " of the game's message file\r\n";
  return text;
}

TEST(PackageUnderWine, ExtractsEveryFileWithContentAndTime) {
  const std::vector<SourceFile> files = {
      // 表.dat: the second byte of 表 (95 5C) is '\'.
      {"\x95\x5C.dat", "\xE8\xA1\xA8.dat", "a file whose name ends its first character in 5C",
       {1262304000, 123456700}, ""},
      {"readme.txt", "readme.txt", TextLines(2000), {1600000000, 999999900}, "compressed"},
      {"random.bin", "random.bin", TextOf(RandomBytes(100000, 7)), {946684800, 100}, "stored"},
      {"empty.dat", "empty.dat", "", {1700000000, 0}, ""},
  };

  TemporaryFolder work;
  const std::string source = work.path() + "/source";
  const std::string target = work.path() + "/target";
  const std::string package = work.path() + "/update.qpk";
  fs::create_directory(source);
  fs::create_directory(target);
  for (const SourceFile& file : files) {
    const std::string path = source + "/" + file.linuxName;
    std::ofstream(path, std::ios::binary) << file.content;
    const timespec times[2] = {file.modified, file.modified};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << file.linuxName;
  }

  // The folder is no update, so no script check.
  const ProgramRun pack = RunHostProgram(QPK_PROGRAM, {"pack", source, "-o", package, "--no-check"});
  ASSERT_EQ(pack.status, 0) << pack.output;
  const ProgramRun list = RunHostProgram(QPK_PROGRAM, {"list", package, "--names=bytes"});
  ASSERT_EQ(list.status, 0);
  std::map<std::string, std::string> storageOf;
  std::istringstream listLines(list.output);
  for (std::string line; std::getline(listLines, line);) {
    std::istringstream words(line);
    std::string name, storage;
    words >> name >> storage;
    storageOf[name] = storage;
  }
  for (const SourceFile& file : files) {
    if (!file.storage.empty()) {
      EXPECT_EQ(storageOf[file.name], file.storage) << file.name;
    }
  }

  const std::string probe = WindowsProgram("package_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {WinePathOf(package), WinePathOf(target)});
  ASSERT_EQ(run.status, 0) << run.output;

  std::map<std::string, const SourceFile*> expected;
  for (const SourceFile& file : files) expected[file.linuxName] = &file;
  for (const auto& entry : fs::directory_iterator(target)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto found = expected.find(name);
    if (found == expected.end()) {
      ADD_FAILURE() << "a file that is no entry of the package";
      continue;
    }
    const SourceFile& file = *found->second;
    expected.erase(found);
    EXPECT_EQ(ReadAll(entry.path().string()), file.content);
    struct stat st;
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, file.modified.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, file.modified.tv_nsec);
  }
  for (const auto& missing : expected) ADD_FAILURE() << missing.first << " was not extracted";
}

// On the real platform too, a read-only target with a second name (a hard link) is not
// touched: its entry fails, the file keeps its bytes and its attribute under both names,
// while a read-only target of one name is replaced as before.
TEST(PackageUnderWine, AReadOnlyTargetWithAnotherNameIsNotTouched) {
  TemporaryFolder work;
  const std::string source = work.path() + "/source";
  const std::string target = work.path() + "/target";
  const std::string package = work.path() + "/update.qpk";
  fs::create_directory(source);
  fs::create_directory(target);
  std::ofstream(source + "/linked.dat", std::ios::binary) << "new linked";
  std::ofstream(source + "/plain.dat", std::ios::binary) << "new plain";
  for (const char* name : {"linked.dat", "plain.dat"}) {
    const std::string path = target + "/" + name;
    std::ofstream(path, std::ios::binary) << "old";
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  }
  ASSERT_EQ(link((target + "/linked.dat").c_str(), (work.path() + "/outside.dat").c_str()), 0);

  const ProgramRun pack = RunHostProgram(QPK_PROGRAM, {"pack", source, "-o", package, "--no-check", "--store"});
  ASSERT_EQ(pack.status, 0) << pack.output;
  const std::string probe = WindowsProgram("package_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {WinePathOf(package), WinePathOf(target)});
  EXPECT_EQ(run.status, 1) << "one entry is not extracted";
  EXPECT_EQ(ReadAll(target + "/plain.dat"), "new plain");
  for (const std::string& path : {target + "/linked.dat", work.path() + "/outside.dat"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadAll(path), "old");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "still read-only";
    EXPECT_EQ(st.st_nlink, 2u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"linked.dat", "plain.dat"})) << "no temporary file left";
}

// The folders the run holds on the way to a target, on the real platform. Files can be
// made and deleted inside a held folder. Windows refuses to rename a folder held without
// delete sharing (the host emulation does so too); Wine does not, so there the swap of
// the held folder for another is made, and the run tells it by the folder's identity
// before it moves anything. A link on the way is seen by its handle and not held.
TEST(PackageUnderWine, ASwapOfAHeldFolderIsTold) {
  TemporaryFolder work;
  const std::string game = work.path() + "/game";
  fs::create_directories(game + "/data");
  fs::create_directories(game + "/other");
  fs::create_directories(work.path() + "/elsewhere");
  ASSERT_EQ(symlink((work.path() + "/elsewhere").c_str(), (game + "/linked").c_str()), 0);
  const std::string probe = WindowsProgram("hold_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {WinePathOf(game)});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "hold 1\n"
            "intact 1\n"
            "create-inside-held 1\n"
            "delete-inside-held 1\n"
            "rename-held 1\n"
            "another-in-its-place 1\n"
            "intact-after-swap 0\n"
            "hold-through-link 0\n");
  EXPECT_TRUE(fs::is_empty(work.path() + "/elsewhere"));
}

// A write of many slices lets the window of the writing thread answer: the updater's
// WriteWholeFile under Wine, while another thread sends WM_NULL to that window with a
// timeout of a second (tests/win/pump_probe.cpp). Without the messages let through
// between slices the window answers once at most, after the write. The file goes to a
// tmpfs where the machine has one: the write's final flush, which no pause can split,
// then costs nothing, while on a busy disk it alone may take over a second.
TEST(PackageUnderWine, AWindowAnswersWithinASecondWhileALargeFileIsWritten) {
  TemporaryFolder work("pump-probe", fs::is_directory("/dev/shm") ? "/dev/shm" : "");
  const std::string file = work.path() + "/large.dat";
  const std::string probe = WindowsProgram("pump_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {WinePathOf(file), "256"});
  ASSERT_EQ(run.status, 0) << run.output;
  long answered = -1, late = -1;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "answered %ld late %ld", &answered, &late), 2) << run.output;
  EXPECT_EQ(late, 0) << run.output;
  EXPECT_GE(answered, 3) << run.output;
  EXPECT_EQ(fs::file_size(file), 256u << 20);
}

}  // namespace
