// The qpk commands run in-process on temporary folders: round trips with times, exit
// codes and messages, unsafe names in crafted packages, damaged packages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packer/package_writer.h"
#include "packer/qpk_commands.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ull;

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
  void SetUp() override {
    char pattern[] = "/tmp/qpk-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  Result Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int code = RunQpk(args, out, err);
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

  std::string root_;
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
      {Sjis("表.TXT"), BytesOf("0x95 0x5C"), 1500000000, 0},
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
    std::vector<std::string> pack = {"pack", Path("in"), "-o", package};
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
                                             "b.txt", Sjis("表.TXT")};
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
      {kTicksFrom1601To1970, "1970-01-01T00:00:00Z"},
      {(1709208000ull * 10000000) + kTicksFrom1601To1970 + 1, "2024-02-29T12:00:00.0000001Z"},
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

TEST_F(QpkTest, PackSkipsThePackageItWritesIntoItsOwnFolder) {
  WriteFile(Path("in/A.TXT"), BytesOf("a"));
  const std::string package = Path("in/self.qpk");
  ASSERT_EQ(Run({"pack", Path("in"), "-o", package}).code, 0);
  Result again = Run({"pack", Path("in"), "-o", package});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(Contains(again.err, "self.qpk")) << again.err;
  Result listed = Run({"list", package});
  EXPECT_TRUE(Contains(listed.out, "A.TXT"));
  EXPECT_FALSE(Contains(listed.out, "self.qpk")) << listed.out;
}

// ---------------------------------------------------------------------------------------
// Exit codes and messages

TEST_F(QpkTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"list"},
      {"list", "a.qpk", "b.qpk"},
      {"verify", "--deep", "a.qpk"},
      {"extract", "a.qpk"},
      {"pack", "dir"},
      {"pack", "-o", "x.qpk"},
      {"pack", "dir", "-o"},
      {"pack", "dir", "-o", "x.qpk", "--bogus"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.err, "usage:")) << r.err;
  }
  EXPECT_TRUE(Contains(Run({"frobnicate"}).err, "frobnicate"));
  EXPECT_TRUE(Contains(Run({"pack", "dir", "-o", "x.qpk", "--bogus"}).err, "--bogus"));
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
      {{"pack", Path("in"), "-o", Path("no/such/dir/x.qpk")}, Path("no/such/dir/x.qpk"), "No such file"},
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

  std::set<std::string> added;
  for (const std::string& p : Tree()) {
    if (!before.count(p)) added.insert(p);
  }
  const std::set<std::string> expected = {Path("deep"), Path("deep/out"), Path("deep/out/ok.txt"),
                                          Path("deep/out/" + table)};
  EXPECT_EQ(added, expected);
  EXPECT_EQ(ReadFile(Path("deep/out/ok.txt")), BytesOf("first")) << "the first of two names wins";
  EXPECT_EQ(ReadFile(Path("deep/out/" + table)), BytesOf("table"));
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
      {"directory beyond the end", [](Bytes& b) { b.resize(b.size() - 1); },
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

}  // namespace
