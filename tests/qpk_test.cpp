// The qpk commands run in-process on temporary folders: round trips with times, exit
// codes and messages, unsafe names in crafted packages, damaged packages; names in UTF-8
// and code page 932; updaters built and read back; the same bytes for the same input;
// help, options and the progress bar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qpk_format/file_time.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_format.h"
#include "qpk_format/package_patch.h"
#include "qpk_format/package_resource.h"
#include "packer/lz/delta_entry.h"
#include "packer/lz/package_writer.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_resources.h"
#include "packer/qpk/progress.h"
#include "packer/qpk/qpk_commands.h"
#include "packer/qpk/qpk_files.h"
#include "packer/qpk/qpk_folder.h"
#include "packer/qpk/qpk_options.h"
#include "packer/qpk/qpk_times.h"
#include "packer/system/tool_platform.h"
#include "resources/resource_ids.h"
#include "tests/simple_patch.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Result {
  int code;
  std::string out;
  std::string err;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class QpkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  Result Run(const std::vector<std::string>& args, bool errIsTerminal = false) {
    std::ostringstream out, err;
    int code = RunQpk(args, out, err, errIsTerminal);
    return {code, out.str(), err.str()};
  }

  void WriteFile(const std::string& path, const Bytes& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  }
  Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Modification time through the C library, independent of the tool's conversions.
  static void SetTime(const std::string& path, int64_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  static struct timespec TimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
  }

  // Every path under the test's folder.
  std::set<std::string> Tree() const {
    std::set<std::string> paths;
    for (auto& entry : fs::recursive_directory_iterator(root_)) paths.insert(entry.path().string());
    return paths;
  }

  TemporaryFolder folder_{"qpk-test"};
  std::string root_ = folder_.path();
};

// ---------------------------------------------------------------------------------------
// Round trip

struct SourceFile {
  std::string name;
  Bytes content;
  int64_t seconds;
  long nanoseconds;
};

std::vector<SourceFile> SampleFolder() {
  return {
      {"UPDATE.INI", TextLikeBytes(6000, 1), 1797612123, 123456789},  // 2026-12-18T16:42:03.1234567Z
      {"DATA.BIN", RandomBytes(70000, 2), 981173106, 0},              // 2001-02-03T04:05:06Z
      {"EMPTY", {}, 1000000000, 100},
      {"ABCDEFGHIJ.BIN", TextLikeBytes(300, 3), 1700000000, 999999999},  // 14 bytes: the longest
      {"b.txt", BytesOf("lower case"), 1600000000, 5},
      {"表.TXT", BytesOf("0x95 0x5C"), 1500000000, 0},  // 95 5C in code page 932
  };
}

TEST_F(QpkTest, PackListExtractVerifyRoundTrip) {
  const std::vector<SourceFile> files = SampleFolder();
  for (const SourceFile& f : files) {
    WriteFile(Path("in/" + f.name), f.content);
    SetTime(Path("in/" + f.name), f.seconds, f.nanoseconds);
  }
  fs::create_directories(Path("in/sub"));
  WriteFile(Path("in/sub/NESTED.TXT"), BytesOf("not packed"));

  const std::vector<std::vector<std::string>> optionSets = {{}, {"--fast"}, {"--store"}};
  for (const auto& options : optionSets) {
    const std::string variant = options.empty() ? "default" : options[0];
    SCOPED_TRACE(variant);
    const std::string package = Path(variant + ".qpk"), target = Path("out-" + variant);
    // The folder is no update (its UPDATE.INI is no script), so no script check.
    std::vector<std::string> pack = {"pack", Path("in"), "-o", package, "--no-check"};
    pack.insert(pack.end(), options.begin(), options.end());

    Result packed = Run(pack);
    ASSERT_EQ(packed.code, 0) << packed.err;
    EXPECT_TRUE(Contains(packed.err, Path("in/sub"))) << "a skipped folder is named: " << packed.err;

    Result listed = Run({"list", package});
    ASSERT_EQ(listed.code, 0) << listed.err;
    // Entries in byte order of their names; one line each below the header line.
    std::istringstream lines(listed.out);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> names;
    while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(' ')));
    const std::vector<std::string> sorted = {"ABCDEFGHIJ.BIN", "DATA.BIN", "EMPTY", "UPDATE.INI",
                                             "b.txt", "表.TXT"};
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(Contains(listed.out, "2026-12-18T16:42:03.1234567Z")) << listed.out;
    EXPECT_TRUE(Contains(listed.out, "2001-02-03T04:05:06Z ") ||
                Contains(listed.out, "2001-02-03T04:05:06Z\n"))
        << "no fraction when it is zero: " << listed.out;
    const bool store = variant == "--store";
    EXPECT_TRUE(Contains(listed.out, std::string("UPDATE.INI      ") + (store ? "stored    " : "compressed") +
                                         "        6000"))
        << listed.out;
    EXPECT_TRUE(Contains(listed.out, "DATA.BIN        stored           70000       70000")) << listed.out;

    Result verified = Run({"verify", package});
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_TRUE(Contains(verified.out, "ok")) << verified.out;

    Result extracted = Run({"extract", package, target});
    ASSERT_EQ(extracted.code, 0) << extracted.err;
    std::set<std::string> present;
    for (auto& entry : fs::directory_iterator(target)) present.insert(entry.path().filename().string());
    EXPECT_EQ(present, std::set<std::string>(sorted.begin(), sorted.end()));
    for (const SourceFile& f : files) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(ReadFile(target + "/" + f.name), f.content);
      const struct timespec t = TimeOf(target + "/" + f.name);
      EXPECT_EQ(t.tv_sec, f.seconds);
      EXPECT_EQ(t.tv_nsec, f.nanoseconds / 100 * 100) << "a package keeps 100 ns units";
    }
  }
}

TEST_F(QpkTest, ListShowsAnyTimeInUtc) {
  struct Case {
    uint64_t fileTime;
    const char* shown;
  } cases[] = {
      {0, "1601-01-01T00:00:00Z"},
      {FileTimeUnixEpoch, "1970-01-01T00:00:00Z"},
      {FileTimeFromUnix(1709208000, 1), "2024-02-29T12:00:00.0000001Z"},
      {0x7FFFFFFFFFFFFFFFull, "30828-09-14T02:48:05.4775807Z"},
      {~0ull, "60056-05-28T05:36:10.9551615Z"},
  };
  std::vector<PackerEntry> entries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    entries.push_back(PackerEntry{"T" + std::to_string(i), {}, cases[i].fileTime});
  }
  WriteFile(Path("times.qpk"), BuildPackage(entries));
  Result listed = Run({"list", Path("times.qpk")});
  ASSERT_EQ(listed.code, 0) << listed.err;
  for (const Case& c : cases) EXPECT_TRUE(Contains(listed.out, c.shown)) << c.shown << "\n" << listed.out;
}

// ---------------------------------------------------------------------------------------
// pack: refusals leave no package behind

TEST_F(QpkTest, PackRefusesNamesThatAPackageCannotServe) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    std::string problem;
  } cases[] = {
      {"15 bytes", {"ABCDEFGHIJK.BIN"}, "15 bytes"},
      {"the same name in another case", {"Setup.ini", "SETUP.INI"}, "letter case"},
      // The updater's lstrcmpiA takes these as one name too (cp932_text/cp932_case.h).
      {"full-width letters in another case", {"ＢＧＭ.dat", "ｂｇｍ.dat"}, "letter case"},
      {"Greek letters in another case", {"Ωμεγα", "ωμεγα"}, "letter case"},
      {"Cyrillic letters in another case", {"Ёлка.txt", "ёлка.txt"}, "letter case"},
      {"Roman numerals in another case", {"Ⅳ.dat", "ⅳ.dat"}, "letter case"},
      {"a backslash", {"a\\b"}, "'\\'"},
      {"a colon", {"a:b"}, "':'"},
      {"a device name", {"con.txt"}, "device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = Path(std::string("bad-") + c.label);
    WriteFile(folder + "/FINE.TXT", BytesOf("fine"));
    for (const std::string& name : c.names) WriteFile(folder + "/" + name, BytesOf("x"));
    const std::string package = Path("refused.qpk");
    WriteFile(package, BytesOf("the old package"));

    Result r = Run({"pack", folder, "-o", package});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, folder + "/" + c.names.back())) << "names the file: " << r.err;
    EXPECT_TRUE(Contains(r.err, c.problem)) << r.err;
    EXPECT_EQ(ReadFile(package), BytesOf("the old package"));
  }
  for (auto& entry : fs::directory_iterator(root_)) {
    EXPECT_FALSE(Contains(entry.path().filename().string(), ".tmp")) << "left behind: " << entry.path();
  }
}

// Names the updater tells apart are packed side by side, and come out of the package
// again: width, kana and accent are no letter case.
TEST_F(QpkTest, NamesThatDifferInMoreThanCaseArePacked) {
  const std::vector<std::string> names = {"AB.TXT", "ＡＢ.TXT", "あ.txt", "ア.txt", "ｱ.txt",
                                          "Ω.txt", "Ж.txt", "ε.txt", "Ⅰ.txt", "Ⅱ.txt"};
  for (const std::string& name : names) WriteFile(Path("in/" + name), BytesOf(name));
  Result packed = Run({"pack", Path("in"), "-o", Path("p.qpk"), "--no-check"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  Result extracted = Run({"extract", Path("p.qpk"), Path("out")});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  for (const std::string& name : names) EXPECT_EQ(ReadFile(Path("out/" + name)), BytesOf(name)) << name;
}

// pack and check take the folder's own regular files: a link (to a file inside or outside
// the folder, to a folder, or to nothing) and a FIFO are refused by name, and nothing is
// written. (A link was followed silently, so a package could carry any file the link
// named.)
TEST_F(QpkTest, PackRefusesLinksAndSpecialFilesByName) {
  WriteFile(Path("outside.txt"), BytesOf("secret"));
  struct Case {
    const char* name;
    std::function<int(const std::string&)> make;
    std::string kind;
  } cases[] = {
      {"inside.lnk", [&](const std::string& at) { return symlink("FINE.TXT", at.c_str()); }, "a symbolic link"},
      {"outside.lnk", [&](const std::string& at) { return symlink(Path("outside.txt").c_str(), at.c_str()); },
       "a symbolic link"},
      {"folder.lnk", [&](const std::string& at) { return symlink(root_.c_str(), at.c_str()); }, "a symbolic link"},
      {"dangling.lnk", [&](const std::string& at) { return symlink("nothing", at.c_str()); }, "a symbolic link"},
      {"pipe", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }, "a FIFO (named pipe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Path(std::string("in-") + c.name);
    WriteFile(folder + "/FINE.TXT", BytesOf("fine"));
    ASSERT_EQ(c.make(folder + "/" + c.name), 0);
    const std::string package = Path("refused.qpk");
    WriteFile(package, BytesOf("the old package"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pack", folder, "-o", package, "--no-check"}, {"check", folder}}) {
      SCOPED_TRACE(args[0]);
      Result r = Run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(Contains(r.err, "qpk: " + folder + "/" + c.name + ": refused: it is " + c.kind)) << r.err;
    }
    EXPECT_EQ(ReadFile(package), BytesOf("the old package"));
  }
}

// An output that exists and is no regular file is left as it is: a rename over it would
// put the package in its place (as root, -o /dev/full replaced /dev/full). The same for
// the files extract writes.
TEST_F(QpkTest, OutputsThatAreNoRegularFilesAreNotReplaced) {
  WriteFile(Path("in/A.TXT"), BytesOf("a"));
  WriteFile(Path("target.txt"), BytesOf("the link's target"));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("good.qpk"), "--no-check"}).code, 0);
  struct Case {
    const char* label;
    std::function<int(const std::string&)> make;
    std::string kind;
  } cases[] = {
      {"a link to a file", [&](const std::string& at) { return symlink(Path("target.txt").c_str(), at.c_str()); },
       "a symbolic link"},
      {"a dangling link", [](const std::string& at) { return symlink("nowhere", at.c_str()); }, "a symbolic link"},
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }, "a FIFO (named pipe)"},
      {"a folder", [](const std::string& at) { return mkdir(at.c_str(), 0700); }, "a folder"},
      // A node of the null device, made only where the tests run as root.
      {"a character device",
       [](const std::string& at) { return getuid() == 0 ? mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) : -2; },
       "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string output = Path("out-" + std::to_string(&c - cases));
    const int made = c.make(output);
    if (made == -2) continue;
    ASSERT_EQ(made, 0);
    struct stat before {};
    ASSERT_EQ(lstat(output.c_str(), &before), 0);
    Result r = Run({"pack", Path("in"), "-o", output, "--no-check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + output + ": not replaced: it is " + c.kind)) << r.err;
    struct stat after {};
    ASSERT_EQ(lstat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file is still there";
    EXPECT_EQ(after.st_mode, before.st_mode);

    // extract, into a folder where the entry's file name is taken by it
    const std::string folder = Path("x-" + std::to_string(&c - cases));
    ASSERT_TRUE(fs::create_directory(folder));
    ASSERT_EQ(c.make(folder + "/A.TXT"), 0);
    Result x = Run({"extract", Path("good.qpk"), folder});
    EXPECT_EQ(x.code, 1);
    EXPECT_TRUE(Contains(x.err, "qpk: " + folder + "/A.TXT: not replaced: it is " + c.kind)) << x.err;
  }
  EXPECT_EQ(ReadFile(Path("target.txt")), BytesOf("the link's target"));
}

TEST_F(QpkTest, PackSkipsThePackageItWritesIntoItsOwnFolder) {
  WriteFile(Path("in/A.TXT"), BytesOf("a"));
  const std::string package = Path("in/self.qpk");
  ASSERT_EQ(Run({"pack", Path("in"), "-o", package, "--no-check"}).code, 0);
  Result again = Run({"pack", Path("in"), "-o", package, "--no-check"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(Contains(again.err, "self.qpk")) << again.err;
  Result listed = Run({"list", package});
  EXPECT_TRUE(Contains(listed.out, "A.TXT"));
  EXPECT_FALSE(Contains(listed.out, "self.qpk")) << listed.out;
}

// ---------------------------------------------------------------------------------------
// Exit codes and messages

// Every usage error: exit status 2, what is wrong, and how the command (or qpk) is used.
TEST_F(QpkTest, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string says;  // a part of the message, when it matters which
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "frobnicate"},
      {{"help", "frobnicate"}, "help: no command frobnicate"},
      {{"list"}, ""},
      {{"list", "a.qpk", "b.qpk"}, "too many arguments"},
      {{"check"}, ""},
      {{"verify", "--deep", "a.qpk"}, "--deep"},
      {{"extract", "a.qpk"}, ""},
      {{"pack", "dir"}, "-o OUTPUT is missing"},
      {{"build", "dir"}, "-o OUTPUT is missing"},
      {{"embed", "stub.exe", "-o", "x.exe"}, ""},
      {{"pack", "-o", "x.qpk"}, ""},
      {{"pack", "dir", "-o"}, "needs a value"},
      {{"pack", "dir", "-o", "x.qpk", "--bogus"}, "--bogus"},
      {{"pack", "dir", "-o", "x", "--time=yesterday"}, ""},
      {{"pack", "dir", "-o", "x", "--time"}, ""},
      {{"pack", "dir", "-o", "x", "--store=1"}, ""},
      {{"pack", "dir", "-o", "a", "--output=b"}, "--output given twice"},
      {{"list", "--names=utf8", "p.qpk"}, ""},
      {{"verify", "--names=bytes", "p.qpk"}, "unknown option --names for verify"},
      {{"extract", "--stub", "s.exe", "p.qpk", "dir"}, ""},
      {{"pack", "dir", "-o", "x", "--threads=x"}, "--threads=x: give a number of threads"},
      {{"build", "dir", "-o", "x", "--threads=-1"}, "--threads=-1"},
      {{"pack", "dir", "-o", "x", "--threads=1025"}, "--threads=1025"},
      {{"pack", "dir", "-o", "x", "--threads="}, "--threads="},
      {{"pack", "dir", "-o", "x", "--threads"}, "needs a value"},
      {{"embed", "s.exe", "p.qpk", "-o", "x", "--threads=2"}, "unknown option --threads for embed"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.err, "usage: qpk ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Try 'qpk ")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST_F(QpkTest, BadFilesExitWithOneAndNameThePath) {
  WriteFile(Path("text.txt"), BytesOf("plain text, long enough for a header"));
  WriteFile(Path("in/A.TXT"), BytesOf("a"));
  WriteFile(Path("good.qpk"), BuildPackage({PackerEntry{"A.TXT", BytesOf("a"), 0}}));
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string problem;
  } cases[] = {
      {{"list", Path("missing.qpk")}, Path("missing.qpk"), "No such file"},
      {{"verify", Path("in")}, Path("in"), "folder"},
      {{"list", Path("text.txt")}, Path("text.txt"), "not a QPK package"},
      {{"pack", Path("nowhere"), "-o", Path("x.qpk")}, Path("nowhere"), "no such folder"},
      {{"pack", Path("text.txt"), "-o", Path("x.qpk")}, Path("text.txt"), "not a folder"},
      {{"pack", Path("in"), "-o", Path("no/such/dir/x.qpk"), "--no-check"}, Path("no/such/dir/x.qpk"), "No such file"},
      {{"extract", Path("good.qpk"), Path("text.txt")}, Path("text.txt"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + c.path + ": ")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.problem)) << r.err;
  }
}

// ---------------------------------------------------------------------------------------
// extract: names from outside

TEST_F(QpkTest, ExtractRefusesNamesThatLeaveTheFolder) {
  const std::string table = Sjis("表.TXT");  // 0x95 0x5C: not a separator
  const std::vector<PackerEntry> entries = {
      {"../evil", BytesOf("evil 1"), 0},
      {"..", BytesOf("evil 2"), 0},
      {".", BytesOf("evil 3"), 0},
      {"a/b", BytesOf("evil 4"), 0},
      {"a\\b", BytesOf("evil 5"), 0},
      {"\\evil", BytesOf("evil 6"), 0},
      {"C:evil", BytesOf("evil 7"), 0},
      {"\x81/evil", BytesOf("evil 8"), 0},  // a lead byte does not hide a '/'
      {"EMPTYNAME", BytesOf("evil 9"), 0},  // its name is zeroed below
      {"ok.txt", BytesOf("first"), 0},
      {"OK.TXT", BytesOf("second"), 0},
      {table, BytesOf("table"), 0},
      {Sjis("ＡΩЖ"), BytesOf("upper"), 0},
      {Sjis("ａωж"), BytesOf("lower"), 0},  // the same name to the updater
  };
  Bytes image = BuildPackage(entries, /*compressDirectory=*/false);
  const uint32_t directory = image[8] | image[9] << 8 | image[10] << 16 | image[11] << 24;
  std::memset(image.data() + directory + 8 * 32, 0, 15);
  WriteFile(Path("crafted.qpk"), image);

  const std::set<std::string> before = Tree();
  Result r = Run({"extract", Path("crafted.qpk"), Path("deep/out")});
  EXPECT_EQ(r.code, 1);
  for (int i = 0; i <= 8; ++i) {
    EXPECT_TRUE(Contains(r.err, "entry " + std::to_string(i) + " \"")) << "entry " << i << ": " << r.err;
  }
  EXPECT_TRUE(Contains(r.err, "entry 10 \"OK.TXT\": warning")) << r.err;
  EXPECT_TRUE(Contains(r.err, "entry 13 \"ａωж\": warning: skipped: the same name as entry 12")) << r.err;

  std::set<std::string> added;
  for (const std::string& p : Tree()) {
    if (!before.count(p)) added.insert(p);
  }
  // 表.TXT comes out under its name in UTF-8.
  const std::set<std::string> expected = {Path("deep"), Path("deep/out"), Path("deep/out/ok.txt"),
                                          Path("deep/out/表.TXT"), Path("deep/out/ＡΩЖ")};
  EXPECT_EQ(added, expected);
  EXPECT_EQ(ReadFile(Path("deep/out/ok.txt")), BytesOf("first")) << "the first of two names wins";
  EXPECT_EQ(ReadFile(Path("deep/out/表.TXT")), BytesOf("table"));
}

// ---------------------------------------------------------------------------------------
// verify: damaged packages

// A package with a stored directory, whose records are easy to patch, holding a stored
// entry and a compressed one.
Bytes SamplePackage() {
  return BuildPackage({PackerEntry{"A.BIN", RandomBytes(40, 1), 0, PackerEntry::Storage::Stored},
                       PackerEntry{"B.TXT", TextLikeBytes(500, 2), 0, PackerEntry::Storage::Compressed}},
                      /*compressDirectory=*/false);
}

uint32_t DirectoryOffsetOf(const Bytes& image) {
  return image[8] | image[9] << 8 | image[10] << 16 | image[11] << 24;
}

void PutU32(Bytes& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
}

TEST_F(QpkTest, VerifyNamesWhatIsWrongAndWhere) {
  const Bytes good = SamplePackage();
  const uint32_t dir = DirectoryOffsetOf(good);
  const uint32_t entry1Data = 16 + 48;  // behind the 40-byte block and its filler
  struct Case {
    const char* label;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> said;  // all of these on err
  } cases[] = {
      {"cut to 10 bytes", [](Bytes& b) { b.resize(10); }, {"too small"}},
      {"wrong magic", [](Bytes& b) { b[2] = 'X'; }, {"not a QPK package"}},
      {"directory beyond the end", [](Bytes& b) { b.pop_back(); },
       {"directory does not lie inside", "directory at offset"}},
      {"unterminated name", [dir](Bytes& b) { std::memset(b.data() + dir, 'N', 15); },
       {"entry 0 \"NNNNNNNNNNNNNNN\"", "terminating zero"}},
      {"stored size differs", [dir](Bytes& b) { PutU32(b, dir + 24, 41); },
       {"entry 0 \"A.BIN\"", "stored size differs", "size 41, stored size 40"}},
      {"data beyond the package", [dir](Bytes& b) { PutU32(b, dir + 32 + 28, 0x7FFFFFFF); },
       {"entry 1 \"B.TXT\" (data at offset 64)", "does not lie inside"}},
      {"stream decodes short", [dir](Bytes& b) { PutU32(b, dir + 32 + 24, 501); },
       {"entry 1 \"B.TXT\"", "fewer bytes than recorded"}},
      {"stream reaches before its output", [entry1Data](Bytes& b) { PutU32(b, entry1Data, 0); },
       {"entry 1 \"B.TXT\" (data at offset 64)", "before the first output byte"}},
      {"a size no stream can reach", [dir](Bytes& b) { PutU32(b, dir + 32 + 24, 0xFFFFFFF0); },
       {"entry 1 \"B.TXT\"", "cannot decode to 4294967280 bytes"}},
      {"both entries damaged",
       [dir](Bytes& b) {
         PutU32(b, dir + 24, 39);
         PutU32(b, dir + 32 + 24, 499);
       },
       {"entry 0 \"A.BIN\"", "entry 1 \"B.TXT\"", "2 problems found"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes damaged = good;
    c.damage(damaged);
    WriteFile(Path("damaged.qpk"), damaged);
    Result r = Run({"verify", Path("damaged.qpk")});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(Contains(r.out, "ok")) << r.out;
    for (const std::string& s : c.said) EXPECT_TRUE(Contains(r.err, s)) << s << "\n" << r.err;
  }
}

// A damaged size in a large package: 36 MB of zeros behind a header that records 100
// million entries (3.2 GB), or one entry of 3 GiB, is within what so long a stream could
// decode to, and list allocated it all before the decoder found byte 6 wrong. Each
// command runs in a child whose address space is held to 512 MiB more than it has: it
// must report the damage and exit 1, not die of a refused allocation. A 2 GiB file
// (sparse) that cannot be held in that memory is refused as too large for memory, exit 1.
// (The sanitizers reserve more address space than any limit allows, so the limit is only
// set in the plain build; there the commands still must say the same.)
// Memory that runs out while an entry is compressed on a worker thread is the command's
// clear "not enough memory", never an abort of the whole process ("terminate called"):
// one 48 MiB entry parsed on sixteen threads, which need more than the 160 MiB of address
// space the child may map beyond what it maps when it starts (not set under the sanitizers).
TEST_F(QpkTest, MemoryThatRunsOutOnAWorkerIsACleanRefusal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address-space limit would starve the sanitizers' shadow memory";
#endif
  WriteFile(Path("in/big.dat"), RandomBytes(48u << 20, 5));
  WriteFile(Path("in/small.dat"), BytesOf("small"));
  WriteFile(Path("old/out.qpk"), BytesOf("the package written before"));
  // Each pack in a child of its own, held to 160 MiB more than it maps at the fork: the
  // memory one refused pack leaves must not make room for the next.
  const auto packCapped = [&](const std::string& output, std::string* err) {
    const std::string report = Path("report.txt");
    const pid_t child = fork();
    if (child == 0) {
      if (!CapAddressSpace(uint64_t(160) << 20)) _exit(3);
      try {
        // Sixty-four parse threads need more than the cap on any machine, however many
        // cores, and whatever the test process had mapped (and freed) before the fork.
        const Result r = Run({"pack", Path("in"), "-o", output, "--no-check", "-q", "--threads=64"});
        std::ofstream(report) << r.err;
        _exit(r.code);
      } catch (...) {
        _exit(5);  // an exception out of the command: never back into the test runner
      }
    }
    int status = 0;
    if (child == -1 || waitpid(child, &status, 0) != child) return -1;
    std::ifstream reportFile(report);
    *err = std::string((std::istreambuf_iterator<char>(reportFile)), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  };
  std::string err, overErr;
  EXPECT_EQ(packCapped(Path("out.qpk"), &err), 1) << err;
  EXPECT_TRUE(Contains(err, "not enough memory to pack it")) << err;
  EXPECT_EQ(packCapped(Path("old/out.qpk"), &overErr), 1) << overErr;
  EXPECT_FALSE(fs::exists(Path("out.qpk"))) << "nothing written";
  EXPECT_EQ(ReadFile(Path("old/out.qpk")), BytesOf("the package written before"));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("old")), fs::directory_iterator()), 1)
      << "no temporary file left beside the output";
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename().string().find(".qpk-"), std::string::npos) << entry.path();
  }
}

// The folder's files are read as the package is written. One that changed since it was
// listed, or cannot be read at some point, fails the writing with a message that names
// it; the output's temporary file is removed and an existing output is left as it was.
TEST_F(QpkTest, AFileThatChangesOrFailsWhileItIsReadIsNamedAndNothingIsLeft) {
  const Bytes content = RandomBytes(1500000, 11);  // more than one slice
  const std::string file = Path("in/data.bin");
  const struct {
    const char* label;
    std::function<void()> change;         // after the listing
    std::function<PackerSource(PackerSource)> wrap;  // around the file's source
    std::string says;
    bool named = true;  // recorded under the file's name (else only in the writer's error)
  } cases[] = {
      {"cut short", [&] { fs::resize_file(file, 1000); }, nullptr,
       "changed while qpk read it: it was 1500000 bytes and is now 1000"},
      {"grown", [&] { fs::resize_file(file, 1600000); }, nullptr,
       "changed while qpk read it: it was 1500000 bytes and is now 1600000"},
      {"removed", [&] { fs::remove(file); }, nullptr, "cannot open: No such file"},
      {"cut short once it was opened", nullptr,
       [&](PackerSource inner) -> PackerSource {
         return [inner, &file](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
           if (offset > 0) fs::resize_file(file, offset);
           return inner(offset, to, count, problem);
         };
       },
       "changed while qpk read it: it was 1500000 bytes and is now 1048576"},
      {"a source that fails part way", nullptr,
       [](PackerSource inner) -> PackerSource {
         return [inner](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
           if (offset > 0) {
             *problem = "the disk went away";
             return false;
           }
           return inner(offset, to, count, problem);
         };
       },
       "the disk went away", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(file, content);
    WriteFile(Path("out/old.qpk"), BytesOf("the package written before"));
    qpk::Options options;
    options.operands = {Path("in")};
    options.store = true;  // the stored entry is copied in slices
    std::ostringstream messages;
    qpk::Reporter report(messages);
    std::vector<qpk::FolderFile> files;
    ASSERT_TRUE(qpk::CollectFolder(Path("in"), NameMode::Cp932, "", &files, report));
    auto failures = std::make_shared<qpk::SourceFailures>();
    std::vector<PackerEntry> entries;
    ASSERT_TRUE(qpk::ReadFolderFiles(files, options, &entries, report, failures)) << messages.str();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(bool(entries[0].source));
    if (c.change) c.change();
    if (c.wrap) entries[0].source = c.wrap(entries[0].source);
    std::string error;
    {
      qpk::OutputFile output;
      ASSERT_TRUE(output.Open(Path("out/old.qpk"), &error)) << error;
      EXPECT_FALSE(WritePackageTo(entries, PackOptions{}, output, &error));
    }
    std::string label, problem;
    EXPECT_TRUE(Contains(error, c.says)) << error;
    EXPECT_EQ(failures->First(&label, &problem), c.named);
    if (c.named) {
      EXPECT_EQ(label, file);
      EXPECT_TRUE(Contains(problem, c.says)) << problem;
    }
    EXPECT_EQ(ReadFile(Path("out/old.qpk")), BytesOf("the package written before"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1)
        << "no temporary file left";
  }
}

// The file a package is written into, as the package writer uses it: appends of any size
// (gathered in its buffer, or written through when large), cuts back into what is still
// buffered and into what is already in the file, overwrites and reads of what was
// written. It holds exactly what a vector given the same operations holds.
// Whether the last bytes `file` holds are those of `model` (which makes it write out
// what it buffered).
bool ReadsBack(qpk::OutputFile& file, const Bytes& model) {
  Bytes back(64);
  const uint64_t at = model.size() - back.size();
  std::string problem;
  return file.ReadAt(at, back.data(), back.size(), &problem) &&
         std::equal(back.begin(), back.end(), model.begin() + std::ptrdiff_t(at));
}

TEST_F(QpkTest, AnOutputFileHoldsWhatWasWrittenCutAndOverwritten) {
  const Bytes a = RandomBytes(3u << 20, 21), b = RandomBytes(3u << 20, 22), big = RandomBytes(5u << 20, 23);
  Bytes model;
  qpk::OutputFile file;
  std::string problem;
  ASSERT_TRUE(file.Open(Path("sink.qpk"), &problem)) << problem;
  const struct {
    const char* step;
    std::function<bool()> apply;
    std::function<void()> expect;
  } steps[] = {
      {"append 3 MiB", [&] { return file.Write(a.data(), a.size(), &problem); },
       [&] { model.insert(model.end(), a.begin(), a.end()); }},
      {"append 3 MiB more", [&] { return file.Write(b.data(), b.size(), &problem); },
       [&] { model.insert(model.end(), b.begin(), b.end()); }},
      {"cut into the buffered part", [&] { return file.TruncateTo(5u << 20, &problem); },
       [&] { model.erase(model.begin() + (5u << 20), model.end()); }},
      {"cut into the file", [&] { return file.TruncateTo(2u << 20, &problem); },
       [&] { model.erase(model.begin() + (2u << 20), model.end()); }},
      {"append a little", [&] { return file.Write(BytesOf("0123456789").data(), 10, &problem); },
       [&] { for (char c : std::string("0123456789")) model.push_back(uint8_t(c)); }},
      {"overwrite the start", [&] { return file.WriteAt(0, BytesOf("QPK").data(), 3, &problem); },
       [&] { std::copy_n(BytesOf("QPK").begin(), 3, model.begin()); }},
      {"append 5 MiB at once", [&] { return file.Write(big.data(), big.size(), &problem); },
       [&] { model.insert(model.end(), big.begin(), big.end()); }},
      {"cut to no shorter", [&] { return file.TruncateTo(model.size() + 100, &problem); }, [] {}},
      {"cut the last byte", [&] { return file.TruncateTo(model.size() - 1, &problem); },
       [&] { model.pop_back(); }},
      {"overwrite across what was appended", [&] { return file.WriteAt((2u << 20) + 5, b.data(), 20, &problem); },
       [&] { std::copy_n(b.begin(), 20, model.begin() + (2u << 20) + 5); }},
      {"read back the last bytes", [&] { return ReadsBack(file, model); }, [] {}},
      {"append after reading", [&] { return file.Write(a.data(), 100, &problem); },
       [&] { model.insert(model.end(), a.begin(), a.begin() + 100); }},
      {"cut into what was appended", [&] { return file.TruncateTo(model.size() - 50, &problem); },
       [&] { model.erase(model.end() - 50, model.end()); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    ASSERT_TRUE(s.apply()) << problem;
    s.expect();
    ASSERT_EQ(file.size(), model.size());
  }
  EXPECT_TRUE(ReadsBack(file, model));
  EXPECT_FALSE(file.WriteAt(model.size() - 2, a.data(), 4, &problem)) << "beyond what was written";
  Bytes past(4);
  EXPECT_FALSE(file.ReadAt(model.size() - 2, past.data(), 4, &problem)) << "beyond what was written";
  ASSERT_TRUE(file.Commit(nullptr).written());
  EXPECT_TRUE(ReadFile(Path("sink.qpk")) == model);
}

// qpk's files are read and written at 64-bit offsets: past 4 GiB in a sparse file.
TEST_F(QpkTest, FilesAreReadAndWrittenPast4GiB) {
  const std::string path = Path("sparse.bin");
  const uint64_t far = (uint64_t(9) << 29) + 3;  // 4.5 GiB and 3 bytes
  std::string problem;
  {
    tool::File file;
    ASSERT_TRUE(file.CreateNew(path, &problem)) << problem;
    ASSERT_TRUE(file.WriteAt(far, BytesOf("far away").data(), 8, &problem)) << problem;
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(&size, &problem)) << problem;
    EXPECT_EQ(size, far + 8);
    ASSERT_TRUE(file.Close(&problem)) << problem;
  }
  auto failures = std::make_shared<qpk::SourceFailures>();
  const PackerSource source = qpk::FileSource(path, far + 8, path, failures);
  Bytes read(10, 0xEE);
  ASSERT_TRUE(source(far - 2, read.data(), 10, &problem)) << problem;
  EXPECT_EQ(read, (Bytes{0, 0, 'f', 'a', 'r', ' ', 'a', 'w', 'a', 'y'}));
  EXPECT_FALSE(source(far, read.data(), 10, &problem)) << "beyond the end";
  fs::remove(path);
}

TEST_F(QpkTest, DamagedSizesCostNoMoreMemoryThanTheStreamDecodesTo) {
#if defined(__SANITIZE_ADDRESS__)
  const bool limited = false;
#else
  const bool limited = true;
#endif
  constexpr uint32_t kStream = 36u << 20;
  Bytes manyEntries(16 + kStream, 0);
  std::memcpy(manyEntries.data(), "QPK", 4);
  PutU32(manyEntries, 4, 1);  // the directory is compressed, at 16
  PutU32(manyEntries, 8, 16);
  PutU32(manyEntries, 12, 100'000'000);
  WriteFile(Path("entries.qpk"), manyEntries);
  Bytes bigEntry(16 + kStream + 32, 0);
  std::memcpy(bigEntry.data(), "QPK", 4);
  PutU32(bigEntry, 8, 16 + kStream);  // stored directory behind the entry's block
  PutU32(bigEntry, 12, 1);
  std::memcpy(&bigEntry[16 + kStream], "A.BIN", 5);
  bigEntry[16 + kStream + 15] = 2;  // compressed
  PutU32(bigEntry, 16 + kStream + 24, 0xC0000000u);
  PutU32(bigEntry, 16 + kStream + 28, kStream);
  WriteFile(Path("entry.qpk"), bigEntry);
  {
    std::ofstream(Path("huge.qpk"));
    ASSERT_EQ(truncate(Path("huge.qpk").c_str(), off_t(2) << 30), 0);
  }
  struct Case {
    std::vector<std::string> args;
    std::string said;
    bool onlyLimited;  // needs the limit to be what it tests
  } cases[] = {
      {{"list", Path("entries.qpk")}, "the compressed directory is damaged at offset 16", false},
      {{"verify", Path("entries.qpk")}, "the compressed directory is damaged", false},
      {{"verify", Path("entry.qpk")}, "entry 0 \"A.BIN\" (data at offset 16): the entry's compressed data is damaged", false},
      {{"extract", Path("entry.qpk"), Path("out")}, "the entry's compressed data is damaged", false},
      {{"list", Path("huge.qpk")}, Path("huge.qpk") + ": not enough memory to list it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    if (c.onlyLimited && !limited) continue;
    const std::string report = Path("report.txt");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      if (limited) {
        if (!CapAddressSpace(uint64_t(512) << 20)) _exit(3);
      }
      try {
        Result r = Run(c.args);
        std::ofstream(report) << r.err;
        _exit(r.code == 1 && Contains(r.err, c.said) ? 0 : 4);
      } catch (...) {
        _exit(5);  // an exception out of the command: never back into the test runner
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status)))
        << "\n" << std::string(std::istreambuf_iterator<char>(std::ifstream(report).rdbuf()), {});
  }
}

TEST_F(QpkTest, VerifyWarnsButPassesOddButReadablePackages) {
  Bytes filler = SamplePackage();
  filler[16 + 40] = 0xAA;  // filler behind the 40-byte block
  Bytes twins = BuildPackage({PackerEntry{"Twin.TXT", BytesOf("1"), 0}, PackerEntry{"TWIN.txt", BytesOf("2"), 0}});
  struct Case {
    const char* label;
    Bytes image;
    std::string warning;
  } cases[] = {
      {"nonzero filler", filler, "nonzero filler byte at offset 56"},
      {"names equal but for case", twins, "entry 1 \"TWIN.txt\" (data at offset 32): warning"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path("odd.qpk"), c.image);
    Result r = Run({"verify", Path("odd.qpk")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "ok")) << r.out;
    EXPECT_TRUE(Contains(r.err, c.warning)) << r.err;
  }
}

// Every cut and every flipped byte of a small package: the commands report, never crash,
// and extraction writes nothing outside its folder.
TEST_F(QpkTest, DamagedPackagesNeverEscapeOrCrash) {
  const Bytes good = BuildPackage({PackerEntry{"A.TXT", TextLikeBytes(200, 3), 0},
                                   PackerEntry{"B.BIN", RandomBytes(30, 4), 0}});
  const std::string package = Path("p.qpk"), target = Path("t");
  std::vector<Bytes> variants;
  for (size_t n = 0; n < good.size(); ++n) variants.emplace_back(good.begin(), good.begin() + n);
  for (size_t i = 0; i < good.size(); ++i) {
    variants.push_back(good);
    variants.back()[i] ^= 0xFF;
  }
  for (size_t v = 0; v < variants.size(); ++v) {
    SCOPED_TRACE(v < good.size() ? "cut to " + std::to_string(v) : "flipped byte " + std::to_string(v - good.size()));
    WriteFile(package, variants[v]);
    const std::set<std::string> before = Tree();
    Result verified = Run({"verify", package});
    EXPECT_TRUE(verified.code == 0 || verified.code == 1);
    if (v < good.size()) {
      EXPECT_EQ(verified.code, 1) << "a cut package is never well-formed";
    }
    Result listed = Run({"list", package});
    EXPECT_TRUE(listed.code == 0 || listed.code == 1);
    Result extracted = Run({"extract", package, target});
    EXPECT_TRUE(extracted.code == 0 || extracted.code == 1);
    // The two names differ in more than one byte, so no single flip makes a duplicate
    // that extract would skip: whatever verify fails, extract must fail too.
    if (verified.code == 1) {
      EXPECT_EQ(extracted.code, 1) << "extract passed what verify failed";
    }
    for (const std::string& p : Tree()) {
      if (!before.count(p)) {
        EXPECT_EQ(p.rfind(target, 0), 0u) << "written outside: " << p;
      }
    }
    fs::remove_all(target);
  }
}

// ---------------------------------------------------------------------------------------
// Names: a folder's UTF-8 names become code page 932 entry names, and come back

std::vector<std::string> ListedNames(const std::string& listing) {
  std::istringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the header line
  std::vector<std::string> names;
  while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

TEST_F(QpkTest, Utf8NamesRoundTripThroughCodePage932) {
  // Sorted as their code page 932 bytes: ｶ (B6) before 音 (89 B9)... see below.
  const std::vector<std::string> names = {"音楽.dat", "表.TXT", "ｶﾅ.txt", "①②.txt",
                                          "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾ", "plain.txt"};
  for (size_t i = 0; i < names.size(); ++i) WriteFile(Path("in/" + names[i]), BytesOf("file " + std::to_string(i)));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("names.qpk"), "--no-check"}).code, 0);

  Result bytes = Run({"list", Path("names.qpk"), "--names=bytes"});
  ASSERT_EQ(bytes.code, 0) << bytes.err;
  std::vector<std::string> cp932;
  for (const std::string& name : names) cp932.push_back(Sjis(name));
  std::sort(cp932.begin(), cp932.end());
  EXPECT_EQ(ListedNames(bytes.out), cp932) << "the package holds code page 932, in byte order";

  Result shown = Run({"list", Path("names.qpk")});
  ASSERT_EQ(shown.code, 0) << shown.err;
  std::vector<std::string> expected;
  for (const std::string& name : cp932) {
    for (const std::string& utf8 : names) {
      if (Sjis(utf8) == name) expected.push_back(utf8);
    }
  }
  EXPECT_EQ(ListedNames(shown.out), expected) << "list shows them as UTF-8";
  EXPECT_TRUE(Contains(shown.out, "音楽.dat        stored")) << "aligned by display width: " << shown.out;

  ASSERT_EQ(Run({"extract", Path("names.qpk"), Path("out")}).code, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ReadFile(Path("out/" + names[i])), BytesOf("file " + std::to_string(i))) << names[i];
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), long(names.size()));
}

TEST_F(QpkTest, PackRefusesNamesWithoutAFaithfulCodePage932Form) {
  struct Case {
    std::string name;
    std::string problem;
  } cases[] = {
      {"〜.txt", "the character \"〜\" (U+301C) has no form of its own in code page 932: it would "
                 "come back as \"～\""},
      {"ü.txt", "the character \"ü\" (U+00FC) has no form in code page 932"},
      {"¥.txt", "the character \"¥\" (U+00A5) has no form of its own in code page 932: it would "
                "come back as \"\\\""},
      {"\xFF\xFE.txt", "the name is not UTF-8 text; give --names=bytes to take names as they are"},
      {"ゲームデータ.dat", "the name is 16 bytes long in code page 932; a package entry name holds at most 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    const std::string folder = Path("bad");
    fs::remove_all(folder);
    WriteFile(folder + "/fine.txt", BytesOf("fine"));
    WriteFile(folder + "/" + c.name, BytesOf("x"));
    Result r = Run({"pack", folder, "-o", Path("refused.qpk"), "--no-check"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + folder + "/" + c.name + ": " + c.problem)) << r.err;
    EXPECT_FALSE(fs::exists(Path("refused.qpk")));
  }
}

TEST_F(QpkTest, NamesAsBytesAreKeptAsTheyAre) {
  const std::string table = Sjis("表.TXT");  // not UTF-8: a folder copied from a Japanese disc
  WriteFile(Path("in/" + table), BytesOf("table"));
  Result converted = Run({"pack", Path("in"), "-o", Path("x.qpk"), "--no-check"});
  EXPECT_EQ(converted.code, 1);
  EXPECT_TRUE(Contains(converted.err, "--names=bytes")) << converted.err;

  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("x.qpk"), "--no-check", "--names=bytes"}).code, 0);
  EXPECT_EQ(ListedNames(Run({"list", Path("x.qpk"), "--names", "bytes"}).out),
            std::vector<std::string>{table});
  EXPECT_EQ(ListedNames(Run({"list", Path("x.qpk")}).out), std::vector<std::string>{"表.TXT"});
  ASSERT_EQ(Run({"extract", Path("x.qpk"), Path("raw"), "--names=bytes"}).code, 0);
  EXPECT_EQ(ReadFile(Path("raw/" + table)), BytesOf("table"));
  ASSERT_EQ(Run({"extract", Path("x.qpk"), Path("text")}).code, 0);
  EXPECT_EQ(ReadFile(Path("text/表.TXT")), BytesOf("table"));
}

TEST_F(QpkTest, ExtractRefusesNamesThatAreNoCodePage932) {
  // 0x81 0x20 is a lead byte without a valid trail byte.
  WriteFile(Path("odd.qpk"), BuildPackage({PackerEntry{"\x81\x20odd", BytesOf("odd"), 0},
                                          PackerEntry{"fine.txt", BytesOf("fine"), 0}}));
  Result r = Run({"extract", Path("odd.qpk"), Path("out")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "entry 0 \"\\x81 odd\": the name is not code page 932 text; give "
                              "--names=bytes to extract it as its bytes")) << r.err;
  EXPECT_EQ(ReadFile(Path("out/fine.txt")), BytesOf("fine")) << "the other entries still come out";
}

// ---------------------------------------------------------------------------------------
// Updates: check, build, embed, and the .exe read as a package

const char kScript[] =
    "[SETUP]\r\nCompanyName=Example\r\nGameTitle=Example Game\r\nGameClass=ExampleClass\r\n"
    "GameDir=ExampleGame\r\n[UPDATE]\r\nUpdateFile00=bgm.dat\r\nUpdateFile01=u,data\\sys.arc\r\n";

// The updater of the Windows tree; "" when the tree lacks it, and the test is skipped or
// failed (WindowsTreeFile): a test that uses it begins with `if (Stub().empty()) return;`.
std::string Stub() { return WindowsTreeFile("updater.exe"); }

// Where each entry's data lies in a sound package.
std::vector<uint64_t> DataOffsetsOf(const Bytes& package) {
  PackageHeader header;
  EXPECT_EQ(CheckPackageHeader(package.data(), uint32_t(package.size()), &header).fault, PackageFault::None);
  std::vector<PackageEntry> directory(header.EntryCount);
  EXPECT_EQ(LoadPackageDirectory(package.data(), uint32_t(package.size()), header, directory.data()).fault,
            PackageFault::None);
  std::vector<uint64_t> offsets(header.EntryCount);
  ComputeDataOffsets(directory.data(), header.EntryCount, offsets.data());
  return offsets;
}

class QpkUpdateTest : public QpkTest {
 protected:
  // An update folder whose files are written in the reverse of their entry order.
  void MakeUpdate(const std::string& folder, const std::string& script = kScript) {
    WriteFile(folder + "/sys.arc", TextLikeBytes(30000, 7));
    WriteFile(folder + "/bgm.dat", RandomBytes(20000, 8));
    WriteFile(folder + "/UPDATE.INI", BytesOf(script));
  }
};

TEST_F(QpkUpdateTest, TheSameFolderGivesTheSameBytes) {
  if (Stub().empty()) return;
  MakeUpdate(Path("a"));
  for (const char* name : {"UPDATE.INI", "bgm.dat", "sys.arc"}) SetTime(Path(std::string("a/") + name), 1700000000, 0);
  ASSERT_EQ(Run({"pack", Path("a"), "-o", Path("1.qpk")}).code, 0);
  ASSERT_EQ(Run({"pack", Path("a"), "-o", Path("2.qpk")}).code, 0);
  EXPECT_EQ(ReadFile(Path("1.qpk")), ReadFile(Path("2.qpk")));
  // Programs of the same name: the version information names the file.
  fs::create_directories(Path("1"));
  fs::create_directories(Path("2"));
  ASSERT_EQ(Run({"build", Path("a"), "-o", Path("1/update.exe"), "--stub", Stub()}).code, 0);
  ASSERT_EQ(Run({"build", Path("a"), "-o", Path("2/update.exe"), "--stub", Stub()}).code, 0);
  EXPECT_EQ(ReadFile(Path("1/update.exe")), ReadFile(Path("2/update.exe")));
  EXPECT_EQ(ListedNames(Run({"list", Path("1.qpk")}).out),
            (std::vector<std::string>{"UPDATE.INI", "bgm.dat", "sys.arc"}))
      << "entries in byte order, whatever the order the folder lists";

  // A copy made later has other times: the package records them, unless --time sets one.
  MakeUpdate(Path("b"));
  ASSERT_EQ(Run({"pack", Path("b"), "-o", Path("3.qpk")}).code, 0);
  EXPECT_NE(ReadFile(Path("1.qpk")), ReadFile(Path("3.qpk")));
  for (const char* folder : {"a", "b"}) {
    ASSERT_EQ(Run({"build", Path(folder), "-o", Path(std::string(folder) + "/update.exe"), "--stub",
                   Stub(), "--time=2026-05-01T12:00:00Z"}).code, 0);
  }
  EXPECT_EQ(ReadFile(Path("a/update.exe")), ReadFile(Path("b/update.exe")));
  Result listed = Run({"list", Path("a/update.exe")});
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 4);
  size_t times = 0;
  for (size_t at = 0; (at = listed.out.find("2026-05-01T12:00:00Z", at)) != std::string::npos; ++at) ++times;
  EXPECT_EQ(times, 3u) << listed.out;
}

// The number of compressing threads never changes the output.
TEST_F(QpkUpdateTest, TheNumberOfThreadsDoesNotChangeTheBytes) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"));
  WriteFile(Path("in/more.txt"), TextLikeBytes(200000, 12));
  WriteFile(Path("in/other.bin"), RandomBytes(50000, 13));
  const std::string time = "--time=2026-05-01T12:00:00Z";
  std::vector<Bytes> packages, programs;
  for (const std::string threads : {"--threads=1", "--threads=4", "--threads=0", "--quiet"}) {
    SCOPED_TRACE(threads);
    const std::string folder = Path(threads.substr(2));
    fs::create_directories(folder);
    const Result packed = Run({"pack", Path("in"), "-o", folder + "/update.qpk", time, threads});
    ASSERT_EQ(packed.code, 0) << packed.err;
    const Result built = Run({"build", Path("in"), "-o", folder + "/update.exe", "--stub", Stub(), time, threads});
    ASSERT_EQ(built.code, 0) << built.err;
    packages.push_back(ReadFile(folder + "/update.qpk"));
    programs.push_back(ReadFile(folder + "/update.exe"));
  }
  for (size_t i = 1; i < packages.size(); ++i) {
    EXPECT_TRUE(packages[i] == packages[0]) << i;
    EXPECT_TRUE(programs[i] == programs[0]) << i;
  }
}

TEST_F(QpkUpdateTest, BuildMakesAnUpdaterThatCarriesThePackage) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("update.qpk")}).code, 0);
  Result built = Run({"build", Path("in"), "-o", Path("update.exe"), "--stub", Stub()});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_TRUE(Contains(built.out, "built " + Path("update.exe"))) << built.out;

  // Every command that reads a package reads the program's.
  EXPECT_EQ(Run({"list", Path("update.exe")}).out, Run({"list", Path("update.qpk")}).out);
  Result verified = Run({"verify", Path("update.exe")});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_EQ(Run({"check", Path("update.exe")}).code, 0);
  ASSERT_EQ(Run({"extract", Path("update.exe"), Path("out")}).code, 0);
  for (const char* name : {"UPDATE.INI", "bgm.dat", "sys.arc"}) {
    EXPECT_EQ(ReadFile(Path(std::string("out/") + name)), ReadFile(Path(std::string("in/") + name))) << name;
  }

  // embed gives the program build gave, from the package file or from the program.
  fs::create_directories(Path("embedded"));
  fs::create_directories(Path("again"));
  ASSERT_EQ(Run({"embed", Stub(), Path("update.qpk"), "-o", Path("embedded/update.exe")}).code, 0);
  EXPECT_EQ(ReadFile(Path("embedded/update.exe")), ReadFile(Path("update.exe")));
  ASSERT_EQ(Run({"embed", Stub(), Path("update.exe"), "-o", Path("again/update.exe")}).code, 0);
  EXPECT_EQ(ReadFile(Path("again/update.exe")), ReadFile(Path("update.exe")));

  // Into the built updater, another package replaces its own.
  WriteFile(Path("in/bgm.dat"), RandomBytes(5000, 9));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("new.qpk")}).code, 0);
  ASSERT_EQ(Run({"embed", Path("update.exe"), Path("new.qpk"), "-o", Path("update.exe")}).code, 0);
  EXPECT_EQ(Run({"list", Path("update.exe")}).out, Run({"list", Path("new.qpk")}).out);
}

// A stub that carries a package of its own in another language (or another UPDATE
// resource) would have the updater refuse the program; build and embed drop every such
// resource and say which, and list and verify name one they find as an error.
TEST_F(QpkUpdateTest, OtherPackageResourcesAreDroppedByBuildAndNamedByListAndVerify) {
  MakeUpdate(Path("in"));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("update.qpk")}).code, 0);
  const Bytes hidden = ReadFile(Path("update.qpk"));
  const PeResourceKey update = PackageResourceTypeKey();
  std::vector<PeResource> planted(3);
  planted[0] = {update, PeResourceKey::Id(PackageResourceId), 1033, 0, 0, hidden};
  planted[1] = {update, PeResourceKey::Id(PackageDigestResourceId), 1033, 0, 0, BytesOf("digest")};
  planted[2] = {update, PeResourceKey::Name(u"EXTRA"), PackageResourceLanguage, 0, 0, BytesOf("x")};
  Bytes stub;
  std::string error;
  ASSERT_TRUE(SetPeResources(ReadFile(Stub()), planted, &stub, &error)) << error;
  WriteFile(Path("stub.exe"), stub);

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"build", Path("in"), "-o", Path("built.exe"), "--stub", Path("stub.exe")},
        std::vector<std::string>{"embed", Path("stub.exe"), Path("update.qpk"), "-o", Path("embedded.exe")}}) {
    SCOPED_TRACE(command[0]);
    const Result made = Run(command);
    ASSERT_EQ(made.code, 0) << made.err;
    for (const char* dropped : {"UPDATE 102 in language 1033", "UPDATE 103 in language 1033",
                                "UPDATE \"EXTRA\" in language 1041"}) {
      EXPECT_TRUE(Contains(made.err, Path("stub.exe") + ": warning: its resource " + std::string(dropped) + " is dropped"))
          << made.err;
    }
    std::vector<PeResource> carried;
    ASSERT_TRUE(ReadPeResources(ReadFile(command[0] == "build" ? Path("built.exe") : Path("embedded.exe")),
                                &carried, &error)) << error;
    std::vector<std::pair<uint16_t, uint16_t>> updates;  // id, language
    for (const PeResource& r : carried) {
      if (r.type == update) updates.push_back({r.name.isId ? r.name.id : uint16_t(0xFFFF), r.language});
    }
    EXPECT_EQ(updates, (std::vector<std::pair<uint16_t, uint16_t>>{{PackageResourceId, PackageResourceLanguage},
                                                                    {PackageDigestResourceId, PackageResourceLanguage}}));
  }
  EXPECT_FALSE(Contains(Run({"build", Path("in"), "-o", Path("plain.exe"), "--stub", Stub()}).err, "dropped"))
      << "the updater's own package is replaced, not dropped";

  // The stub as it was, with a package embedded into it by hand, as another tool would.
  Bytes program;
  ASSERT_TRUE(EmbedPackageWithDigest(ReadFile(Stub()), hidden, &program, &error)) << error;
  ASSERT_TRUE(SetPeResource(program, update, PeResourceKey::Id(PackageResourceId), 1033, hidden, &program, &error))
      << error;
  WriteFile(Path("hidden.exe"), program);
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    const Result r = Run({command, Path("hidden.exe")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, Path("hidden.exe") + ": it also carries the resource UPDATE 102 in language 1033"))
        << r.err;
  }
}

TEST_F(QpkUpdateTest, AScriptWithErrorsStopsPackAndBuild) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"), std::string(kScript) + "UpdateFile02=missing.dat\r\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"pack", Path("in"), "-o", Path("x.qpk")},
        std::vector<std::string>{"build", Path("in"), "-o", Path("x.qpk"), "--stub", Stub()}}) {
    SCOPED_TRACE(command[0]);
    Result r = Run(command);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + Path("in/UPDATE.INI") + ": [UPDATE] UpdateFile02: the "
                                "package has no entry \"missing.dat\"\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, "qpk: " + Path("x.qpk") + ": not written: the update script has errors")) << r.err;
    EXPECT_FALSE(fs::exists(Path("x.qpk")));
  }

  // Warnings alone do not stop it.
  WriteFile(Path("in/UPDATE.INI"), BytesOf(std::string(kScript) + "UpdateFile03=bgm.dat\r\n"));
  Result warned = Run({"build", Path("in"), "-o", Path("x.exe"), "--stub", Stub()});
  EXPECT_EQ(warned.code, 0) << warned.err;
  EXPECT_TRUE(Contains(warned.err, "UpdateFile03: warning: never read: UpdateFile02 is missing")) << warned.err;
}

TEST_F(QpkUpdateTest, CheckSaysWhatIsWrongWhereAndExitsAccordingly) {
  MakeUpdate(Path("good"));
  MakeUpdate(Path("warned"), std::string(kScript) + "UpdateFile16=bgm.dat\r\n");
  MakeUpdate(Path("broken"), "[SETUP]\r\nCompanyName=Example\r\n[UPDATE]\r\nUpdateFile00=bgm.dat\r\n");
  WriteFile(Path("noscript/bgm.dat"), BytesOf("x"));
  MakeUpdate(Path("escaping"), std::string(kScript) + "UpdateFile02=..\\..\\windows\\bgm.dat\r\n");
  ASSERT_EQ(Run({"pack", Path("broken"), "-o", Path("broken.qpk"), "--no-check"}).code, 0);
  struct Case {
    std::string target;
    int code;
    std::string out, err;
  } cases[] = {
      {Path("good"), 0, Path("good") + ": the update script is fine\n", ""},
      {Path("warned"), 0, Path("warned") + ": the update script is fine, 1 warning\n",
       "qpk: " + Path("warned/UPDATE.INI") + ": [UPDATE] UpdateFile16: warning: never read: the "
       "updater reads UpdateFile00 to UpdateFile15 only\n"},
      {Path("broken"), 1, "", "qpk: " + Path("broken/UPDATE.INI") + ": [SETUP] GameTitle: missing "
                              "or empty: the updater stops at start-up without it\n"},
      {Path("broken.qpk"), 1, "", "qpk: " + Path("broken.qpk") + ": UPDATE.INI: [SETUP] GameTitle: "
                                  "missing or empty: the updater stops at start-up without it\n"},
      {Path("noscript"), 1, "", "qpk: " + Path("noscript") + ": no UPDATE.INI: the updater needs its "
                                "update script\n"},
      {Path("escaping"), 1, "", "qpk: " + Path("escaping/UPDATE.INI") + ": [UPDATE] UpdateFile02: the "
                                "target path \"..\\..\\windows\\bgm.dat\" is refused: it has a component "
                                "of only dots (such as \"..\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Result r = Run({"check", c.target});
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(c.err.empty() ? r.err.empty() : Contains(r.err, c.err)) << r.err;
  }
}

TEST_F(QpkUpdateTest, EmbedRefusesWhatItCannotUse) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("update.qpk")}).code, 0);
  WriteFile(Path("text.exe"), BytesOf("MZ, but no program at all; long enough for the headers of one......."));
  // The stub with its security directory set, as a signature leaves it.
  Bytes signedStub = ReadFile(Stub());
  ASSERT_GT(signedStub.size(), 0x200u);
  const uint32_t pe = signedStub[0x3C] | signedStub[0x3D] << 8;
  PutU32(signedStub, pe + 24 + 96 + 8 * 4, 0x1000);
  PutU32(signedStub, pe + 24 + 96 + 8 * 4 + 4, 0x100);
  WriteFile(Path("signed.exe"), signedStub);
  struct Case {
    std::string stub, package, where, problem;
  } cases[] = {
      {Path("text.exe"), Path("update.qpk"), Path("text.exe"), "cannot embed into it: not a PE image"},
      {Path("signed.exe"), Path("update.qpk"), Path("signed.exe"),
       "cannot embed into it: the image is signed: its signature would no longer match; embed "
       "into the unsigned program, then sign the result"},
      {Stub(), Path("in/bgm.dat"), Path("in/bgm.dat"), "not a QPK package"},
      // The stub's own package is sound but empty: no update to embed.
      {Stub(), Stub(), Stub(), "carries no update: its package has no entries"},
      {Stub(), Stub(), Path("out.exe"), "not written: there is no update to embed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    Result r = Run({"embed", c.stub, c.package, "-o", Path("out.exe")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + c.where + ": " + c.problem)) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.exe")));
  }
}

// A program whose package was damaged after qpk built it, as a broken download leaves
// it: every command that reads it finds the damage and names the entry; a program that
// merely has another checksum passes with a warning.
TEST_F(QpkUpdateTest, ADamagedProgramIsFoundAndTheEntryNamed) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("update.qpk")}).code, 0);
  ASSERT_EQ(Run({"build", Path("in"), "-o", Path("update.exe"), "--stub", Stub()}).code, 0);
  const Bytes program = ReadFile(Path("update.exe"));
  const Bytes package = ReadFile(Path("update.qpk"));
  const size_t at = size_t(std::search(program.begin(), program.end(), package.begin(), package.end()) - program.begin());
  ASSERT_LT(at, program.size()) << "the program carries the package's bytes as they are";
  // The package's entries: UPDATE.INI (compressed), bgm.dat (random: stored), sys.arc.
  Result listed = Run({"list", Path("update.qpk")});
  ASSERT_TRUE(Contains(listed.out, "bgm.dat         stored")) << listed.out;
  ASSERT_TRUE(Contains(listed.out, "sys.arc         compressed")) << listed.out;
  uint64_t field = 0;
  ASSERT_TRUE(PeChecksumOffset(program, &field));
  // The package resource's size, in its data entry of the resource tree.
  std::vector<PeResource> resources;
  std::string problem;
  ASSERT_TRUE(ReadPeResources(program, &resources, &problem)) << problem;
  const PeResource* carried = FindPeResource(resources, PeResourceKey::Name(u"UPDATE"), PeResourceKey::Id(102), 1041);
  ASSERT_NE(carried, nullptr);
  Bytes leaf(8);
  PutU32(leaf, 0, carried->dataRva);
  PutU32(leaf, 4, uint32_t(package.size()));
  const size_t sizeField = size_t(std::search(program.begin(), program.end(), leaf.begin(), leaf.end()) - program.begin()) + 4;
  ASSERT_LT(sizeField, program.size());

  Result sound = Run({"verify", Path("update.exe")});
  EXPECT_EQ(sound.code, 0) << sound.err;
  EXPECT_TRUE(Contains(sound.out, ", digest ok")) << sound.out;
  EXPECT_TRUE(sound.err.empty()) << sound.err;
  Result bare = Run({"verify", Stub()});
  EXPECT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out, Stub() + ": ok, but it carries no update: its package has no entries (an "
                     "updater as it is built, before qpk build or qpk embed gives it one)\n");

  const std::vector<uint64_t> offsets = DataOffsetsOf(package);
  const std::string exe = Path("update.exe");
  const std::string checksumWarning = "qpk: " + exe + ": warning: its PE checksum is 0x";
  struct Case {
    const char* label;
    std::function<void(Bytes&)> damage;
    int code;
    std::vector<std::string> said;  // all of these on err of verify and list
    std::vector<std::string> extracted;  // what extract writes
  } cases[] = {
      {"a byte of the stored entry", [&](Bytes& b) { b[at + offsets[1] + 700] ^= 0x40; }, 1,
       {checksumWarning, "qpk: " + exe + ": the package does not match its digest: it is damaged",
        "qpk: " + exe + ": entry 1 \"bgm.dat\": damaged: its data does not match the package's digest"},
       {"UPDATE.INI", "sys.arc"}},
      {"a byte of the compressed entry", [&](Bytes& b) { b[at + offsets[2] + 30] ^= 0x01; }, 1,
       {"qpk: " + exe + ": entry 2 \"sys.arc\": damaged: its data does not match the package's digest"},
       {"UPDATE.INI", "bgm.dat"}},
      {"a byte of the directory", [&](Bytes& b) { b[at + package.size() - 3] ^= 0x01; }, 1,
       {"qpk: " + exe + ": the directory: damaged: it does not match the package's digest"}, {}},
      {"the package cut short", [&](Bytes& b) { PutU32(b, sizeField, uint32_t(package.size() - 10)); }, 1,
       {"qpk: " + exe + ": its package is " + std::to_string(package.size() - 10) + " bytes, but its "
        "digest records " + std::to_string(package.size()) + ": the package is cut short",
        "qpk: " + exe + ": the directory: cut off"}, {}},
      {"only the checksum", [&](Bytes& b) { b[field] ^= 0x01; }, 0, {checksumWarning}, {"UPDATE.INI", "bgm.dat", "sys.arc"}},
      {"the checksum cleared", [&](Bytes& b) { std::memset(&b[field], 0, 4); }, 0, {}, {"UPDATE.INI", "bgm.dat", "sys.arc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes damaged = program;
    c.damage(damaged);
    fs::remove_all(Path("out"));
    WriteFile(exe, damaged);
    for (const char* command : {"verify", "list"}) {
      SCOPED_TRACE(command);
      Result r = Run({command, exe});
      EXPECT_EQ(r.code, c.code) << r.err;
      for (const std::string& said : c.said) EXPECT_TRUE(Contains(r.err, said)) << said << "\n" << r.err;
      if (c.said.empty()) {
        EXPECT_TRUE(r.err.empty()) << r.err;
      }
    }
    Result extracted = Run({"extract", exe, Path("out")});
    EXPECT_EQ(extracted.code, c.code) << extracted.err;
    std::vector<std::string> names;
    if (fs::exists(Path("out")))
      for (auto& e : fs::directory_iterator(Path("out"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.extracted) << "a damaged entry is not written";
    Result embedded = Run({"embed", Stub(), exe, "-o", Path("again.exe")});
    EXPECT_EQ(embedded.code, c.code) << embedded.err;
    EXPECT_EQ(Run({"check", exe}).code, c.code);
    fs::remove(Path("again.exe"));
  }
}

// A digest whose regions overlap (none that qpk writes) is not followed region by region:
// a crafted one could make qpk read the package a million times over.
TEST_F(QpkUpdateTest, ADigestWhoseRegionsOverlapIsNotFollowed) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"));
  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("update.qpk")}).code, 0);
  Bytes package = ReadFile(Path("update.qpk"));
  const uint32_t regions = 100000;
  Bytes record(28 + 12 * size_t(regions), 0);
  std::memcpy(record.data(), "QPKD", 4);
  record[4] = 1, record[6] = 28, record[8] = 12;
  PutU32(record, 16, uint32_t(package.size()));
  PutU32(record, 20, 0x12345678);  // no package's CRC: the check goes on to the regions
  PutU32(record, 24, regions);
  for (uint32_t i = 0; i < regions; ++i) PutU32(record, 28 + 12 * size_t(i) + 4, uint32_t(package.size()));
  std::memset(&record[12], 0, 4);
  const uint32_t crc = Crc32c(0, record.data(), record.size());
  PutU32(record, 12, crc);
  std::vector<PeResource> changes(2);
  changes[0].type = changes[1].type = PeResourceKey::Name(u"UPDATE");
  changes[0].name = PeResourceKey::Id(102);
  changes[1].name = PeResourceKey::Id(103);
  changes[0].language = changes[1].language = 1041;
  changes[0].data = package;
  changes[1].data = record;
  Bytes program;
  std::string error;
  ASSERT_TRUE(SetPeResources(ReadFile(Stub()), changes, &program, &error)) << error;
  WriteFile(Path("crafted.exe"), program);
  Result r = Run({"verify", Path("crafted.exe")});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Contains(r.err, "its digest's regions cover more than the package")) << r.err;
  EXPECT_EQ(Run({"extract", Path("crafted.exe"), Path("out")}).code, 1);
  EXPECT_FALSE(fs::exists(Path("out/bgm.dat")));
}

// ---------------------------------------------------------------------------------------
// Update scripts in other encodings, and the words of the script check

const std::string kJapaneseScript =
    "[SETUP]\r\nCompanyName=Example\r\nGameTitle=星の物語\r\nGameClass=Star\r\nGameDir=Star\r\n"
    "UpdaterVersion=1.01\r\n[UPDATE]\r\nUpdateFile00=bgm.dat\r\nUpdateFile01=u,データ\\sys.arc\r\n";

// A script in UTF-8 or UTF-16 makes the updater that its code page 932 form makes, byte for
// byte, and check says what it found; a code page 932 script is kept as it is.
TEST_F(QpkUpdateTest, AScriptInUtf8OrUtf16BuildsTheUpdaterOfItsCodePage932Form) {
  if (Stub().empty()) return;
  const std::string time = "--time=2026-05-01T12:00:00Z";
  struct Case {
    const char* folder;
    std::string script;
    const char* encoding;  // as check says it; null for code page 932
  } cases[] = {
      {"cp932", Sjis(kJapaneseScript), nullptr},
      {"utf8", kJapaneseScript, "UTF-8"},
      {"utf8mark", "\xEF\xBB\xBF" + kJapaneseScript, "UTF-8 with a byte order mark"},
      {"utf16le", "\xFF\xFE" + InEncoding(kJapaneseScript, "UTF-16LE"), "UTF-16 LE"},
      {"utf16be", "\xFE\xFF" + InEncoding(kJapaneseScript, "UTF-16BE"), "UTF-16 BE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = Path(c.folder);
    MakeUpdate(folder, c.script);
    const std::string note = c.encoding ? folder + "/UPDATE.INI: the update script is " +
                                              std::string(c.encoding) + "; it is stored as code page 932\n"
                                        : "";
    Result checked = Run({"check", folder});
    EXPECT_EQ(checked.code, 0) << checked.err;
    EXPECT_EQ(checked.out, note + folder + ": the update script is fine\n");
    // One file name for all: the version information names the program.
    fs::create_directories(Path(std::string(c.folder) + "-built"));
    const std::string program = Path(std::string(c.folder) + "-built/update.exe");
    Result built = Run({"build", folder, "-o", program, "--stub", Stub(), time});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.out.substr(0, note.size()), note);
    EXPECT_EQ(ReadFile(program), ReadFile(Path("cp932-built/update.exe")));
    ASSERT_EQ(Run({"extract", program, Path(std::string(c.folder) + "-out")}).code, 0);
    EXPECT_EQ(TextOf(ReadFile(Path(std::string(c.folder) + "-out/UPDATE.INI"))), Sjis(kJapaneseScript));
  }
}

TEST_F(QpkUpdateTest, AScriptThatCannotBeStoredFaithfullyIsRefused) {
  if (Stub().empty()) return;
  // The wave dash U+301C has no form of its own in code page 932.
  MakeUpdate(Path("in"), "[SETUP]\r\nCompanyName=Example\r\nGameTitle=星〜\r\n");
  const std::string refusal = "qpk: " + Path("in/UPDATE.INI") + ": line 3 (GameTitle): the character "
                              "\"〜\" (U+301C) has no form of its own in code page 932";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"pack", Path("in"), "-o", Path("x.qpk")},
        std::vector<std::string>{"build", Path("in"), "-o", Path("x.qpk"), "--stub", Stub()},
        std::vector<std::string>{"check", Path("in")}}) {
    SCOPED_TRACE(command[0]);
    Result r = Run(command);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, refusal)) << r.err;
    if (command[0] != "check") {
      EXPECT_TRUE(Contains(r.err, "qpk: " + Path("x.qpk") + ": not written: the update script cannot be "
                                  "read (above)")) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("x.qpk")));
  }

  // Without the check, a script that reads as no text is packed as it is, after a warning.
  const Bytes unread = BytesOf(Sjis("[SETUP]\r\nGameTitle=星\r\n") + "GameDir=\xFD\r\n");
  WriteFile(Path("in/UPDATE.INI"), unread);
  Result kept = Run({"pack", Path("in"), "-o", Path("kept.qpk"), "--no-check"});
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_TRUE(Contains(kept.err, "qpk: " + Path("in/UPDATE.INI") + ": warning: the file is neither UTF-8 "
                                 "nor code page 932 text")) << kept.err;
  EXPECT_TRUE(Contains(kept.err, "; it is packed as it is\n")) << kept.err;
  ASSERT_EQ(Run({"extract", Path("kept.qpk"), Path("out")}).code, 0);
  EXPECT_EQ(ReadFile(Path("out/UPDATE.INI")), unread);
}

// A package that a qpk made before scripts were converted: check and embed say why its
// updater would show garbled text.
TEST_F(QpkUpdateTest, APackageWhoseScriptIsUtf8IsRefused) {
  if (Stub().empty()) return;
  PackerEntry script{"UPDATE.INI", BytesOf(kJapaneseScript)};
  PackerEntry bgm{"bgm.dat", RandomBytes(100, 1)};
  PackerEntry sys{"sys.arc", RandomBytes(100, 2)};
  WriteFile(Path("old.qpk"), BuildPackage({script, bgm, sys}));
  const std::string said = "qpk: " + Path("old.qpk") + ": UPDATE.INI: the update script is UTF-8, but "
                           "the updater reads it as code page 932 and would show its Japanese garbled; "
                           "pack the update's folder again, and qpk stores it converted\n";
  Result checked = Run({"check", Path("old.qpk")});
  EXPECT_EQ(checked.code, 1);
  EXPECT_EQ(checked.err, said);
  Result embedded = Run({"embed", Stub(), Path("old.qpk"), "-o", Path("out.exe")});
  EXPECT_EQ(embedded.code, 1);
  EXPECT_TRUE(Contains(embedded.err, said)) << embedded.err;
  EXPECT_FALSE(fs::exists(Path("out.exe")));
}

// The output written into the folder is not packed: when the script names it, one error
// says so; otherwise a warning that it was skipped.
TEST_F(QpkUpdateTest, AnOutputThatTheScriptNamesIsOneClearError) {
  MakeUpdate(Path("in"));
  const Bytes bgm = ReadFile(Path("in/bgm.dat"));
  Result named = Run({"pack", Path("in"), "-o", Path("in/bgm.dat")});
  EXPECT_EQ(named.code, 1);
  EXPECT_EQ(named.err, "qpk: " + Path("in/UPDATE.INI") + ": [UPDATE] UpdateFile00: names \"bgm.dat\", the "
                       "file being written (the output), which is not packed into itself; write the "
                       "output outside the folder\n"
                       "qpk: " + Path("in/bgm.dat") + ": not written: the update script has errors (above)\n");
  EXPECT_EQ(ReadFile(Path("in/bgm.dat")), bgm);

  ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("in/update.qpk")}).code, 0);
  Result again = Run({"pack", Path("in"), "-o", Path("in/update.qpk")});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.err, "qpk: " + Path("in/update.qpk") + ": warning: skipped: it is the file being written\n");
}

// The updater as it is built, and an empty package file: what each command says.
TEST_F(QpkUpdateTest, ABareUpdaterCarriesNoUpdate) {
  if (Stub().empty()) return;
  const std::string bare = "carries no update: its package has no entries (an updater as it is built, "
                           "before qpk build or qpk embed gives it one)";
  Result listed = Run({"list", Stub()});
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out, Stub() + ": " + bare + "\n");
  Result extracted = Run({"extract", Stub(), Path("out")});
  EXPECT_EQ(extracted.code, 0);
  EXPECT_EQ(extracted.out, Stub() + ": " + bare + "; nothing extracted\n");
  EXPECT_FALSE(fs::exists(Path("out")));
  Result checked = Run({"check", Stub()});
  EXPECT_EQ(checked.code, 1);
  EXPECT_EQ(checked.err, "qpk: " + Stub() + ": " + bare + "\n");

  fs::create_directories(Path("empty"));
  ASSERT_EQ(Run({"pack", Path("empty"), "-o", Path("empty.qpk"), "--no-check"}).code, 0);
  EXPECT_EQ(Run({"list", Path("empty.qpk")}).out,
            Path("empty.qpk") + ": carries no update: the package has no entries\n");
  EXPECT_EQ(Run({"verify", Path("empty.qpk")}).out,
            Path("empty.qpk") + ": ok, but it carries no update: the package has no entries\n");
}

// ---------------------------------------------------------------------------------------
// Delta entries: packages built against earlier releases

const char kDeltaScript[] =
    "[SETUP]\r\nCompanyName=Example\r\nGameTitle=Example Game\r\nGameClass=ExampleClass\r\n"
    "GameDir=ExampleGame\r\n[UPDATE]\r\nUpdateFile00=bgm.dat\r\nUpdateFile01=u,data\\sys.arc\r\n"
    "UpdateFile02=d,save.dat\r\n";

uint64_t Crc(const Bytes& bytes) { return DeltaDigest(0, bytes.data(), bytes.size()); }

// The commands that make `result` from `source` as the simplest diff finds them: the
// beginning and the end they share copied, the rest added.
Bytes SimplePatch(const Bytes& source, const Bytes& result) {
  return SimplePatchCommands(source.data(), source.size(), result.data(), result.size());
}

struct HandPatch {
  std::string label;
  Bytes source;
  Bytes commands;  // empty: SimplePatch
};

// A delta entry's data for `target`, the new file `result`, with a patch from each source.
Bytes DeltaData(const std::string& target, const Bytes& result, const std::vector<HandPatch>& sources,
                uint64_t resultDigest = 0) {
  std::vector<DeltaPatchInput> patches;
  for (const HandPatch& source : sources) {
    DeltaPatchInput patch;
    patch.sourceSize = source.source.size();
    patch.sourceDigest = Crc(source.source);
    patch.label = source.label;
    patch.commands = source.commands.empty() ? SimplePatch(source.source, result) : source.commands;
    patches.push_back(std::move(patch));
  }
  Bytes entry;
  std::string error;
  EXPECT_TRUE(MakeDeltaEntry(target, result.size(), resultDigest ? resultDigest : Crc(result), patches,
                             LzParse::Lazy, &entry, &error))
      << error;
  return entry;
}

constexpr uint64_t kDeltaTime = 0x01DA000000000000ull;

PackerEntry DeltaEntryOf(const std::string& name, Bytes data) {
  PackerEntry entry{name, std::move(data), kDeltaTime};
  entry.storage = PackerEntry::Storage::Delta;
  return entry;
}

// Release 1.0 as installed (the folder "1.0"), the new release's files, and a package
// laid out as a build against 1.0 lays it out: bgm.dat whole and patched (~D0000),
// data\sys.arc only patched (its delta entry under its own name), the kept data file
// save.dat whole with a delta entry of no patch (~D0001).
class QpkDeltaTest : public QpkUpdateTest {
 protected:
  void SetUp() override {
    QpkUpdateTest::SetUp();
    oldBgm_ = RandomBytes(20000, 21);
    bgm_ = oldBgm_;
    for (size_t i = 5000; i < 5100; ++i) bgm_[i] ^= 0x5A;
    oldSys_ = TextLikeBytes(30000, 22);
    sys_ = oldSys_;
    const Bytes inserted = TextLikeBytes(700, 23);
    sys_.insert(sys_.begin() + 12000, inserted.begin(), inserted.end());
    save_ = BytesOf("the player's own save");
    WriteFile(Path("1.0/bgm.dat"), oldBgm_);
    WriteFile(Path("1.0/data/sys.arc"), oldSys_);
    WriteFile(Path("1.0/save.dat"), BytesOf("a save of release 1.0"));
  }

  std::vector<PackerEntry> HandEntries() {
    return {{"UPDATE.INI", BytesOf(kDeltaScript), kDeltaTime},
            {"bgm.dat", bgm_, kDeltaTime},
            {"save.dat", save_, kDeltaTime},
            DeltaEntryOf("~D0000", DeltaData("bgm.dat", bgm_, {{"1.0", oldBgm_, {}}})),
            DeltaEntryOf("sys.arc", DeltaData("sys.arc", sys_, {{"1.0", oldSys_, {}}})),
            DeltaEntryOf("~D0001", DeltaData("save.dat", save_, {}))};
  }
  std::string HandPackage(const std::vector<PackerEntry>& entries) {
    WriteFile(Path("hand.qpk"), BuildPackage(entries));
    return Path("hand.qpk");
  }
  std::string HandPackage() { return HandPackage(HandEntries()); }

  Bytes oldBgm_, bgm_, oldSys_, sys_, save_;
};

TEST_F(QpkDeltaTest, ListShowsWhatEachDeltaEntryStandsFor) {
  std::vector<PackerEntry> entries = HandEntries();
  entries[3] = DeltaEntryOf("~D0000", DeltaData("bgm.dat", bgm_, {{"1.0", oldBgm_, {}}, {"0.9", RandomBytes(900, 24), {}}}));
  const Result listed = Run({"list", HandPackage(entries)});
  ASSERT_EQ(listed.code, 0) << listed.err;
  DeltaView view;
  ASSERT_EQ(ReadDeltaEntry(entries[3].data.data(), uint32_t(entries[3].data.size()), &view), DeltaFault::None);
  // Each patch's size is its stream's and its stored bytes', which are named apart.
  const auto shown = [&](uint32_t k) {
    const DeltaPatchView patch = DeltaPatchAt(view, k);
    std::string text = std::to_string(uint64_t(patch.StreamLength) + patch.StoredLength) + " bytes";
    if (patch.StoredLength != 0) text += " (" + std::to_string(patch.StoredLength) + " of them stored)";
    return text;
  };
  const std::string first = shown(0);
  const std::string second = shown(1);
  const std::string size = std::to_string(entries[3].data.size());
  const std::string expected =
      "~D0000          delta       " + std::string(10 - size.size(), ' ') + size + "  " +
      std::string(10 - size.size(), ' ') + size + "  " + qpk::FormatFileTime(kDeltaTime) + "\n"
      "  for bgm.dat: 20000 bytes, 2 patches\n"
      "    from 1.0: 20000 bytes, a patch of " + first + "\n"
      "    from 0.9: 900 bytes, a patch of " + second + "\n";
  EXPECT_TRUE(Contains(listed.out, expected)) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "  for sys.arc: 30700 bytes, 1 patch\n    from 1.0: 30000 bytes")) << listed.out;
  EXPECT_TRUE(Contains(listed.out, "  for save.dat: 21 bytes, 0 patches\n")) << listed.out;
}

// Without the base, verify holds each delta entry to its format and decodes each patch's
// commands (on a source of zeros: only a digest that differs is expected of that).
TEST_F(QpkDeltaTest, VerifyChecksEveryPatchWithoutItsBase) {
  const Result sound = Run({"verify", HandPackage()});
  EXPECT_EQ(sound.code, 0) << sound.err;
  EXPECT_EQ(sound.out, Path("hand.qpk") + ": ok: 6 entries (1 compressed, 2 stored, 3 of patches: 2 patches), "
                                          "directory compressed\n");

  PatchCommandWriter outside;
  outside.Copy(10, oldSys_.size());
  PatchCommandWriter tooLong;
  tooLong.Add(sys_.data(), sys_.size());
  tooLong.Add(sys_.data(), 1);
  Bytes cutStream = DeltaData("sys.arc", sys_, {{"1.0", oldSys_, {}}});
  PutU32(cutStream, DeltaHeaderBytes + 20, uint32_t(cutStream.size() - DeltaHeaderBytes - DeltaRecordBytes) / 2);
  Bytes badMagic = DeltaData("sys.arc", sys_, {{"1.0", oldSys_, {}}});
  badMagic[0] = 'X';
  struct Case {
    const char* name;
    Bytes data;
    std::string problem;
  } cases[] = {
      {"not a delta entry", badMagic, "the delta entry does not begin with \"QPD@\""},
      {"a stream cut short", cutStream, "patch 0 (from 1.0): the patch's stream is damaged"},
      {"a copy beyond the source", DeltaData("sys.arc", sys_, {{"1.0", oldSys_, outside.Finish()}}),
       "patch 0 (from 1.0): a patch command is cut off or copies from outside the old file"},
      {"more than the new file", DeltaData("sys.arc", sys_, {{"1.0", oldSys_, tooLong.Finish()}}),
       "patch 0 (from 1.0): the patch makes more bytes than the new file has"},
      {"nothing to make the file from", DeltaData("sys.arc", sys_, {}),
       "it carries no patch, and the package has no whole entry for sys.arc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PackerEntry> entries = HandEntries();
    entries[4].data = c.data;
    const Result r = Run({"verify", HandPackage(entries)});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + Path("hand.qpk") + ": entry 4 \"sys.arc\" (data at offset ")) << r.err;
    EXPECT_TRUE(Contains(r.err, c.problem)) << r.err;
    EXPECT_TRUE(Contains(r.err, "1 problem found")) << r.err;
  }
}

// With the base, verify rebuilds every patched file from it and holds it to the new
// file's digest; what the package cannot update there is named by the base's file.
TEST_F(QpkDeltaTest, VerifyWithTheBaseRebuildsEveryPatchedFile) {
  const std::string package = HandPackage();
  const Result sound = Run({"verify", package, "--base", Path("1.0")});
  EXPECT_EQ(sound.code, 0) << sound.err;
  EXPECT_TRUE(Contains(sound.out, "ok: 6 entries") && Contains(sound.out, ", 2 files rebuilt from the bases\n"))
      << sound.out;

  const std::string sysOf = "/data/sys.arc: ";
  struct Case {
    const char* name;
    std::function<void(const std::string& base)> change;
    int code;
    std::string where, message;
  } cases[] = {
      {"another release's sys.arc", [&](const std::string& base) { WriteFile(base + "/data/sys.arc", TextLikeBytes(30000, 99)); },
       1, "data/sys.arc", "no patch of sys.arc starts from this file, and the package carries sys.arc only as patches"},
      {"no sys.arc", [&](const std::string& base) { fs::remove(base + "/data/sys.arc"); }, 1, "data/sys.arc",
       "missing: the package carries sys.arc only as patches, so an installation of this release cannot be updated"},
      {"a folder in its place", [&](const std::string& base) {
         fs::remove(base + "/data/sys.arc");
         fs::create_directories(base + "/data/sys.arc");
       }, 1, "data/sys.arc", "not a file, so no release's sys.arc"},
      {"another release's bgm.dat", [&](const std::string& base) { WriteFile(base + "/bgm.dat", RandomBytes(20000, 98)); },
       0, "bgm.dat", "warning: no patch of bgm.dat starts from this file; the updater writes the whole file"},
      {"sys.arc already new", [&](const std::string& base) { WriteFile(base + "/data/sys.arc", sys_); }, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = Path(std::string("base-") + c.name);
    fs::copy(Path("1.0"), base, fs::copy_options::recursive);
    c.change(base);
    const Result r = Run({"verify", package, "--base", base});
    EXPECT_EQ(r.code, c.code) << r.err;
    if (!c.where.empty()) {
      EXPECT_TRUE(Contains(r.err, "qpk: " + base + "/" + c.where + ": " + c.message)) << r.err;
    }
    if (c.code == 0) {
      EXPECT_TRUE(Contains(r.out, c.where.empty() ? ", 1 file rebuilt" : ", 1 warning")) << r.out;
    }
  }

  // A patch that starts from the base's file but does not make the new file.
  std::vector<PackerEntry> entries = HandEntries();
  entries[4].data = DeltaData("sys.arc", sys_, {{"1.0", oldSys_, {}}}, Crc(sys_) ^ 1);
  const Result wrong = Run({"verify", HandPackage(entries), "--base", Path("1.0")});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_TRUE(Contains(wrong.err, "qpk: " + Path("1.0/data/sys.arc") + ": the patch from 1.0 does not rebuild sys.arc: "
                                  "the patched file's digest differs from the new file's"))
      << wrong.err;

  WriteFile(Path("not-a-folder"), BytesOf("x"));
  const Result notFolder = Run({"verify", package, "--base", Path("not-a-folder")});
  EXPECT_EQ(notFolder.code, 1);
  EXPECT_TRUE(Contains(notFolder.err, "qpk: " + Path("not-a-folder") + ": not a folder")) << notFolder.err;
}

TEST_F(QpkDeltaTest, ExtractRebuildsAFileCarriedOnlyAsPatchesFromTheBase) {
  const std::string package = HandPackage();
  const Result rebuilt = Run({"extract", package, Path("out"), "--base", Path("1.0")});
  ASSERT_EQ(rebuilt.code, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.out, "extracted 4 of 4 files into " + Path("out") + " (1 rebuilt from the bases)\n");
  std::set<std::string> present;
  for (auto& entry : fs::directory_iterator(Path("out"))) present.insert(entry.path().filename().string());
  EXPECT_EQ(present, (std::set<std::string>{"UPDATE.INI", "bgm.dat", "save.dat", "sys.arc"}));
  EXPECT_EQ(ReadFile(Path("out/sys.arc")), sys_);
  EXPECT_EQ(ReadFile(Path("out/bgm.dat")), bgm_);
  EXPECT_EQ(ReadFile(Path("out/save.dat")), save_);
  EXPECT_EQ(TimeOf(Path("out/sys.arc")).tv_sec, TimeOf(Path("out/bgm.dat")).tv_sec) << "the delta entry's time";

  // A base that already holds the new file gives it as it is; the first base with a
  // file a patch starts from is taken.
  WriteFile(Path("new/data/sys.arc"), sys_);
  WriteFile(Path("other/data/sys.arc"), BytesOf("no release of ours"));
  const Result already = Run({"extract", package, Path("out2"), "--base", Path("other"), "--base", Path("new")});
  ASSERT_EQ(already.code, 0) << already.err;
  EXPECT_EQ(ReadFile(Path("out2/sys.arc")), sys_);

  // Without a base, or with one that has no file a patch starts from, that file is an
  // error by its name, and the others come out.
  struct Case {
    std::vector<std::string> bases;
    std::string message;
  } cases[] = {
      {{}, "not extracted: the package carries sys.arc only as patches; give the earlier release it is patched from "
           "with --base"},
      {{Path("other")}, "not extracted: the package carries sys.arc only as patches, and no patch starts from " +
                            Path("other/data/sys.arc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fs::remove_all(Path("out3"));
    std::vector<std::string> args = {"extract", package, Path("out3")};
    for (const std::string& base : c.bases) args.insert(args.end(), {"--base", base});
    const Result r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Contains(r.err, "qpk: " + package + ": entry 4 \"sys.arc\": " + c.message)) << r.err;
    EXPECT_EQ(r.out, "extracted 3 of 4 files into " + Path("out3") + "\n");
    EXPECT_FALSE(fs::exists(Path("out3/sys.arc")));
    EXPECT_EQ(ReadFile(Path("out3/bgm.dat")), bgm_);
  }
}

// The check and embed take a file whose whole entry is left out as the package's: its
// delta entry stands for it.
TEST_F(QpkDeltaTest, CheckFindsTheFilesThatDeltaEntriesStandFor) {
  const Result checked = Run({"check", HandPackage()});
  EXPECT_EQ(checked.code, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
}

// A package with delta entries goes only into an updater that says it reads them.
TEST_F(QpkDeltaTest, BuildAndEmbedRefuseAnUpdaterThatReadsNoDeltaEntries) {
  if (Stub().empty()) return;
  const std::string package = HandPackage();
  const Bytes stub = ReadFile(Stub());
  std::vector<PeResource> resources;
  std::string error;
  ASSERT_TRUE(ReadPeResources(stub, &resources, &error)) << error;
  const PeResourceKey rcData = PeResourceKey::Id(10);
  const PeResourceKey features = PeResourceKey::Id(UPDATER_FEATURES_ID);
  const PeResource* carried = FindPeResource(resources, rcData, features, 1041);
  ASSERT_NE(carried, nullptr) << "the updater says what it reads";
  EXPECT_EQ(carried->data, (Bytes{'Q', 'P', 'K', 'F', 1, 0, 0, 0}));

  const auto stubWith = [&](const std::string& name, const std::optional<Bytes>& data) {
    std::vector<PeResource> changed;
    for (const PeResource& r : resources) {
      if (!(r.type == rcData && r.name == features)) changed.push_back(r);
    }
    if (data) changed.push_back({rcData, features, 1041, 0, 0, *data});
    Bytes image;
    std::string problem;
    EXPECT_TRUE(WritePeResources(stub, changed, &image, &problem)) << problem;
    WriteFile(Path(name), image);
    return Path(name);
  };
  struct Case {
    const char* name;
    std::optional<Bytes> features;
  } cases[] = {
      {"without the resource", std::nullopt},
      {"with the bit clear", Bytes{'Q', 'P', 'K', 'F', 0, 0, 0, 0}},
      {"with other bits only", Bytes{'Q', 'P', 'K', 'F', 0xFE, 0xFF, 0xFF, 0xFF}},
      {"cut short", Bytes{'Q', 'P', 'K', 'F', 1}},
      {"of another word", Bytes{'Q', 'P', 'K', 'G', 1, 0, 0, 0}},
  };
  MakeUpdate(Path("plain"));
  ASSERT_EQ(Run({"pack", Path("plain"), "-o", Path("plain.qpk")}).code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = stubWith(std::string("old-") + c.name + ".exe", c.features);
    const Result embedded = Run({"embed", old, package, "-o", Path("out.exe")});
    EXPECT_EQ(embedded.code, 1);
    EXPECT_TRUE(Contains(embedded.err, "qpk: " + old + ": cannot embed into it: the package carries patches (delta "
                                       "entries), and this updater does not say that it reads them"))
        << embedded.err;
    EXPECT_FALSE(fs::exists(Path("out.exe")));
    // A package without them goes into it as before.
    const Result plain = Run({"embed", old, Path("plain.qpk"), "-o", Path("plain.exe")});
    EXPECT_EQ(plain.code, 0) << plain.err;
  }
  WriteFile(Path("new/UPDATE.INI"), BytesOf(kDeltaScript));
  WriteFile(Path("new/bgm.dat"), bgm_);
  WriteFile(Path("new/sys.arc"), sys_);
  WriteFile(Path("new/save.dat"), save_);
  const std::string old = stubWith("old.exe", std::nullopt);
  const Result built = Run({"build", Path("new"), "-o", Path("out.exe"), "--stub", old, "--base", Path("1.0")});
  EXPECT_EQ(built.code, 1);
  EXPECT_TRUE(Contains(built.err, "qpk: " + old + ": cannot embed into it: the package carries patches")) << built.err;
  EXPECT_FALSE(fs::exists(Path("out.exe")));
  EXPECT_EQ(Run({"build", Path("new"), "-o", Path("out.exe"), "--stub", old}).code, 0);
  const Result embedded = Run({"embed", Stub(), package, "-o", Path("update.exe")});
  ASSERT_EQ(embedded.code, 0) << embedded.err;
  const Result verified = Run({"verify", Path("update.exe"), "--base", Path("1.0")});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_TRUE(Contains(verified.out, "digest ok, 2 files rebuilt from the bases")) << verified.out;
}

// What list shows of a package's layout, one item per entry: its name and "whole" or
// "delta", then for a delta entry the file it stands for and each patch's base.
std::vector<std::string> ListedLayout(const std::string& listing) {
  std::istringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the header line
  std::vector<std::string> layout;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (line.rfind("    from ", 0) == 0) {
      layout.back() += " <" + second.substr(0, second.size() - 1);
    } else if (line.rfind("  for ", 0) == 0) {
      layout.back() += " for " + second.substr(0, second.size() - 1);
    } else {
      layout.push_back(first + (second == "delta" ? " delta" : " whole"));
    }
  }
  return layout;
}

// pack and build against earlier releases: which whole entries stay, which delta entries
// come after them, named how, with patches from which bases; every package holds to
// verify with each of its bases and gives the new files back.
TEST_F(QpkDeltaTest, ABuildAgainstEarlierReleasesLaysOutItsPackage) {
  WriteFile(Path("new/UPDATE.INI"), BytesOf(kDeltaScript));
  WriteFile(Path("new/bgm.dat"), bgm_);
  WriteFile(Path("new/sys.arc"), sys_);
  WriteFile(Path("new/save.dat"), save_);
  // 0.9: another bgm.dat, no sys.arc. 1.1: bgm.dat already new. 1.0b: 1.0 again.
  // other: a sys.arc no patch makes smaller than the whole file.
  WriteFile(Path("0.9/bgm.dat"), [&] {
    Bytes old = oldBgm_;
    for (size_t i = 15000; i < 15050; ++i) old[i] ^= 0x33;
    return old;
  }());
  WriteFile(Path("1.1/bgm.dat"), bgm_);
  WriteFile(Path("1.1/data/sys.arc"), oldSys_);
  fs::copy(Path("1.0"), Path("1.0b"), fs::copy_options::recursive);
  WriteFile(Path("other/bgm.dat"), oldBgm_);
  WriteFile(Path("other/data/sys.arc"), RandomBytes(30000, 31));
  const std::string keptToo = std::string(kDeltaScript) + "UpdateFile03=d,sys.arc\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> bases;
    std::vector<std::string> options;
    std::vector<std::string> layout;
    std::string script = kDeltaScript;
  } cases[] = {
      {"every base patches every file", {"1.0"}, {},
       {"UPDATE.INI whole", "save.dat whole", "bgm.dat delta for bgm.dat <1.0", "~D0000 delta for save.dat",
        "sys.arc delta for sys.arc <1.0"}},
      {"--full keeps the whole files", {"1.0"}, {"--full"},
       {"UPDATE.INI whole", "bgm.dat whole", "save.dat whole", "sys.arc whole", "~D0000 delta for bgm.dat <1.0",
        "~D0001 delta for save.dat", "~D0002 delta for sys.arc <1.0"}},
      {"a base that lacks a file keeps it whole", {"1.0", "0.9"}, {},
       {"UPDATE.INI whole", "save.dat whole", "sys.arc whole", "bgm.dat delta for bgm.dat <1.0 <0.9",
        "~D0000 delta for save.dat", "~D0001 delta for sys.arc <1.0"}},
      {"a file already new gets no patch", {"1.0", "1.1"}, {},
       {"UPDATE.INI whole", "save.dat whole", "bgm.dat delta for bgm.dat <1.0", "~D0000 delta for save.dat",
        "sys.arc delta for sys.arc <1.0"}},
      {"one patch for the same file in two bases", {"1.0", "1.0b"}, {},
       {"UPDATE.INI whole", "save.dat whole", "bgm.dat delta for bgm.dat <1.0", "~D0000 delta for save.dat",
        "sys.arc delta for sys.arc <1.0"}},
      {"only a base that can be patched is, and the whole stays for the other", {"1.0", "other"}, {},
       {"UPDATE.INI whole", "save.dat whole", "sys.arc whole", "bgm.dat delta for bgm.dat <1.0",
        "~D0000 delta for save.dat", "~D0001 delta for sys.arc <1.0"}},
      {"only the bases given", {"1.1"}, {"--store"},
       {"UPDATE.INI whole", "bgm.dat whole", "save.dat whole", "~D0000 delta for bgm.dat",
        "~D0001 delta for save.dat", "sys.arc delta for sys.arc <1.1"}},
      {"a file a d line also writes stays whole", {"1.0"}, {},
       {"UPDATE.INI whole", "save.dat whole", "sys.arc whole", "bgm.dat delta for bgm.dat <1.0",
        "~D0000 delta for save.dat", "~D0001 delta for sys.arc <1.0"},
       keptToo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("new/UPDATE.INI"), BytesOf(c.script));
    const std::string package = Path(std::string(c.name) + ".qpk");
    std::vector<std::string> args = {"pack", Path("new"), "-o", package};
    std::vector<std::string> bases;
    for (const std::string& base : c.bases) {
      args.insert(args.end(), {"--base", Path(base)});
      bases.insert(bases.end(), {"--base", Path(base)});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result packed = Run(args);
    ASSERT_EQ(packed.code, 0) << packed.err;
    const Result listed = Run({"list", package});
    EXPECT_EQ(ListedLayout(listed.out), c.layout) << listed.out;
    for (const std::string& base : c.bases) {
      const Result verified = Run({"verify", package, "--base", Path(base)});
      EXPECT_EQ(verified.code, 0) << base << "\n" << verified.err;
      const std::string out = Path("out-" + base);
      fs::remove_all(out);
      const Result extracted = Run({"extract", package, out, "--base", Path(base)});
      ASSERT_EQ(extracted.code, 0) << base << "\n" << extracted.err;
      EXPECT_EQ(ReadFile(out + "/bgm.dat"), bgm_) << base;
      EXPECT_EQ(ReadFile(out + "/sys.arc"), sys_) << base;
      EXPECT_EQ(ReadFile(out + "/save.dat"), save_) << base;
      EXPECT_EQ(ReadFile(out + "/UPDATE.INI"), BytesOf(c.script)) << base;
    }
  }
}

// A target path in code page 932 names the base's file by its text: 表 ends in the byte
// 0x5C, which is no separator there.
TEST_F(QpkDeltaTest, ATargetPathInCodePage932NamesTheBasesFile) {
  const std::string script = "[SETUP]\r\nCompanyName=Example\r\nGameTitle=Example Game\r\nGameClass=ExampleClass\r\n"
                             "GameDir=ExampleGame\r\n[UPDATE]\r\nUpdateFile00=u,データ表\\表.arc\r\n";
  WriteFile(Path("new/UPDATE.INI"), BytesOf(script));  // UTF-8: stored as code page 932
  WriteFile(Path("new/表.arc"), sys_);
  WriteFile(Path("old/データ表/表.arc"), oldSys_);
  const Result packed = Run({"pack", Path("new"), "-o", Path("update.qpk"), "--base", Path("old")});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_TRUE(Contains(packed.out, "  表.arc from " + Path("old") + ": a patch of ")) << packed.out;
  EXPECT_EQ(ListedLayout(Run({"list", Path("update.qpk")}).out),
            (std::vector<std::string>{"UPDATE.INI whole", "表.arc delta for 表.arc <old"}));
  const Result verified = Run({"verify", Path("update.qpk"), "--base", Path("old")});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_TRUE(Contains(verified.out, ", 1 file rebuilt from the bases")) << verified.out;
  ASSERT_EQ(Run({"extract", Path("update.qpk"), Path("out"), "--base", Path("old")}).code, 0);
  EXPECT_EQ(ReadFile(Path("out/表.arc")), sys_);
}

// Names are unique within the package: a folder's own file named like a delta entry
// pushes the numbers on.
TEST_F(QpkDeltaTest, DeltaEntriesTakeTheLowestNumberNoOtherEntryHas) {
  WriteFile(Path("new/UPDATE.INI"), BytesOf(kDeltaScript));
  WriteFile(Path("new/bgm.dat"), bgm_);
  WriteFile(Path("new/sys.arc"), sys_);
  WriteFile(Path("new/save.dat"), save_);
  WriteFile(Path("new/~d0000"), BytesOf("a file of the folder"));
  WriteFile(Path("new/~D0002"), BytesOf("another"));
  const Result packed = Run({"pack", Path("new"), "-o", Path("full.qpk"), "--base", Path("1.0"), "--full"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(ListedLayout(Run({"list", Path("full.qpk")}).out),
            (std::vector<std::string>{"UPDATE.INI whole", "bgm.dat whole", "save.dat whole", "sys.arc whole",
                                      "~D0002 whole", "~d0000 whole", "~D0001 delta for bgm.dat <1.0",
                                      "~D0003 delta for save.dat", "~D0004 delta for sys.arc <1.0"}));
}

// The summary names each patch: the file, the base, the patch's size and the whole file's;
// build says the same, and its updater carries the package pack made.
TEST_F(QpkDeltaTest, TheSummaryNamesEachPatch) {
  if (Stub().empty()) return;
  WriteFile(Path("new/UPDATE.INI"), BytesOf(kDeltaScript));
  WriteFile(Path("new/bgm.dat"), bgm_);
  WriteFile(Path("new/sys.arc"), sys_);
  WriteFile(Path("new/save.dat"), save_);
  Bytes older = oldSys_;
  older.erase(older.begin() + 100, older.begin() + 400);
  WriteFile(Path("0.9/data/sys.arc"), older);
  const std::vector<std::string> bases = {"--base", Path("1.0"), "--base", Path("0.9"), "--time=@1700000000"};
  std::vector<std::string> pack = {"pack", Path("new"), "-o", Path("update.qpk")};
  pack.insert(pack.end(), bases.begin(), bases.end());
  const Result packed = Run(pack);
  ASSERT_EQ(packed.code, 0) << packed.err;
  const Bytes image = ReadFile(Path("update.qpk"));
  PackageHeader header;
  ASSERT_EQ(CheckPackageHeader(image.data(), uint32_t(image.size()), &header).fault, PackageFault::None);
  std::vector<PackageEntry> directory(header.EntryCount);
  ASSERT_EQ(LoadPackageDirectory(image.data(), uint32_t(image.size()), header, directory.data()).fault,
            PackageFault::None);
  const std::vector<uint64_t> offsets = DataOffsetsOf(image);
  // The patch sizes the summary must give (stream and stored bytes), as the delta entries hold them.
  std::vector<std::string> streams;
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    if (!IsDeltaEntry(directory[i])) continue;
    DeltaView view;
    ASSERT_EQ(ReadDeltaEntry(image.data() + offsets[i], directory[i].StoredSize, &view), DeltaFault::None);
    for (uint32_t k = 0; k < view.PatchCount; ++k) {
      const DeltaPatchView patch = DeltaPatchAt(view, k);
      streams.push_back(std::to_string(uint64_t(patch.StreamLength) + patch.StoredLength));
    }
  }
  ASSERT_EQ(streams.size(), 3u);
  const std::string lines =
      ", 3 patches\n"
      "  bgm.dat from " + Path("1.0") + ": a patch of " + streams[0] + " bytes (the whole file: 20000 bytes, kept)\n"
      "  sys.arc from " + Path("1.0") + ": a patch of " + streams[1] + " bytes (the whole file: 30700 bytes, left out)\n"
      "  sys.arc from " + Path("0.9") + ": a patch of " + streams[2] + " bytes (the whole file: 30700 bytes, left out)\n";
  EXPECT_EQ(packed.out, "packed 4 files into " + Path("update.qpk") + " (" + std::to_string(image.size()) + " bytes)" +
                            lines);

  std::vector<std::string> build = {"build", Path("new"), "-o", Path("update.exe"), "--stub", Stub()};
  build.insert(build.end(), bases.begin(), bases.end());
  const Result built = Run(build);
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_TRUE(Contains(built.out, " and 4 files (a package of " + std::to_string(image.size()) + " bytes)" + lines))
      << built.out;
  EXPECT_EQ(Run({"list", Path("update.exe")}).out, Run({"list", Path("update.qpk")}).out);
  const Result quiet = Run({"pack", Path("new"), "-o", Path("quiet.qpk"), "--base", Path("1.0"), "-q"});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.out, "");
}

// Without --base a package is what the package writer makes of the folder's files, as
// before there were patches; --base gives it delta entries beside them.
TEST_F(QpkDeltaTest, WithoutABaseThePackageIsUnchanged) {
  WriteFile(Path("new/UPDATE.INI"), BytesOf(kDeltaScript));
  WriteFile(Path("new/bgm.dat"), bgm_);
  WriteFile(Path("new/sys.arc"), sys_);
  WriteFile(Path("new/save.dat"), save_);
  ASSERT_EQ(Run({"pack", Path("new"), "-o", Path("plain.qpk"), "--time=@1700000000"}).code, 0);
  const uint64_t time = FileTimeFromUnix(1700000000, 0);
  EXPECT_EQ(ReadFile(Path("plain.qpk")), BuildPackage({{"UPDATE.INI", BytesOf(kDeltaScript), time},
                                                      {"bgm.dat", bgm_, time},
                                                      {"save.dat", save_, time},
                                                      {"sys.arc", sys_, time}}));
  ASSERT_EQ(Run({"pack", Path("new"), "-o", Path("delta.qpk"), "--time=@1700000000", "--base", Path("1.0"),
                 "--full"}).code, 0);
  const Bytes plain = ReadFile(Path("plain.qpk")), delta = ReadFile(Path("delta.qpk"));
  EXPECT_EQ(DataOffsetsOf(delta).size(), 7u);
  const size_t wholeEnd = DirectoryOffsetOf(plain);
  ASSERT_LT(wholeEnd, delta.size());
  EXPECT_TRUE(std::equal(plain.begin() + 16, plain.begin() + std::ptrdiff_t(wholeEnd), delta.begin() + 16))
      << "the whole entries come first, as they were";
}

TEST_F(QpkDeltaTest, BasesThatCannotBeUsedAreNamed) {
  if (Stub().empty()) return;
  WriteFile(Path("new/UPDATE.INI"), BytesOf(kDeltaScript));
  WriteFile(Path("new/bgm.dat"), bgm_);
  WriteFile(Path("new/sys.arc"), sys_);
  WriteFile(Path("new/save.dat"), save_);
  WriteFile(Path("a-file"), BytesOf("not a folder"));
  fs::create_directories(Path("folder-for-file/bgm.dat"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"--base", Path("a-file")}, 1, "qpk: " + Path("a-file") + ": not a folder"},
      {{"--base", Path("nowhere")}, 1, "qpk: " + Path("nowhere") + ": no such folder"},
      {{"--base", Path("folder-for-file")}, 1, "qpk: " + Path("folder-for-file/bgm.dat") + ": not a file"},
      {{"--full"}, 2, "--full keeps the whole files beside the patches, so it needs --base"},
      {{"--base="}, 2, "--base needs a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (const char* command : {"pack", "build"}) {
      std::vector<std::string> args = {command, Path("new"), "-o", Path("out.exe"), "--stub", Stub()};
      if (std::string(command) == "pack") args = {command, Path("new"), "-o", Path("out.exe")};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const Result r = Run(args);
      EXPECT_EQ(r.code, c.code) << command;
      EXPECT_TRUE(Contains(r.err, c.message)) << command << "\n" << r.err;
      EXPECT_FALSE(fs::exists(Path("out.exe"))) << command;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Help, options, progress

TEST_F(QpkTest, HelpAndVersion) {
  Result overview = Run({"--help"});
  EXPECT_EQ(overview.code, 0);
  for (const char* command : {"build", "pack", "embed", "check", "list", "extract", "verify"}) {
    EXPECT_TRUE(Contains(overview.out, std::string("\n  ") + command + " ")) << command;
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command},
          std::vector<std::string>{command, "-h"}}) {
      Result help = Run(asked);
      EXPECT_EQ(help.code, 0);
      EXPECT_EQ(help.out.rfind(std::string("usage: qpk ") + command + " ", 0), 0u) << help.out;
    }
  }
  EXPECT_EQ(Run({"--version"}).out, "qpk 1.0.0\n");
}

// Each command takes exactly the options its help describes: what the help names and
// what the parser accepts come from one table, and must not drift apart.
TEST_F(QpkTest, EachCommandTakesTheOptionsItsHelpNames) {
  const std::vector<std::string> known = {"--output", "--stub",  "--time",     "--names",
                                          "--store",  "--fast",  "--no-check", "--quiet",
                                          "--icon",   "--company", "--product", "--description",
                                          "--file-version", "--copyright", "--threads", "--base", "--full"};
  for (const char* command : {"build", "pack", "embed", "check", "list", "extract", "verify"}) {
    SCOPED_TRACE(command);
    const std::string help = Run({command, "--help"}).out;
    std::set<std::string> named;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
      const size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
      const std::string option = help.substr(at, end - at);
      if (option != "--help") named.insert(option);
    }
    std::set<std::string> accepted;
    for (const std::string& option : known) {
      const Result r = Run({command, option + "=x"});
      EXPECT_EQ(r.code, 2) << option;
      if (!Contains(r.err, "unknown option " + option + " for " + command)) accepted.insert(option);
    }
    EXPECT_EQ(named, accepted);
  }
}

TEST_F(QpkTest, TimeOptionForms) {
  WriteFile(Path("in/A.TXT"), BytesOf("a"));
  struct Case {
    std::string given, shown;
  } cases[] = {
      {"2026-05-01T12:00:00Z", "2026-05-01T12:00:00Z"},
      {"2024-02-29T23:59:59.1234567Z", "2024-02-29T23:59:59.1234567Z"},
      {"2000-01-01T00:00:00.5Z", "2000-01-01T00:00:00.5000000Z"},
      {"@0", "1970-01-01T00:00:00Z"},
      {"@-11644473600", "1601-01-01T00:00:00Z"},
      {"@1797612123", "2026-12-18T16:42:03Z"},
      {"@1833029933770", "60056-05-28T05:36:10Z"},  // the last second a FILETIME holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_EQ(Run({"pack", Path("in"), "-o", Path("t.qpk"), "--no-check", "--time", c.given}).code, 0);
    EXPECT_TRUE(Contains(Run({"list", Path("t.qpk")}).out, "  " + c.shown + "\n"));
  }
  for (const char* bad : {"2023-02-29T00:00:00Z", "2026-05-01 12:00:00Z", "2026-05-01T12:00:00",
                          "2026-13-01T00:00:00Z", "2026-05-01T12:00:00.Z", "@-11644473601", "@", "@1e9",
                          // beyond a FILETIME: would wrap around to another time
                          "@1833029933771", "@9999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Run({"pack", Path("in"), "-o", Path("t.qpk"), "--no-check", "--time", bad}).code, 2);
  }
}

TEST_F(QpkUpdateTest, AProgressBarOnlyOnATerminal) {
  if (Stub().empty()) return;
  MakeUpdate(Path("in"));
  Result shown = Run({"pack", Path("in"), "-o", Path("p.qpk")}, /*errIsTerminal=*/true);
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.err.rfind("\rpacking [", 0), 0u) << shown.err;
  EXPECT_TRUE(Contains(shown.err, "] 100%  49.0 KiB of 49.0 KiB")) << "drawn at the end: " << shown.err;
  EXPECT_EQ(shown.err.back(), '\r') << "and taken off its line";
  EXPECT_EQ(shown.err.find_first_not_of(' ', shown.err.rfind('\r', shown.err.size() - 2) + 1),
            shown.err.size() - 1);

  Result quiet = Run({"build", Path("in"), "-o", Path("p.exe"), "--stub", Stub(), "--quiet"}, true);
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
  Result piped = Run({"build", Path("in"), "-o", Path("p.exe"), "--stub", Stub()}, false);
  EXPECT_EQ(piped.err, "");
  EXPECT_FALSE(piped.out.empty());
}

TEST(ProgressLine, DoneRateAndTimeLeft) {
  constexpr double MiB = 1 << 20;
  struct Case {
    uint64_t done, total;
    double rate;
    size_t width;
    const char* line;
  } cases[] = {
      {0, 1000, 0, 79, "packing [------------]   0%  0 B of 1000 B  --  -- left"},
      {512 << 10, 1 << 20, 0.25 * MiB, 79, "packing [######------]  50%  512.0 KiB of 1.0 MiB  256.0 KiB/s  0:02 left"},
      {0, 0, 0, 79, "packing [############] 100%  0 B of 0 B  --  -- left"},
      {1 << 20, 3601ull << 20, MiB, 79, "packing [------------]   0%  1.0 MiB of 3.5 GiB  1.0 MiB/s  1:00:00 left"},
      {3599ull << 20, 3600ull << 20, 3599 * MiB, 79,
       "packing [###########-]  99%  3.5 GiB of 3.5 GiB  3.5 GiB/s  0:00 left"},
      {1 << 20, 3600ull << 20, MiB, 60, "packing   0%  1.0 MiB of 3.5 GiB  1.0 MiB/s  59:59 left"},
      {1 << 20, 3600ull << 20, MiB, 30, "packing   0%  1.0 MiB of 3.5 G"},
      // Nothing done yet, but a rate known: the time left follows from it.
      {0, 300ull << 20, 17 * MiB, 79, "packing [------------]   0%  0 B of 300.0 MiB  17.0 MiB/s  0:18 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatProgressLine("packing", c.done, c.total, c.rate, c.width), c.line);
  }
}

// The rate over the last window of samples, on a clock the test sets: it is unknown
// for the first half second, then follows a change of pace within the window instead
// of averaging it with everything since the start.
TEST(ProgressRate, FollowsTheRecentWindow) {
  struct Step {
    double seconds;
    uint64_t done;
    double rate;  // expected after this sample
  } steps[] = {
      {0.0, 0, 0},
      {0.1, 1000, 0},          // spans 0.1 s: not yet
      {0.5, 5000, 10000},      // 5000 bytes in 0.5 s
      {1.0, 10000, 10000},
      {5.0, 50000, 10000},
      {6.0, 51000, 8200},      // from the sample at 1.0 s: 41000 in 5 s
      {10.0, 55000, 1000},     // from 5.0 s on: 5000 in 5 s, the slow pace alone
      {10.0, 55000, 1000},     // a sample at the same time changes nothing
      {20.0, 55000, 0},        // stalled: nothing over the last window
  };
  ProgressRate rate;
  for (const Step& s : steps) {
    rate.Add(s.seconds, s.done);
    EXPECT_NEAR(rate.BytesPerSecond(), s.rate, 1e-6) << "at " << s.seconds << " s";
  }
}

// The bar on a fake clock: drawn at once, then at most every tenth of a second and
// always at the end, with a rate and the time left from the first second on.
TEST(ProgressBar, DrawsTheRateAndTimeLeftOnItsClock) {
  double now = 100.0;
  std::ostringstream terminal;
  ProgressBar bar(terminal, true, "packing", 10 << 20, [&] { return now; });
  auto lastLine = [&] {
    const std::string text = terminal.str();
    const size_t start = text.rfind('\r');
    std::string line = text.substr(start + 1);
    return line.substr(0, line.find_last_not_of(' ') + 1);
  };
  struct Step {
    double at;
    uint64_t done;
    const char* line;  // the last line drawn after this update
  } steps[] = {
      {100.05, 64 << 10, "packing [------------]   0%  64.0 KiB of 10.0 MiB  --  -- left"},
      {100.10, 128 << 10, "packing [------------]   0%  64.0 KiB of 10.0 MiB  --  -- left"},  // too soon
      {100.60, 1 << 20, "packing [#-----------]  10%  1.0 MiB of 10.0 MiB  1.7 MiB/s  0:05 left"},
      {101.00, 2 << 20, "packing [##----------]  20%  2.0 MiB of 10.0 MiB  2.0 MiB/s  0:04 left"},
      {101.05, 3 << 20, "packing [##----------]  20%  2.0 MiB of 10.0 MiB  2.0 MiB/s  0:04 left"},  // too soon
      {101.05, 10 << 20, "packing [############] 100%  10.0 MiB of 10.0 MiB  9.5 MiB/s  0:00 left"},  // the end
  };
  for (const Step& s : steps) {
    now = s.at;
    bar.Update(s.done);
    EXPECT_EQ(lastLine(), s.line) << "at " << s.at;
  }
  bar.Clear();
  EXPECT_EQ(terminal.str().back(), '\r');

  std::ostringstream hidden;
  ProgressBar silent(hidden, false, "packing", 100, [&] { return now; });
  silent.Update(50);
  silent.Update(100);
  silent.Clear();
  EXPECT_EQ(hidden.str(), "");
}

}  // namespace
