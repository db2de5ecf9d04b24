// Extraction of package entries onto the emulated machine: lookup, free space, targets,
// the newer-only rule, time stamps, messages, and writes that fail safely.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/session.h"
#include "qpk_format/file_time.h"
#include "package/package.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "tests/test_support.h"

namespace {

constexpr uint64_t kEntryTime = 0x01DA1234ABCD5678ull;

PackerEntry Entry(const std::string& name, const std::string& content,
                  PackerEntry::Storage storage = PackerEntry::Storage::Auto,
                  uint64_t time = kEntryTime) {
  PackerEntry e{name, BytesOf(content), time};
  e.storage = storage;
  return e;
}

FILETIME AsFileTime(uint64_t value) { return FileTimePair<FILETIME>(value); }

class Extract : public MachineTest {
 protected:
  // Stamps an existing file with a last-write time (and the same creation/access time).
  void StampAt(const std::string& path, uint64_t time) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME t = AsFileTime(time);
    ASSERT_TRUE(SetFileTime(f, &t, &t, &t));
    CloseHandle(f);
  }
};

TEST_F(Extract, UsePackageReplacesAndReleasesTheSessionsPackage) {
  const std::vector<uint8_t> first = BuildPackage({Entry("one", "1")});
  const std::vector<uint8_t> second = BuildPackage({Entry("two", "22"), Entry("three", "333")});
  ASSERT_EQ(UsePackage(first.data(), uint32_t(first.size())), 1);
  EXPECT_EQ(UpdateSession.PackageImage, first.data());
  EXPECT_EQ(UpdateSession.PackageEntries, PackageEntriesOf(UpdateSession.OpenedPackage));
  EXPECT_EQ(host::LiveAllocations(), 1);

  // The package used before is freed, and the entries are the new package's.
  ASSERT_EQ(UsePackage(second.data(), uint32_t(second.size())), 1);
  EXPECT_EQ(host::LiveAllocations(), 1);
  EXPECT_EQ(UpdateSession.PackageImage, second.data());
  EXPECT_EQ(UpdateSession.PackageImageSize, second.size());
  ASSERT_EQ(UpdateSession.OpenedPackage->Header.EntryCount, 2u);
  EXPECT_STREQ(UpdateSession.PackageEntries[1].EntryName, "three");
  ASSERT_EQ(ExtractPackageFile("three", "C:\\three", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\three"), "333");

  // A refused image leaves no package, and nothing allocated.
  const std::vector<uint8_t> notAPackage(64, 'x');
  EXPECT_EQ(UsePackage(notAPackage.data(), uint32_t(notAPackage.size())), 0);
  EXPECT_EQ(UpdateSession.OpenedPackage, nullptr);
  EXPECT_EQ(UpdateSession.PackageEntries, nullptr);
  EXPECT_EQ(host::LiveAllocations(), 0);

  ASSERT_EQ(UsePackage(first.data(), uint32_t(first.size())), 1);
  ReleaseOpenedPackage();
  ReleaseOpenedPackage();  // once released, there is nothing more to free
  EXPECT_EQ(UpdateSession.OpenedPackage, nullptr);
  EXPECT_EQ(UpdateSession.PackageEntries, nullptr);
  EXPECT_EQ(UpdateSession.PackageImage, nullptr);
  EXPECT_EQ(UpdateSession.PackageImageSize, 0u);
  EXPECT_EQ(host::LiveAllocations(), 0);
}

TEST_F(Extract, FindsTheEntryIgnoringCaseAndTakesTheFirstOfEqualNames) {
  LoadPackage(BuildPackage({Entry("UPDATE.INI", "first"), Entry("update.ini", "second"),
                            Entry("Other.Dat", "other")}));
  ASSERT_EQ(ExtractPackageFile("update.ini", "C:\\a.txt", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\a.txt"), "first");
  ASSERT_EQ(ExtractPackageFile("OTHER.DAT", "C:\\b.txt", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\b.txt"), "other");
  EXPECT_TRUE(host::MessageBoxes().empty());
}

TEST_F(Extract, DataOffsetsOfStoredSizes0To17) {
  // The entry after one of StoredSize s starts 16 * ceil(s / 16) bytes later.
  for (size_t size : {0, 1, 15, 16, 17, 33}) {
    SCOPED_TRACE(size);
    ResetUpdateSession();
    LoadPackage(BuildPackage({Entry("before", std::string(size, 'x'), PackerEntry::Storage::Stored),
                              Entry("after", "AFTER", PackerEntry::Storage::Stored),
                              Entry("packed", std::string(300, 'p'), PackerEntry::Storage::Compressed)}));
    ASSERT_EQ(ExtractPackageFile("before", "C:\\before", 0), 1);
    ASSERT_EQ(ExtractPackageFile("after", "C:\\after", 0), 1);
    ASSERT_EQ(ExtractPackageFile("packed", "C:\\packed", 0), 1);
    EXPECT_EQ(ReadFileAt("C:\\before"), std::string(size, 'x'));
    EXPECT_EQ(ReadFileAt("C:\\after"), "AFTER");
    EXPECT_EQ(ReadFileAt("C:\\packed"), std::string(300, 'p'));
    ReleaseOpenedPackage();
  }
}

TEST_F(Extract, CompressedEntriesIncludingAnEmptyOne) {
  const std::vector<uint8_t> text = TextLikeBytes(70000, 5);
  LoadPackage(BuildPackage({Entry("text.txt", TextOf(text), PackerEntry::Storage::Compressed),
                            Entry("empty", "", PackerEntry::Storage::Compressed)}));
  ASSERT_EQ(ExtractPackageFile("text.txt", "C:\\text.txt", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\text.txt"), TextOf(text));
  ASSERT_EQ(ExtractPackageFile("empty", "C:\\empty", 0), 1);
  EXPECT_TRUE(ExistsAt("C:\\empty"));
  EXPECT_EQ(ReadFileAt("C:\\empty"), "");
  EXPECT_EQ(host::LiveAllocations(), 1) << "only the opened package stays allocated";
}

TEST_F(Extract, MissingEntryAndEmptyPackageShowTheMessage) {
  for (auto entries : {std::vector<PackerEntry>{}, std::vector<PackerEntry>{Entry("a", "a")}}) {
    host::ClearMessageBoxes();
    ResetUpdateSession();
    LoadPackage(BuildPackage(entries));
    EXPECT_EQ(ExtractPackageFile("UPDATE.INI", "C:\\UPDATE.INI", 0), 0);
    ASSERT_EQ(host::MessageBoxes().size(), 1u);
    const auto& box = host::MessageBoxes()[0];
    EXPECT_EQ(box.text, "Can't Find File in Resource !!");
    EXPECT_EQ(box.caption, "UPDATE");
    EXPECT_EQ(box.style, UINT(MB_OK | MB_ICONERROR));
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_FALSE(ExistsAt("C:\\UPDATE.INI"));
    ReleaseOpenedPackage();
  }
}

TEST_F(Extract, FreeSpaceEqualSufficesOneByteShortIsRefused) {
  LoadPackage(BuildPackage({Entry("big", std::string(1000, 'b'), PackerEntry::Storage::Compressed)}));
  host::SetDriveFreeSpace('C', 999, 1u << 30);
  EXPECT_EQ(ExtractPackageFile("big", "C:\\big", 0), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            Sjis("ディスク容量が足りません。C: ドライブに 1 バイトの空き容量が必要です")});
  EXPECT_FALSE(ExistsAt("C:\\big"));
  EXPECT_EQ(ListFolder("C:\\"), std::vector<std::string>{"TEMP"}) << "no temporary file either";

  host::ClearMessageBoxes();
  host::SetDriveFreeSpace('C', 1000, 1u << 30);
  EXPECT_EQ(ExtractPackageFile("big", "C:\\big", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\big"), std::string(1000, 'b'));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(Extract, TheShortfallShowsTheMissingBytesInFull) {
  // The check counts EntrySize, compared in 64 bits; the message shows the shortfall in
  // full decimal digits, where %i would show amounts from 2 GiB on as negative numbers.
  LoadPackage(BuildPackage({Entry("a", std::string(70000, 'a'))}));
  host::SetDriveFreeSpace('C', 5, 1u << 30);
  EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 0), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            Sjis("ディスク容量が足りません。C: ドライブに 69995 バイトの空き容量が必要です")});
  const struct {
    uint64_t bytes;
    uint64_t freeBytes;
    const char* missing;
  } cases[] = {
      {1, 0, "1"},
      {10, 0, "10"},
      {(uint64_t(1) << 31) + 7, 7, "2147483648"},
      {uint64_t(5) << 30, 100, "5368709020"},
      {~uint64_t(0), 0, "18446744073709551615"},
      {10000000000000000000ull, 0, "10000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    host::SetDriveFreeSpace('C', c.freeBytes, 1u << 30);
    char message[PathBytes];
    ASSERT_EQ(CheckFreeSpaceFor("C:\\a", c.bytes, "\r", message), 0);
    EXPECT_EQ(std::string(message), Sjis(std::string("ディスク容量が足りません。\rC: ドライブに ") + c.missing +
                                         " バイトの空き容量が必要です"));
  }
}

TEST_F(Extract, WhenFreeSpaceCannotBeAskedExtractionGoesOn) {
  // A drive that reports no figures (as some network drives do): the write itself
  // would report a full disk.
  LoadPackage(BuildPackage({Entry("a", "content")}));
  host::SetDriveFreeSpaceQueryFails('C', true);
  EXPECT_EQ(ExtractPackageFile("a", "C:\\a.txt", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\a.txt"), "content");
  EXPECT_TRUE(host::MessageBoxes().empty());
}

TEST_F(Extract, AFolderTargetGivesZeroWithoutAMessage) {
  LoadPackage(BuildPackage({Entry("a", "content")}));
  MakeFolderAt("C:\\Game\\a");
  EXPECT_EQ(ExtractPackageFile("a", "C:\\Game\\a", 0), 0);
  EXPECT_TRUE(host::MessageBoxes().empty());
  EXPECT_TRUE(ListFolder("C:\\Game\\a").empty());
  EXPECT_EQ(ListFolder("C:\\Game"), std::vector<std::string>{"a"});
}

TEST_F(Extract, AReadOnlyTargetIsReplaced) {
  LoadPackage(BuildPackage({Entry("a", "new content")}));
  WriteFileAt("C:\\a", "old");
  ASSERT_TRUE(SetFileAttributesA("C:\\a", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\a"), "new content");
  EXPECT_EQ(GetFileAttributesA("C:\\a") & FILE_ATTRIBUTE_READONLY, 0u);
}

// A read-only attribute belongs to the file, not to one of its names: a read-only target
// with a second name (a hard link, which may lead anywhere) is not touched. Its entry
// fails as a write that fails, or, kept by the newer-only rule, stays read-only; the other
// name sees the old file all along, and no temporary file is left.
TEST_F(Extract, AReadOnlyTargetWithAnotherNameIsNotTouched) {
  struct Case {
    const char* name;
    int newerOnly;
    uint64_t targetTime;
    int result;
  } cases[] = {
      {"replaced", 0, kEntryTime - 1, 0},
      {"kept as newer", 1, kEntryTime + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LoadPackage(BuildPackage({Entry("a", "new content")}));
    MakeFolderAt("C:\\Game");
    WriteFileAt("C:\\Game\\a", "old");
    StampAt("C:\\Game\\a", c.targetTime);
    ASSERT_TRUE(SetFileAttributesA("C:\\Game\\a", FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(link(HostOf("C:\\Game\\a").c_str(), HostOf("C:\\elsewhere").c_str()), 0);
    EXPECT_EQ(ExtractPackageFile("a", "C:\\Game\\a", c.newerOnly), c.result);
    EXPECT_TRUE(host::MessageBoxes().empty());
    EXPECT_EQ(ReadFileAt("C:\\Game\\a"), "old");
    EXPECT_EQ(ReadFileAt("C:\\elsewhere"), "old");
    EXPECT_NE(GetFileAttributesA("C:\\elsewhere") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(ListFolder("C:\\Game"), std::vector<std::string>{"a"});
  }
}

TEST_F(Extract, NewerOnlyComparesTheLastWriteTime) {
  struct Case {
    const char* name;
    bool targetExists;
    int64_t targetOffset;  // target time minus entry time, in 100 ns units
    bool written;
  } cases[] = {
      {"missing target", false, 0, true},
      {"equal time", true, 0, true},
      {"one unit earlier", true, -1, true},
      {"one unit later", true, 1, false},
      {"later in the high word only", true, int64_t(1) << 32, false},
  };
  LoadPackage(BuildPackage({Entry("a", "from package")}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA("C:\\a");
    if (c.targetExists) {
      WriteFileAt("C:\\a", "player's");
      StampAt("C:\\a", kEntryTime + c.targetOffset);
    }
    EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 1), 1);
    EXPECT_EQ(ReadFileAt("C:\\a"), c.written ? "from package" : "player's");
  }
  // Without the switch a newer target is replaced all the same.
  StampAt("C:\\a", kEntryTime + 10);
  EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\a"), "from package");
  EXPECT_TRUE(host::MessageBoxes().empty());
}

TEST_F(Extract, AReadOnlyNewerTargetKeepsItsContentButLosesReadOnly) {
  LoadPackage(BuildPackage({Entry("a", "from package")}));
  WriteFileAt("C:\\a", "player's");
  StampAt("C:\\a", kEntryTime + 1);
  ASSERT_TRUE(SetFileAttributesA("C:\\a", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 1), 1);
  EXPECT_EQ(ReadFileAt("C:\\a"), "player's");
  EXPECT_EQ(GetFileAttributesA("C:\\a") & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(Extract, AllThreeTimesOfTheWrittenFileAreTheEntryTime) {
  LoadPackage(BuildPackage({Entry("a", "x", PackerEntry::Storage::Stored, kEntryTime),
                            Entry("b", std::string(500, 'y'), PackerEntry::Storage::Compressed,
                                  kEntryTime + 123)}));
  for (auto [name, time] : {std::pair{"a", kEntryTime}, std::pair{"b", kEntryTime + 123}}) {
    WriteFileAt(std::string("C:\\") + name, "older file, replaced");
    ASSERT_EQ(ExtractPackageFile(name, (std::string("C:\\") + name).c_str(), 0), 1);
    HANDLE f = CreateFileA((std::string("C:\\") + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(f, &created, &accessed, &written));
    CloseHandle(f);
    EXPECT_EQ(FileTimeValue(created), time);
    EXPECT_EQ(FileTimeValue(accessed), time);
    EXPECT_EQ(FileTimeValue(written), time);
  }
}

TEST_F(Extract, NoMemoryForTheDecodeWindow) {
  LoadPackage(BuildPackage({Entry("a", std::string(400, 'a'), PackerEntry::Storage::Compressed)}));
  WriteFileAt("C:\\a", "old");
  host::FailAllocation(1);
  EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 0), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Can't Allocate Memory !!"});
  EXPECT_EQ(ReadFileAt("C:\\a"), "old");
  EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "a"}));
}

// Within a run every entry is decoded through one window, made at the first compressed
// entry: no entry after it needs an allocation, each file gets only its own bytes, a
// stored entry leaves the window alone, and the end of the run frees it.
TEST_F(Extract, ARunDecodesEveryEntryThroughOneWindow) {
  const std::string large = TextOf(TextLikeBytes(9000, 1));
  const std::string small = TextOf(TextLikeBytes(2000, 2));
  const std::string largest = TextOf(TextLikeBytes(20000, 3));
  LoadPackage(BuildPackage({Entry("large", large, PackerEntry::Storage::Compressed),
                            Entry("small", small, PackerEntry::Storage::Compressed),
                            Entry("stored", "STORED", PackerEntry::Storage::Stored),
                            Entry("largest", largest, PackerEntry::Storage::Compressed)}));
  BeginExtractions();
  ASSERT_EQ(ExtractPackageFile("large", "C:\\large", 0), 1);
  EXPECT_EQ(host::LiveAllocations(), 2) << "the package and the kept window";
  host::FailAllocation(1);  // the kept window serves every entry: none may need an allocation
  ASSERT_EQ(ExtractPackageFile("small", "C:\\small", 0), 1);
  ASSERT_EQ(ExtractPackageFile("stored", "C:\\stored", 0), 1);
  ASSERT_EQ(ExtractPackageFile("largest", "C:\\largest", 0), 1);
  ASSERT_EQ(ExtractPackageFile("small", "C:\\again", 0), 1);
  host::FailAllocation(0);
  EXPECT_EQ(ReadFileAt("C:\\large"), large);
  EXPECT_EQ(ReadFileAt("C:\\small"), small);
  EXPECT_EQ(ReadFileAt("C:\\stored"), "STORED");
  EXPECT_EQ(ReadFileAt("C:\\largest"), largest);
  EXPECT_EQ(ReadFileAt("C:\\again"), small);
  EndExtractions();
  EXPECT_EQ(host::LiveAllocations(), 1) << "only the opened package stays allocated";
  EXPECT_TRUE(BoxTexts().empty());
}

// Where the window cannot be had, that entry fails alone, as without a run: a stored
// entry needs none, the next compressed one makes it, and releasing the package frees it.
TEST_F(Extract, AWindowThatCannotBeHadFailsThatEntryOnly) {
  const std::string first = TextOf(TextLikeBytes(1000, 4));
  const std::string second = TextOf(TextLikeBytes(8000, 5));
  LoadPackage(BuildPackage({Entry("first", first, PackerEntry::Storage::Compressed),
                            Entry("stored", "STORED", PackerEntry::Storage::Stored),
                            Entry("second", second, PackerEntry::Storage::Compressed)}));
  BeginExtractions();
  host::FailAllocation(1);
  EXPECT_EQ(ExtractPackageFile("first", "C:\\first", 0), 0);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Can't Allocate Memory !!"});
  EXPECT_FALSE(ExistsAt("C:\\first"));
  ASSERT_EQ(ExtractPackageFile("stored", "C:\\stored", 0), 1);
  EXPECT_EQ(host::LiveAllocations(), 1) << "a stored entry makes no window";
  ASSERT_EQ(ExtractPackageFile("second", "C:\\second", 0), 1);
  EXPECT_EQ(ReadFileAt("C:\\second"), second);
  EXPECT_EQ(host::LiveAllocations(), 2);
  ReleaseOpenedPackage();
  EXPECT_EQ(host::LiveAllocations(), 0);
}

// An entry of many windows, as in a run and without one: written byte for byte, by
// slices, while no block larger than the window can be had at all.
TEST_F(Extract, AnEntryOfManyWindowsNeedsNoLargerBlock) {
  const uint32_t size = 3 * DecodeWindowBytes + 12345;
  const std::vector<uint8_t> input = TextLikeBytes(size, 6);
  PackerEntry entry{"big", LzEncode(input.data(), input.size(), LzParse::Lazy), kEntryTime,
                    PackerEntry::Storage::Encoded};
  entry.encodedSize = size;
  LoadPackage(BuildPackage({entry}));
  host::RefuseAllocationsFrom(DecodeWindowBytes + 1);
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run ? "in a run" : "alone");
    if (run) BeginExtractions();
    ASSERT_EQ(ExtractPackageFile("big", "C:\\big", 0), 1);
    if (run) EndExtractions();
    EXPECT_TRUE(ReadFileAt("C:\\big") == TextOf(input));
    EXPECT_EQ(LastWriteAt("C:\\big"), kEntryTime);
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "big"}));
    EXPECT_EQ(host::LiveAllocations(), 1);
    EXPECT_TRUE(BoxTexts().empty());
    DeleteFileA("C:\\big");
  }
}

// What goes wrong half-way through an entry of several slices (a write, the disk, the
// stream's end) leaves the old file as it was and no temporary file.
TEST_F(Extract, AFaultHalfwayThroughALargeEntryLeavesTheOldFile) {
  const uint32_t size = 6 * DecodeWindowBytes + 777;
  std::vector<uint8_t> input(size);
  for (uint32_t i = 0; i < size; ++i) input[i] = uint8_t((i >> 11) * 29 + (i & 7));
  PackerEntry entry{"big", LzEncode(input.data(), input.size(), LzParse::Greedy), kEntryTime,
                    PackerEntry::Storage::Encoded};
  entry.encodedSize = size;
  const std::vector<uint8_t> image = BuildPackage({entry}, /*compressDirectory=*/false);
  std::vector<uint8_t> longer = image;  // EntrySize one more: the stream ends a byte short
  const uint32_t directory = image[8] | image[9] << 8 | image[10] << 16 | uint32_t(image[11]) << 24;
  for (int i = 0; i < 4; ++i) longer[directory + 24 + i] = uint8_t((size + 1) >> (8 * i));
  struct Case {
    const char* name;
    std::function<void()> arm;
    const std::vector<uint8_t>* image;
    std::vector<std::string> boxes;
  } cases[] = {
      {"the third write fails", [] { host::InjectFileFault(host::FileFault::WriteFails, 3); }, &image, {}},
      {"a write falls short", [] { host::InjectFileFault(host::FileFault::WriteShort, 5); }, &image, {}},
      {"the disk fills up", [] { host::FailWritesAfter(int64_t(2 * DecodeWindowBytes) + 5); }, &image, {}},
      {"the stream ends a byte early", [] {}, &longer, {"Can't Decode File in Resource !!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LoadPackage(*c.image);
    WriteFileAt("C:\\big", "old");
    c.arm();
    EXPECT_EQ(ExtractPackageFile("big", "C:\\big", 0), 0);
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(ReadFileAt("C:\\big"), "old");
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "big"}));
    EXPECT_EQ(host::LiveAllocations(), 1) << "the window is released";
  }
}

// A target the entry does not replace, a folder or a newer file kept by the newer-only
// rule, still has its entry decoded: damage is reported as for any entry, and the
// target, read-only attribute and all, stays as it was.
TEST_F(Extract, DamageIsReportedAlsoForATargetThatStays) {
  const std::vector<uint8_t> good =
      BuildPackage({Entry("a", TextOf(TextLikeBytes(3000, 3)), PackerEntry::Storage::Compressed)},
                   /*compressDirectory=*/false);
  std::vector<uint8_t> damaged = good;
  damaged[16] = damaged[17] = damaged[18] = damaged[19] = 0;  // a match before any output
  struct Case {
    const char* name;
    bool folder;
    const std::vector<uint8_t>* image;
    int result;
    std::vector<std::string> boxes;
    DWORD readOnly;  // of a kept file afterwards
  } cases[] = {
      {"a newer file, damaged entry", false, &damaged, 0, {"Can't Decode File in Resource !!"}, FILE_ATTRIBUTE_READONLY},
      {"a folder, damaged entry", true, &damaged, 0, {"Can't Decode File in Resource !!"}, 0},
      {"a newer file, sound entry", false, &good, 1, {}, 0},
      {"a folder, sound entry", true, &good, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LoadPackage(*c.image);
    if (c.folder) {
      MakeFolderAt("C:\\a");
    } else {
      WriteFileAt("C:\\a", "mine");
      StampAt("C:\\a", kEntryTime + 1);
      ASSERT_TRUE(SetFileAttributesA("C:\\a", FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 1), c.result);
    EXPECT_EQ(BoxTexts(), c.boxes);
    if (!c.folder) {
      EXPECT_EQ(ReadFileAt("C:\\a"), "mine");
      EXPECT_EQ(GetFileAttributesA("C:\\a") & FILE_ATTRIBUTE_READONLY, c.readOnly);
    }
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "a"}));
  }
}

TEST_F(Extract, ADamagedCompressedEntryIsReportedAndNothingWritten) {
  const std::vector<uint8_t> sound =
      BuildPackage({Entry("a", TextOf(TextLikeBytes(3000, 3)), PackerEntry::Storage::Compressed)},
                   /*compressDirectory=*/false);
  const uint32_t directory = sound[8] | sound[9] << 8 | sound[10] << 16 | uint32_t(sound[11]) << 24;
  auto entrySize = [&](uint32_t size) {
    std::vector<uint8_t> image = sound;
    for (int i = 0; i < 4; ++i) image[directory + 24 + i] = uint8_t(size >> (8 * i));
    return image;
  };
  std::vector<uint8_t> zeroWord = sound;
  // The entry's stream begins at offset 16; with its first bit word all zero its first
  // token is a long match before any output.
  zeroWord[16] = zeroWord[17] = zeroWord[18] = zeroWord[19] = 0;
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  } cases[] = {
      {"a match before any output", zeroWord},
      {"one byte more than the stream holds", entrySize(3001)},
      {"one byte less", entrySize(2999)},
      {"a size no stream of its length can reach", entrySize(0xFFFFFFF0u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ClearMessageBoxes();
    LoadPackage(c.image);
    WriteFileAt("C:\\a", "old");
    EXPECT_EQ(ExtractPackageFile("a", "C:\\a", 0), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Can't Decode File in Resource !!"});
    EXPECT_EQ(ReadFileAt("C:\\a"), "old");
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "a"}));
    EXPECT_EQ(host::LiveAllocations(), 1) << "the decode window is released";
  }
}

TEST_F(Extract, AFailedWriteLeavesTheOldTargetIntactAndNoTemporaryFile) {
  LoadPackage(BuildPackage({Entry("a", std::string(5000, 'n'))}));
  MakeFolderAt("C:\\Game");
  WriteFileAt("C:\\Game\\a", "old content");
  // The free-space query sees room, but the disk fills up during the write.
  host::FailWritesAfter(100);
  EXPECT_EQ(ExtractPackageFile("a", "C:\\Game\\a", 0), 0);
  EXPECT_TRUE(host::MessageBoxes().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\a"), "old content");
  EXPECT_EQ(ListFolder("C:\\Game"), std::vector<std::string>{"a"});
}

TEST_F(Extract, ATargetInAMissingFolderFailsWithoutAMessage) {
  LoadPackage(BuildPackage({Entry("a", "x")}));
  EXPECT_EQ(ExtractPackageFile("a", "C:\\NoSuchFolder\\a", 0), 0);
  EXPECT_TRUE(host::MessageBoxes().empty());
}

class WholeFile : public MachineTest {};

TEST_F(WholeFile, WritesStampsAndReplaces) {
  const uint8_t data[] = {1, 2, 3};
  FILETIME t = AsFileTime(kEntryTime);
  WriteFileAt("C:\\f", "previous, longer content");
  ASSERT_EQ(WriteWholeFile("C:\\f", data, 3, &t), 1);
  EXPECT_EQ(ReadFileAt("C:\\f"), std::string("\x01\x02\x03", 3));
  ASSERT_EQ(WriteWholeFile("C:\\g", data, 0, nullptr), 1);
  EXPECT_EQ(ReadFileAt("C:\\g"), "");
  EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "f", "g"}));
}

TEST_F(WholeFile, AFullDiskLeavesTheTargetAsItWas) {
  // Real free-space figures: the write itself runs out of room.
  std::vector<uint8_t> data(4096, 'z');
  WriteFileAt("C:\\f", "old");
  host::SetDriveFreeSpace('C', 1000, 1u << 20);
  EXPECT_EQ(WriteWholeFile("C:\\f", data.data(), uint32_t(data.size()), nullptr), 0);
  EXPECT_EQ(ReadFileAt("C:\\f"), "old");
  EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "f"}));
}

TEST_F(WholeFile, AReadOnlyTargetIsNotOverwritten) {
  const uint8_t data[] = {'n'};
  WriteFileAt("C:\\f", "old");
  ASSERT_TRUE(SetFileAttributesA("C:\\f", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(WriteWholeFile("C:\\f", data, 1, nullptr), 0);
  EXPECT_EQ(ReadFileAt("C:\\f"), "old");
  EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "f"}));
}

TEST_F(WholeFile, TheNewFileIsFlushedBeforeItTakesTheTargetsNameWrittenThrough) {
  // A power cut after the rename must find the whole new file: the flush of the
  // temporary file comes first, then the write-through rename; a stamped file is
  // stamped again and flushed under its new name.
  // Each temporary file of the process has a number of its own.
  const auto nextTemporary = [] {
    char temporary[32];
    wsprintfA(temporary, "C:\\~upd%08X_%04X.tmp", unsigned(GetCurrentProcessId()), UpdateSession.TemporaryNumber);
    return std::string(temporary);
  };
  std::string tmp = nextTemporary();
  const uint8_t data[] = {1, 2, 3};
  FILETIME t = AsFileTime(kEntryTime);
  WriteFileAt("C:\\f", "old");
  ASSERT_EQ(WriteWholeFile("C:\\f", data, 3, nullptr), 1);
  EXPECT_EQ(host::FileEvents(),
            (std::vector<std::string>{"flush " + tmp, "moved " + tmp + " -> C:\\f write-through"}));
  host::Reset();
  host::SetDrive('C', host::DriveKind::Fixed, root_);
  tmp = nextTemporary();
  ASSERT_EQ(WriteWholeFile("C:\\f", data, 3, &t), 1);
  EXPECT_EQ(host::FileEvents(), (std::vector<std::string>{"flush " + tmp, "moved " + tmp + " -> C:\\f write-through",
                                                          "flush C:\\f"}));
}

TEST_F(WholeFile, AFailedWriteDiscardsTheTemporaryFileThroughItsHandle) {
  char temporary[32];
  wsprintfA(temporary, "C:\\~upd%08X_0000.tmp", unsigned(GetCurrentProcessId()));
  const std::string tmp = temporary;
  const uint8_t data[] = {1, 2, 3};
  struct Case {
    const char* name;
    host::FileFault fault;
    std::vector<std::string> events;
  } cases[] = {
      {"the write fails", host::FileFault::WriteFails, {"deleted " + tmp}},
      {"the write comes up short", host::FileFault::WriteShort, {"deleted " + tmp}},
      {"the move fails", host::FileFault::MoveFails, {"flush " + tmp, "deleted " + tmp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteFileAt("C:\\f", "old");
    host::InjectFileFault(c.fault, 1);
    EXPECT_EQ(WriteWholeFile("C:\\f", data, 3, nullptr), 0);
    EXPECT_EQ(host::FileEvents(), c.events);
    EXPECT_EQ(ReadFileAt("C:\\f"), "old");
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "f"}));
  }
}

// A file larger than a slice is written in slices: a failure of any slice's write
// leaves the target as it was and no temporary file; a whole one lands byte for byte.
TEST_F(WholeFile, ASlicedWriteFailsOrLandsWhole) {
  const uint32_t size = 2 * WriteSliceBytes + 3;
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i ^ (i >> 13));
  struct Case {
    host::FileFault fault;
    int nth;      // the WriteFile call that fails
    bool lands;   // there are fewer calls: the write succeeds
  } cases[] = {
      {host::FileFault::WriteFails, 1, false}, {host::FileFault::WriteFails, 2, false},
      {host::FileFault::WriteFails, 3, false}, {host::FileFault::WriteShort, 2, false},
      {host::FileFault::WriteShort, 3, false}, {host::FileFault::WriteFails, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.fault)) + " at write " + std::to_string(c.nth));
    TearDown();
    SetUp();
    WriteFileAt("C:\\f", "old");
    host::InjectFileFault(c.fault, c.nth);
    EXPECT_EQ(WriteWholeFile("C:\\f", data.data(), size, nullptr), c.lands ? 1 : 0);
    if (c.lands) {
      EXPECT_TRUE(ReadFileAt("C:\\f") == std::string(data.begin(), data.end()));
    } else {
      EXPECT_EQ(ReadFileAt("C:\\f"), "old");
    }
    EXPECT_EQ(ListFolder("C:\\"), (std::vector<std::string>{"TEMP", "f"}));
    host::InjectFileFault(c.fault, 0);
  }
}

// A file of more than one flush slice is flushed on the way, each FlushSliceBytes, so
// that the flush before the rename has at most one slice left to write.
TEST_F(WholeFile, ALargeFileIsFlushedEachSliceOnTheWay) {
  char temporary[32];
  wsprintfA(temporary, "C:\\~upd%08X_0000.tmp", unsigned(GetCurrentProcessId()));
  const std::string tmp = temporary;
  const std::vector<uint8_t> data(2 * FlushSliceBytes + 3, 'q');
  ASSERT_EQ(WriteWholeFile("C:\\f", data.data(), uint32_t(data.size()), nullptr), 1);
  EXPECT_EQ(host::FileEvents(), (std::vector<std::string>{"flush " + tmp, "flush " + tmp, "flush " + tmp,
                                                          "moved " + tmp + " -> C:\\f write-through"}));
  EXPECT_EQ(ReadFileAt("C:\\f").size(), data.size());
}

class FreeSpace : public MachineTest {};

TEST_F(FreeSpace, UsesGetDiskFreeSpaceExAndKeepsItsAddress) {
  host::SetDriveFreeSpace('C', 123456789012ull, 999999999999ull);
  uint64_t available = 0, total = 0, totalFree = 0;
  ASSERT_TRUE(QueryFreeSpace("C:", &available, &total, &totalFree));
  EXPECT_EQ(available, 123456789012ull);
  EXPECT_EQ(total, 999999999999ull);
  EXPECT_EQ(host::LoadLibraryCalls(), 1);
  EXPECT_EQ(host::FreeLibraryCalls(), 1);
  ASSERT_TRUE(QueryFreeSpace("C:", &available, &total, nullptr));
  EXPECT_EQ(host::LoadLibraryCalls(), 1) << "the address found is kept";
  EXPECT_EQ(host::FreeLibraryCalls(), 1);
}

TEST_F(FreeSpace, FallsBackToClusterCounts) {
  // 8 sectors of 512 bytes a cluster: the figures come in whole 4096-byte clusters.
  host::SetDriveFreeSpace('C', 10 * 4096 + 100, 100 * 4096);
  for (bool loadable : {false, true}) {
    SCOPED_TRACE(loadable ? "function not found" : "kernel32 not loadable");
    ForgetFreeSpaceFunction();
    host::SetKernel32Loadable(loadable);
    host::SetGetDiskFreeSpaceExFound(false);
    uint64_t available = 0, total = 0, totalFree = 7;
    ASSERT_TRUE(QueryFreeSpace("C:", &available, &total, &totalFree));
    EXPECT_EQ(available, 10u * 4096);
    EXPECT_EQ(total, 100u * 4096);
    EXPECT_EQ(totalFree, available);
  }
  EXPECT_EQ(host::LoadLibraryCalls(), host::FreeLibraryCalls() + 1)
      << "only a module that was loaded is released";
}

TEST_F(FreeSpace, AnUnknownDriveFailsAndLeavesTheNumbers) {
  uint64_t available = 11, total = 22, totalFree = 33;
  EXPECT_FALSE(QueryFreeSpace("Q:", &available, &total, &totalFree));
  EXPECT_EQ(available, 11u);
  EXPECT_EQ(total, 22u);
  EXPECT_EQ(totalFree, 33u);
}

}  // namespace
