// The Windows build of qpk (build/win64/qpk.exe, x86-64) under Wine, held to the Linux build:
// from the same folder the same package and the same program, byte for byte (names
// converted alike, times read to 100 ns); extraction that gives back names and times;
// the same messages and exit codes.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cp932_text/cp932_case.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_format.h"
#include "packer/text/text_encoding.h"
#include "packer/system/tool_platform.h"
#include "tests/scenario/scenario.h"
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
    windowsQpk_ = WindowsQpk();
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

  // Programs of one name (their version information names them), with an icon.
  std::filesystem::create_directories(Out("linux"));
  std::filesystem::create_directories(Out("windows"));
  const std::string icon = std::string(RESOURCES_DIR) + "/updater.ico";
  const ProgramRun builtHere =
      Linux({"build", source_, "-o", Out("linux/update.exe"), "--stub", stub_, "--icon", icon, "--copyright", "© 2026"});
  ASSERT_EQ(builtHere.status, 0) << builtHere.output;
  const ProgramRun builtThere = Windows({"build", WinePathOf(source_), "-o", WinePathOf(Out("windows/update.exe")),
                                         "--stub", WinePathOf(stub_), "--icon", WinePathOf(icon), "--copyright", "© 2026"});
  ASSERT_EQ(builtThere.status, 0) << builtThere.output;
  EXPECT_EQ(ReadAll(Out("windows/update.exe")), ReadAll(Out("linux/update.exe")));

  // Both show the names in UTF-8, with the same times.
  const ProgramRun listedHere = Linux({"list", Out("linux/update.exe")});
  const ProgramRun listedThere = Windows({"list", WinePathOf(Out("linux/update.exe"))});
  EXPECT_EQ(listedThere.status, 0);
  EXPECT_EQ(listedThere.output, listedHere.output);
  EXPECT_NE(listedHere.output.find("音楽.dat"), std::string::npos) << listedHere.output;
  EXPECT_NE(listedHere.output.find("2010-01-01T00:00:00.0000001Z"), std::string::npos) << listedHere.output;
}

// qpk.exe reads and writes past 2 GiB: a sparse file of 2.3 GB, stored, comes out whole,
// its directory recording its size and its last bytes where they belong.
TEST_F(QpkUnderWine, PacksAFileLargerThan2GiB) {
  const std::string folder = Out("large");
  fs::create_directory(folder);
  const uint64_t size = 2300000000;
  const std::string path = folder + "/big.bin";
  { std::ofstream(path, std::ios::binary); }
  fs::resize_file(path, size);
  {
    std::fstream end(path, std::ios::in | std::ios::out | std::ios::binary);
    end.seekp(std::streamoff(size - 4));
    end.write("tail", 4);
  }
  const ProgramRun packed =
      Windows({"pack", WinePathOf(folder), "-o", WinePathOf(Out("large.qpk")), "--store", "--no-check", "--quiet"});
  fs::remove(path);
  ASSERT_EQ(packed.status, 0) << packed.output;
  std::ifstream in(Out("large.qpk"), std::ios::binary);
  uint8_t head[PackageHeaderSize];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const uint64_t total = fs::file_size(Out("large.qpk"));
  PackageHeader header{};
  ASSERT_EQ(CheckPackageHeader(head, uint32_t(total), &header).fault, PackageFault::None);
  ASSERT_EQ(header.EntryCount, 1u);
  std::vector<uint8_t> tail(size_t(total - header.DirectoryOffset));
  in.seekg(std::streamoff(header.DirectoryOffset));
  in.read(reinterpret_cast<char*>(tail.data()), std::streamsize(tail.size()));
  PackageEntry entry{};
  ASSERT_TRUE(IsDirectoryCompressed(header));
  ASSERT_EQ(LzDecodeStream(reinterpret_cast<uint8_t*>(&entry), sizeof entry, tail.data(), uint32_t(tail.size())).status,
            LzStatus::Ok);
  EXPECT_STREQ(entry.EntryName, "big.bin");
  EXPECT_EQ(entry.EntrySize, size);
  EXPECT_EQ(entry.StoredSize, size);
  char last[4] = {};
  in.seekg(std::streamoff(PackageHeaderSize + size - 4));
  in.read(last, 4);
  EXPECT_EQ(std::string(last, 4), "tail");
  in.close();
  fs::remove(Out("large.qpk"));
}

// A script saved in UTF-8 (with a byte order mark, as Windows editors save it) becomes the
// same code page 932 script on both systems, which both say.
TEST_F(QpkUnderWine, AUtf8ScriptIsStoredAlikeOnBothSystems) {
  const std::string time = "--time=2026-05-01T12:00:00Z";
  ASSERT_EQ(Linux({"pack", source_, "-o", Out("cp932.qpk"), time}).status, 0);
  const std::string script = scenario::FromCp932(Files()[0].content);
  std::ofstream(source_ + "/UPDATE.INI", std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF" << script;
  const ProgramRun packedHere = Linux({"pack", source_, "-o", Out("linux.qpk"), time});
  ASSERT_EQ(packedHere.status, 0) << packedHere.output;
  const ProgramRun packedThere = Windows({"pack", WinePathOf(source_), "-o", WinePathOf(Out("windows.qpk")), time});
  ASSERT_EQ(packedThere.status, 0) << packedThere.output;
  EXPECT_EQ(ReadAll(Out("linux.qpk")), ReadAll(Out("cp932.qpk")));
  EXPECT_EQ(ReadAll(Out("windows.qpk")), ReadAll(Out("cp932.qpk")));
  const std::string note = "UPDATE.INI: the update script is UTF-8 with a byte order mark; it is stored as "
                           "code page 932\n";
  EXPECT_NE(packedHere.output.find(note), std::string::npos) << packedHere.output;
  EXPECT_NE(packedThere.output.find(note), std::string::npos) << packedThere.output;
}

// Against an earlier release, both find its files by the script's code page 932 paths
// (表 ends in the byte 0x5C) and make the same patches, which each rebuilds from it.
TEST_F(QpkUnderWine, TheSameBaseGivesTheSamePatchesOnBothSystems) {
  const std::string base = Out("1.0");
  fs::create_directories(base + "/data");
  std::string older = Files()[1].content;
  older.replace(1000, 50, std::string(50, 'x'));
  Write(base + "/音楽.dat", older, {1262304000, 0});
  Write(base + "/data/ｶﾅ.txt", std::string(4000, 'k') + "older", {946684800, 0});
  Write(base + "/表.dat", "a kept data file is never patched", {1500000000, 0});
  const ProgramRun packedHere = Linux({"pack", source_, "-o", Out("linux.qpk"), "--base", base});
  ASSERT_EQ(packedHere.status, 0) << packedHere.output;
  EXPECT_NE(packedHere.output.find(", 2 patches\n"), std::string::npos) << packedHere.output;
  const ProgramRun packedThere =
      Windows({"pack", WinePathOf(source_), "-o", WinePathOf(Out("windows.qpk")), "--base", WinePathOf(base)});
  ASSERT_EQ(packedThere.status, 0) << packedThere.output;
  EXPECT_EQ(ReadAll(Out("windows.qpk")), ReadAll(Out("linux.qpk")));

  const ProgramRun verified = Windows({"verify", WinePathOf(Out("linux.qpk")), "--base", WinePathOf(base)});
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find(", 2 files rebuilt from the bases"), std::string::npos) << verified.output;
  const ProgramRun extracted =
      Windows({"extract", WinePathOf(Out("linux.qpk")), WinePathOf(Out("out")), "--base", WinePathOf(base)});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  for (const SourceFile& file : Files()) EXPECT_EQ(ReadAll(Out("out/" + file.name)), file.content) << file.name;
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

// Under an English locale (code page 1252) the Windows build must give the answers it gives
// under the Japanese one and that the Linux build gives: names and scripts are code page
// 932 whatever the system's code page. 表 (95 5C), ソ (83 5C), 能 (94 5C) and the folder
// 予 (97 5C) end in a byte that 1252 reads as a backslash, so a scan that asked the system
// which bytes lead a character would cut 表.dat to ".dat". The files on disk are named in UTF-8, which
// Wine gives the program as UTF-16 under every locale, and qpk makes the entry names
// code page 932 from that (its default); --names=bytes would ask for the names in 1252.
class QpkUnderOtherLocales : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = work_.path() + "/source";
    fs::create_directory(source_);
    Write(source_ + "/表.dat", "95 5C", {1500000000, 0});
    Write(source_ + "/ソ.dat", "83 5C", {1500000000, 0});
    Write(source_ + "/能.txt", "94 5C", {1500000000, 0});
    WriteScript("");
    windowsQpk_ = WindowsQpk();
    ASSERT_FALSE(windowsQpk_.empty());
  }

  void WriteScript(const std::string& extraLines) {
    Write(source_ + "/UPDATE.INI",
          Sjis("[SETUP]\r\nCompanyName=Example\r\nGameTitle=サンプル\r\nGameClass=Sample\r\n"
               "GameDir=Sample\r\n[UPDATE]\r\nUpdateFile00=d,表.dat\r\nUpdateFile01=ソ.dat\r\n"
               "UpdateFile02=u,予定\\能.txt\r\n" + extraLines),
          {1700000000, 0});
  }

  // Standard output and standard error together; Wine paths of the work folder shown as
  // the Linux build shows them, so that the two builds' messages compare whole.
  ProgramRun Run(const std::string& locale, std::vector<std::string> args) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1"};
    if (locale.empty()) {
      all.push_back(QPK_PROGRAM);
    } else {
      all.insert(all.end(), {"/usr/bin/env", "WINE_ENV_LOCALE=" + locale, WINE_ENV_SCRIPT, windowsQpk_});
      for (std::string& arg : args) {
        if (arg.rfind(work_.path(), 0) == 0) arg = WinePathOf(arg);
      }
    }
    all.insert(all.end(), args.begin(), args.end());
    ProgramRun run = RunHostProgram("/bin/sh", all);
    const std::string winePath = WinePathOf(work_.path());
    for (size_t at; (at = run.output.find(winePath)) != std::string::npos;) {
      size_t end = at + winePath.size();
      while (end < run.output.size() && run.output[end] != ':' && run.output[end] != '\n' &&
             run.output[end] != '"')
        ++end;
      std::string path = work_.path() + run.output.substr(at + winePath.size(), end - at - winePath.size());
      std::replace(path.begin(), path.end(), '\\', '/');
      run.output.replace(at, end - at, path);
    }
    return run;
  }
  std::string Out(const std::string& name) const { return work_.path() + "/" + name; }

  TemporaryFolder work_;
  std::string source_, windowsQpk_;
};

// The locales under which the Windows build runs; "" is the Linux build.
const char* const kLocales[] = {"en_US.UTF-8", "ja_JP.UTF-8", ""};

TEST_F(QpkUnderOtherLocales, TheRunIsUnderTheLocaleItNames) {
  // Without this the comparisons below could pass under code page 932 alone: only under
  // 1252 do the names have no form in the system's code page.
  const ProgramRun english = Run("en_US.UTF-8", {"check", source_, "--names=bytes"});
  EXPECT_EQ(english.status, 1);
  EXPECT_NE(english.output.find("表.dat: the name has no form in the system's code page"), std::string::npos)
      << english.output;
  const ProgramRun japanese = Run("ja_JP.UTF-8", {"check", source_, "--names=bytes"});
  EXPECT_EQ(japanese.status, 0) << japanese.output;
}

TEST_F(QpkUnderOtherLocales, CheckGivesTheSameAnswers) {
  struct Case {
    const char* what;
    std::string extraLines;  // UTF-8, added to the script
    int status;
    std::vector<std::string> messages;  // each a line of the output
  } cases[] = {
      {"every named file is there", "", 0, {}},
      {"files that are not there, cut at the real separator only",
       "UpdateFile03=d,ソソ.dat\r\nUpdateFile04=予定\\表表.dat\r\n",
       1,
       {"UPDATE.INI: [UPDATE] UpdateFile03: the package has no entry \"ソソ.dat\"",
        "UPDATE.INI: [UPDATE] UpdateFile04: the package has no entry \"表表.dat\" (the last part of the "
        "target path \"予定\\表表.dat\")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteScript(c.extraLines);
    std::string reference;
    for (const char* locale : kLocales) {
      SCOPED_TRACE(*locale ? locale : "the Linux build");
      const ProgramRun run = Run(locale, {"check", source_});
      EXPECT_EQ(run.status, c.status) << run.output;
      for (const std::string& message : c.messages)
        EXPECT_NE(run.output.find(message + "\n"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("\".dat\""), std::string::npos) << run.output;
      if (locale == kLocales[0]) reference = run.output;
      EXPECT_EQ(run.output, reference);
    }
  }
}

TEST_F(QpkUnderOtherLocales, PackAndListGiveTheSameAnswers) {
  std::string referencePackage, referenceListing;
  for (const char* locale : kLocales) {
    SCOPED_TRACE(*locale ? locale : "the Linux build");
    const std::string package = Out(std::string(*locale ? locale : "linux") + ".qpk");
    const ProgramRun packed = Run(locale, {"pack", source_, "-o", package, "-q", "--time=2026-05-01T12:00:00Z"});
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(packed.output, "");
    const ProgramRun listed = Run(locale, {"list", package});
    EXPECT_EQ(listed.status, 0) << listed.output;
    for (const char* name : {"表.dat", "ソ.dat", "能.txt"})
      EXPECT_NE(listed.output.find(name), std::string::npos) << name << " in\n" << listed.output;
    if (locale == kLocales[0]) {
      referencePackage = ReadAll(package);
      referenceListing = listed.output;
      ASSERT_FALSE(referencePackage.empty());
    }
    EXPECT_EQ(ReadAll(package), referencePackage);
    EXPECT_EQ(listed.output, referenceListing);
  }
}

// The name comparison of cp932_text/cp932_case.h, which the host's lstrcmpiA and qpk use,
// against Windows' own lstrcmpiA (Wine's, in code page 932): tests/win/case_probe.cpp
// sorts every character with it and reports each run it takes as equal; the same done
// with ours must give the same runs. Then strings, where a character's neighbours count.

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

std::string BytesOf(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Each run of characters the comparison takes as equal, as a line like the probe's.
std::set<std::string> EqualRuns() {
  auto isLead = [](int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
  std::vector<std::string> characters;
  for (int b = 1; b < 256; ++b) {
    if (!isLead(b)) characters.push_back(std::string(1, char(b)));
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC && isLead(lead); ++trail) {
      if (trail != 0x7F) characters.push_back(std::string{char(lead), char(trail)});
    }
  }
  auto compare = [](const std::string& a, const std::string& b) {
    return CompareCp932IgnoringCase(a.c_str(), b.c_str());
  };
  std::stable_sort(characters.begin(), characters.end(),
                   [&](const std::string& a, const std::string& b) { return compare(a, b) < 0; });
  std::set<std::string> runs;
  for (size_t i = 0; i < characters.size();) {
    size_t end = i + 1;
    while (end < characters.size() && compare(characters[i], characters[end]) == 0) ++end;
    if (end - i > 1) {
      std::vector<std::string> run;
      for (size_t k = i; k < end; ++k) run.push_back(HexOf(characters[k]));
      std::sort(run.begin(), run.end());
      std::string line;
      for (const std::string& code : run) line += (line.empty() ? "" : " ") + code;
      runs.insert(line);
    }
    i = end;
  }
  return runs;
}

TEST(NameCaseUnderWine, EveryCharacterIsEqualToTheSameOnesAsInWindows) {
  const std::string probe = WindowsProgram("case_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {"classes"});
  ASSERT_EQ(run.status, 0);
  std::set<std::string> wine;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) wine.insert(line);

  const std::set<std::string> ours = EqualRuns();
  for (const std::string& line : wine) EXPECT_EQ(ours.count(line), 1u) << "Wine takes as equal: " << line;
  for (const std::string& line : ours) EXPECT_EQ(wine.count(line), 1u) << "we take as equal: " << line;
}

TEST(NameCaseUnderWine, StringsCompareAsInWindows) {
  struct Case {
    const char* a;  // hex bytes
    const char* b;
    bool equal;      // as we compare them
    bool wineEqual;  // as Windows does, where it departs from us
  } cases[] = {
      {"5550444154452E494E49", "7570646174652E696E69", true, true},  // UPDATE.INI, update.ini
      {"8260826182628150", "8281828282838150", true, true},  // ＡＢＣー, ａｂｃー
      {"839F83A0", "83BF83C0", true, true},                  // ΑΒ, αβ
      {"84408446", "84708476", true, true},                  // АЁ, аё
      {"4181", "418145", true, true},                        // a lead byte at the end
      {"8120", "8145", true, true},                          // a lead byte before a space
      {"81204141", "81456161", true, true},
      {"B6DE", "B6814A", true, true},                        // ｶﾞ, ｶ゛
      {"834B", "B6DE", false, false},                        // ガ, ｶﾞ
      {"82A9814A", "82AA", false, false},                    // か゛, が
      {"8341815B", "8341815C", true, true},                  // アー, ア―
      {"815B41", "815241", true, true},                      // ーa, ヽa
      // After a kana, Windows tells the prolonged sound and iteration marks apart by the
      // kana before them; we keep them one (cp932_case.h).
      {"82A0815B", "82A08154", true, false},  // あー, あゝ
      {"8341815B", "83418152", true, false},  // アー, アヽ
      {"83418152", "83418153", true, false},  // アヽ, アヾ
      {"82A0B0", "82A0815B", true, false},    // あｰ, あー
  };
  std::vector<std::string> arguments = {"compare"};
  for (const Case& c : cases) arguments.insert(arguments.end(), {c.a, c.b});
  const std::string probe = WindowsProgram("case_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, arguments);
  ASSERT_EQ(run.status, 0);
  std::istringstream lines(run.output);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    std::string a, b;
    int sign = 99;
    ASSERT_TRUE(lines >> a >> b >> sign);
    EXPECT_EQ(a + " " + b, std::string(c.a) + " " + c.b);
    EXPECT_EQ(sign == 0, c.wineEqual);
    EXPECT_EQ(CompareCp932IgnoringCase(BytesOf(c.a).c_str(), BytesOf(c.b).c_str()) == 0, c.equal);
  }
}

// qpk's code page 932 conversions (the C library's tables on Linux) against Windows' own
// (Wine's, tests/win/cp932_probe.cpp): every code page 932 character reads as the same
// text, and every character of the BMP has a faithful form (text_encoding.h) exactly
// where Windows gives it one without a best fit, and the same one.
std::map<std::string, std::string> ProbeTable(const char* what) {
  const std::string probe = WindowsProgram("cp932_probe.exe");
  EXPECT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {what});
  EXPECT_EQ(run.status, 0);
  std::map<std::string, std::string> table;
  std::istringstream lines(run.output);
  for (std::string key, value; lines >> key >> value;) table[key] = value;
  return table;
}

std::string Utf16Hex(const std::string& utf8) {
  std::string hex;
  char text[8];
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = Utf8SequenceLength(utf8, at, &code);
    if (length == 0) return "?";
    std::snprintf(text, sizeof text, "%04X", unsigned(code));
    hex += text;
    at += length;
  }
  return hex;
}

TEST(Cp932UnderWine, QpkReadsAndWritesCodePage932AsWindowsDoes) {
  const std::map<std::string, std::string> decoded = ProbeTable("decode");
  ASSERT_GT(decoded.size(), 7000u);
  auto isLead = [](int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); };
  std::vector<std::string> codes;
  for (int b = 0x80; b < 0x100; ++b) {
    if (!isLead(b)) codes.push_back(std::string(1, char(b)));
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC && isLead(lead); ++trail) codes.push_back({char(lead), char(trail)});
  }
  int differences = 0;
  for (const std::string& code : codes) {
    std::string utf8;
    const bool ours = tool::Utf8FromCp932(code, &utf8);
    const auto windows = decoded.find(HexOf(code));
    const std::string want = windows == decoded.end() ? "none" : windows->second;
    const std::string got = ours ? Utf16Hex(utf8) : "none";
    if (got != want && ++differences <= 20) ADD_FAILURE() << "code page 932 " << HexOf(code) << ": we read " << got << ", Windows " << want;
  }

  const std::map<std::string, std::string> encoded = ProbeTable("encode");
  ASSERT_GT(encoded.size(), 7000u);
  for (uint32_t code = 0x80; code <= 0xFFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const Cp932Form form = Cp932FormOf(Utf8Of(code));
    char key[8];
    std::snprintf(key, sizeof key, "%04X", unsigned(code));
    const auto windows = encoded.find(key);
    const std::string want = windows == encoded.end() ? "none" : windows->second;
    const std::string got = form.kind == Cp932Form::Kind::Faithful ? HexOf(form.cp932) : "none";
    if (got != want && ++differences <= 40) ADD_FAILURE() << "U+" << key << ": our faithful form " << got << ", Windows' " << want;
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
