// The run of a package with delta entries: installed files read and checked before
// anything is written, patched from the release they are, left alone when already new,
// refused when they are no release the package knows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/update_run.h"
#include "app/update_script.h"
#include "app/wizard.h"
#include "common/session.h"
#include "packer/lz/delta_entry.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "qpk_format/file_time.h"
#include "qpk_format/package_patch.h"
#include "tests/simple_patch.h"
#include "tests/test_support.h"

namespace {

constexpr uint64_t kEntryTime = 0x01D5000000000000ull;

uint64_t DigestOf(const std::string& bytes) { return DigestOfText(bytes); }

DeltaPatchInput PatchFrom(const std::string& old, const std::string& made, const std::string& label) {
  return SimplePatch(old, made, label);
}

PackerEntry DeltaEntryOf(const std::string& directoryName, const std::string& target, const std::string& made,
                         const std::vector<DeltaPatchInput>& patches, uint64_t resultDigest = 0) {
  PackerEntry entry;
  entry.name = directoryName;
  entry.lastWriteTime = kEntryTime;
  entry.storage = PackerEntry::Storage::Delta;
  std::string error;
  EXPECT_TRUE(MakeDeltaEntry(target, made.size(), resultDigest != 0 ? resultDigest : DigestOf(made), patches,
                             LzParse::Optimal, &entry.data, &error))
      << error;
  return entry;
}

PackerEntry WholeEntry(const std::string& name, const std::string& content) {
  return PackerEntry{name, BytesOf(content), kEntryTime};
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Release 1.0 and 1.1 of an archive, and 1.2, the new one.
const std::string kOld10 = "ARC1" + Repeat("picture data 1.0 ", 4000) + "tail";
const std::string kOld11 = "ARC1" + Repeat("picture data 1.1 ", 4000) + "tail";
const std::string kNew = "ARC1" + Repeat("picture data 1.0 ", 2000) + "NEW MEMBER" + Repeat("picture data 1.0 ", 2000) + "tail";

class UpdatePatch : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MakeFolderAt("C:\\Game\\data");
    MakeFolderAt("C:\\Save");
    lstrcpyA(UpdateSession.InstPath, "C:\\Game");
    lstrcpyA(UpdateSession.DataPath, "C:\\Save");
    lstrcpyA(UpdateSession.WindowTitle, "Game Updater");
    UpdateSession.KeysOptional = 1;
    wizard_ = host::CreateDialogWindow("Game Updater");
    UpdateSession.WizardWindow = wizard_;
  }
  void Use(const std::vector<PackerEntry>& entries) { LoadPackage(BuildPackage(entries)); }
  // The usual package: the archive as patches from 1.0 and 1.1 only, and a whole entry.
  void UsePatchedArchive() {
    Use({WholeEntry("readme.txt", "new readme"),
         DeltaEntryOf("data.arc", "data.arc", kNew, {PatchFrom(kOld10, kNew, "1.0"), PatchFrom(kOld11, kNew, "1.1")})});
  }
  void Run(const std::string& updateSection) {
    WriteFileAt("C:\\TEMP\\UPDATE.INI", "[SETUP]\r\nGameTitle=Game\r\n[UPDATE]\r\n" + updateSection);
    ReadUpdateSection("C:\\TEMP\\UPDATE.INI", UpdateSession.InstMode);
    RunUpdate(wizard_);
  }
  bool Completed() { return host::ControlText(wizard_, ControlInfoText) == Sjis("アップデートは完了しました"); }
  // Nothing but the files the test made: no temporary, no journal.
  void ExpectOnly(const std::vector<std::string>& names, const std::string& folder = "C:\\Game") {
    EXPECT_EQ(ListFolder(folder), names);
  }
  HWND wizard_ = nullptr;
};

const char kLines[] = "UpdateFile00=readme.txt\r\nUpdateFile01=data\\data.arc\r\n";

TEST_F(UpdatePatch, EachReleaseIsPatchedToTheNewFile) {
  for (const std::string* old : {&kOld10, &kOld11}) {
    SCOPED_TRACE(old == &kOld10 ? "from 1.0" : "from 1.1");
    UsePatchedArchive();
    WriteFileAt("C:\\Game\\data\\data.arc", *old);
    Run(kLines);
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];
    EXPECT_TRUE(Completed());
    EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kNew);
    EXPECT_EQ(LastWriteAt("C:\\Game\\data\\data.arc"), kEntryTime);
    EXPECT_EQ(ReadFileAt("C:\\Game\\readme.txt"), "new readme");
    ExpectOnly({"data", "readme.txt"});
    ExpectOnly({"data.arc"}, "C:\\Game\\data");
    TearDown();
    SetUp();
  }
}

TEST_F(UpdatePatch, ASecondRunLeavesTheNewFileAloneAndCompletes) {
  UsePatchedArchive();
  WriteFileAt("C:\\Game\\data\\data.arc", kNew);
  WriteFileAt("C:\\Game\\readme.txt", "new readme");
  Run("UpdateFile00=data\\data.arc\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_TRUE(Completed());
  EXPECT_EQ(host::DiskChangeCalls(), 0);
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kNew);
  EXPECT_NE(LastWriteAt("C:\\Game\\data\\data.arc"), kEntryTime) << "not even stamped";
}

// The installation is not a release the package knows: the run stops before anything is
// written, with a box naming the file, unless the package carries the whole entry.
TEST_F(UpdatePatch, AFileOfNoKnownReleaseStopsTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool installed;
    std::string content;
  } cases[] = {
      {"another release", true, "ARC1" + Repeat("picture data 0.9 ", 4000) + "tail"},
      {"the new size, other bytes", true, std::string(kNew).replace(5, 3, "XYZ")},
      {"a release cut short", true, kOld10.substr(0, kOld10.size() - 1)},
      {"no file at all", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsePatchedArchive();
    if (c.installed) WriteFileAt("C:\\Game\\data\\data.arc", c.content);
    const int changesBefore = host::DiskChangeCalls();
    Run(kLines);
    const std::string expected = Sjis("インストールされているバージョンには、このアップデートを適用できません") +
                                 "\r\nC:\\Game\\data\\data.arc\r\n" +
                                 Sjis("このファイルがアップデートの対象のバージョンと異なります");
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{expected});
    EXPECT_TRUE(host::DialogEnded(wizard_));
    EXPECT_EQ(host::DialogResult(wizard_), -1);
    EXPECT_EQ(host::DiskChangeCalls(), changesBefore);
    EXPECT_FALSE(ExistsAt("C:\\Game\\readme.txt")) << "the entry before it is not written either";
    if (c.installed) {
      EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), c.content);
    }
    ExpectOnly({"data"});
    TearDown();
    SetUp();
  }
}

TEST_F(UpdatePatch, TheWholeEntryServesAFileOfNoKnownReleaseAndAMissingOne) {
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "another release" : "no file");
    Use({WholeEntry("data.arc", kNew), DeltaEntryOf("~D0000", "data.arc", kNew, {PatchFrom(kOld10, kNew, "1.0")})});
    if (installed) WriteFileAt("C:\\Game\\data\\data.arc", "a release nobody made");
    Run("UpdateFile00=data\\data.arc\r\n");
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_TRUE(Completed());
    EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kNew);
    TearDown();
    SetUp();
  }
}

TEST_F(UpdatePatch, NewerOnlyKeepsALaterFileThatIsNoKnownRelease) {
  UsePatchedArchive();
  WriteFileAt("C:\\Game\\data\\data.arc", "the player's own later build");
  HANDLE f = CreateFileA("C:\\Game\\data\\data.arc", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const FILETIME later = FileTimePair<FILETIME>(kEntryTime + 1);
  ASSERT_TRUE(SetFileTime(f, &later, &later, &later));
  CloseHandle(f);
  Run("UpdateFile00=u,data\\data.arc\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_TRUE(Completed());
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), "the player's own later build");
}

// Data files are never patched: the delta entry is passed over and the whole entry
// serves a missing one, as ever.
TEST_F(UpdatePatch, ADataFileIgnoresItsDeltaEntry) {
  Use({WholeEntry("config.dat", "defaults"), DeltaEntryOf("~D0000", "config.dat", "defaults", {})});
  Run("UpdateFile00=d,config.dat\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Save\\config.dat"), "defaults");
}

TEST_F(UpdatePatch, APatchThatDoesNotMakeTheNewFileIsDamageAndChangesNothing) {
  Use({WholeEntry("readme.txt", "new readme"),
       DeltaEntryOf("data.arc", "data.arc", kNew, {PatchFrom(kOld10, kNew, "1.0")}, DigestOf(kNew) ^ 1)});
  WriteFileAt("C:\\Game\\data\\data.arc", kOld10);
  Run(kLines);
  // As for a damaged whole entry: the damage, then the run's failure.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Can't Decode File in Resource !!",
                                                  Sjis("ファイルの書き込みに失敗しました")}));
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kOld10);
  EXPECT_FALSE(ExistsAt("C:\\Game\\readme.txt"));
  ExpectOnly({"data"});
  ExpectOnly({"data.arc"}, "C:\\Game\\data");
}

TEST_F(UpdatePatch, ADeltaEntryThatCannotBeReadIsDamage) {
  PackerEntry damaged = DeltaEntryOf("data.arc", "data.arc", kNew, {PatchFrom(kOld10, kNew, "1.0")});
  damaged.data[2] = 'X';  // the magic
  Use({damaged});
  WriteFileAt("C:\\Game\\data\\data.arc", kOld10);
  Run("UpdateFile00=data\\data.arc\r\n");
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Can't Decode File in Resource !!",
                                                  Sjis("ファイルの書き込みに失敗しました")}));
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kOld10);
}

// From its check to the commit the old file is held: no program may write it meanwhile,
// so what the patch reads is what was checked.
TEST_F(UpdatePatch, TheOldFileIsHeldUnchangedFromItsCheckToTheCommit) {
  UsePatchedArchive();
  WriteFileAt("C:\\Game\\data\\data.arc", kOld10);
  int refused = 0, tried = 0;
  host::BeforeNamedFileCall([&](int) {
    // Another program that would rewrite the old file at every moment of the run.
    HANDLE other = CreateFileA("C:\\Game\\data\\data.arc", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ++tried;
    if (other == INVALID_HANDLE_VALUE) {
      ++refused;
      return;
    }
    CloseHandle(other);
  });
  Run(kLines);
  host::BeforeNamedFileCall({});
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kNew);
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, tried) << "free before the check and after the commit";
}

TEST_F(UpdatePatch, AFileAnotherProgramHoldsIsToldAndMayBeRetried) {
  UsePatchedArchive();
  WriteFileAt("C:\\Game\\data\\data.arc", kOld10);
  host::HoldOpen("C:\\Game\\data\\data.arc");
  int asked = 0;
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    ++asked;
    host::LetGo("C:\\Game\\data\\data.arc");
    return IDRETRY;
  });
  Run(kLines);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(BoxFirstLines(), std::vector<std::string>{Sjis("ファイルの書き込みに失敗しました")});
  EXPECT_TRUE(Completed());
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kNew);
}

TEST_F(UpdatePatch, ADiskThatFillsUpHalfWayLeavesTheOldFile) {
  UsePatchedArchive();
  WriteFileAt("C:\\Game\\data\\data.arc", kOld10);
  host::FailWritesAfter(int64_t(kNew.size() / 2));
  Run(kLines);
  const std::vector<std::string> boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], Sjis("ファイルの書き込みに失敗しました") + "\r\nC:\\Game\\data\\data.arc\r\n" +
                          Sjis("ディスクの空き容量が足りません"));
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), kOld10);
  ExpectOnly({"data"});
  ExpectOnly({"data.arc"}, "C:\\Game\\data");
}

// The old file above 4 GiB (sparse): the new one copies from beyond the 32-bit offsets.
// Reads 4 GiB twice: labelled large (not run sanitized).
using UpdatePatchLarge = UpdatePatch;
TEST_F(UpdatePatchLarge, CopiesFromBeyondFourGibReachTheirBytes) {
  const uint64_t size = (uint64_t(1) << 32) + 4096;
  WriteFileAt("C:\\Game\\data\\data.arc", "");
  const std::string host = HostOf("C:\\Game\\data\\data.arc");
  {
    const int fd = ::open(host.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (::ftruncate(fd, off_t(size)) != 0) {
      ::close(fd);
      GTEST_SKIP() << "the file system takes no sparse file of 4 GiB";
    }
    const std::string mark = "bytes past four gibibytes";
    ASSERT_EQ(::pwrite(fd, mark.data(), mark.size(), off_t(size - 1000)), ssize_t(mark.size()));
    ::close(fd);
  }
  // The old file's digest, by the same reading the updater does not share with the test.
  uint64_t digest = 0;
  {
    const int fd = ::open(host.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(1 << 20);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) digest = DeltaDigest(digest, buffer.data(), size_t(got));
    ::close(fd);
  }
  PatchCommandWriter commands;
  const uint8_t head[] = {'n', 'e', 'w', ':'};
  commands.Add(head, sizeof head);
  commands.Copy(size - 1000, 25);
  const std::string made = "new:bytes past four gibibytes";
  DeltaPatchInput patch;
  patch.sourceSize = size;
  patch.sourceDigest = digest;
  patch.label = "1.0";
  patch.commands = commands.Finish();
  Use({DeltaEntryOf("data.arc", "data.arc", made, {patch})});
  Run("UpdateFile00=data\\data.arc\r\n");
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\data\\data.arc"), made);
}

}  // namespace
