// Opening packages: well-formed ones in both directory forms, and a table of malformed
// images that must be refused without reading or writing outside any buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "package/package.h"
#include "qpk_format/package_format.h"
#include "platform/host/host_control.h"
#include "tests/test_support.h"

namespace {

std::vector<PackerEntry> SampleEntries() {
  PackerEntry script{"UPDATE.INI", BytesOf("[SETUP]\r\nCompanyName=x\r\n"), 0x01D0000012345678ull};
  PackerEntry text{"readme.txt", TextLikeBytes(5000, 1), 0x01D0000000000001ull};
  PackerEntry noise{"noise.bin", RandomBytes(777, 2), 0x01D0000000000002ull};
  text.storage = PackerEntry::Storage::Compressed;
  noise.storage = PackerEntry::Storage::Stored;
  return {script, text, noise};
}

PackageHeader HeaderOf(const std::vector<uint8_t>& image) {
  PackageHeader h;
  std::memcpy(&h, image.data(), sizeof h);
  return h;
}

void SetHeader(std::vector<uint8_t>& image, const PackageHeader& h) {
  std::memcpy(image.data(), &h, sizeof h);
}

// Rewrites a stored directory entry in place.
template <typename Edit>
std::vector<uint8_t> EditStoredEntry(std::vector<uint8_t> image, uint32_t index, Edit edit) {
  const PackageHeader h = HeaderOf(image);
  PackageEntry e;
  uint8_t* at = image.data() + h.DirectoryOffset + index * PackageEntrySize;
  std::memcpy(&e, at, sizeof e);
  edit(e);
  std::memcpy(at, &e, sizeof e);
  return image;
}

PackageFault Check(const std::vector<uint8_t>& image) {
  // An exact-size heap copy, so a read past the image is a real overrun.
  std::vector<uint8_t> copy(image);
  PackageHeader header;
  PackageProblem p = CheckPackageHeader(copy.data(), uint32_t(copy.size()), &header);
  if (p.fault != PackageFault::None) return p.fault;
  std::vector<PackageEntry> directory(header.EntryCount);
  return LoadPackageDirectory(copy.data(), uint32_t(copy.size()), header, directory.data()).fault;
}

class PackageOpen : public MachineTest {};

TEST_F(PackageOpen, BothDirectoryFormsGiveTheSameRecords) {
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed directory" : "stored directory");
    std::vector<uint8_t> image = BuildPackage(SampleEntries(), compressed);
    EXPECT_EQ(HeaderOf(image).HeaderFlags & 1, compressed ? 1u : 0u);
    Package* package = OpenPackage(image.data(), uint32_t(image.size()));
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(std::memcmp(&package->Header, image.data(), 16), 0) << "header copied as it stands";
    ASSERT_EQ(package->Header.EntryCount, 3u);
    const PackageEntry* entries = PackageEntriesOf(package);
    EXPECT_STREQ(entries[0].EntryName, "UPDATE.INI");
    EXPECT_STREQ(entries[1].EntryName, "readme.txt");
    EXPECT_EQ(entries[1].EntryFlags, EntryFlagCompressed);
    EXPECT_EQ(entries[1].EntrySize, 5000u);
    EXPECT_EQ(entries[2].EntryFlags, EntryFlagStored);
    EXPECT_EQ(entries[2].StoredSize, 777u);
    EXPECT_EQ(PackageTime(entries[0].LastWriteTime), 0x01D0000012345678ull);
    GlobalFree(package);
  }
}

TEST_F(PackageOpen, AnEmptyPackageOpens) {
  for (bool compressed : {true, false}) {
    std::vector<uint8_t> image = BuildPackage({}, compressed);
    Package* package = OpenPackage(image.data(), uint32_t(image.size()));
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->Header.EntryCount, 0u);
    GlobalFree(package);
  }
}

TEST_F(PackageOpen, AFailedAllocationGivesNullAndKeepsNothing) {
  std::vector<uint8_t> image = BuildPackage(SampleEntries());
  const long before = host::LiveAllocations();
  host::FailAllocation(1);
  EXPECT_EQ(OpenPackage(image.data(), uint32_t(image.size())), nullptr);
  EXPECT_EQ(host::LiveAllocations(), before);
}

TEST_F(PackageOpen, MalformedImagesAreRefused) {
  const std::vector<uint8_t> stored = BuildPackage(SampleEntries(), false);
  const std::vector<uint8_t> compressed = BuildPackage(SampleEntries(), true);
  auto header = [&](std::vector<uint8_t> image, auto edit) {
    PackageHeader h = HeaderOf(image);
    edit(h);
    SetHeader(image, h);
    return image;
  };
  // A stored directory that decodes "too short": entry count one more than recorded.
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    PackageFault fault;
  } cases[] = {
      {"shorter than a header", std::vector<uint8_t>(stored.begin(), stored.begin() + 15),
       PackageFault::TooSmall},
      {"bad magic", header(stored, [](PackageHeader& h) { h.Magic[2] = 'Z'; }), PackageFault::BadMagic},
      {"magic without its zero byte", header(stored, [](PackageHeader& h) { h.Magic[3] = '!'; }),
       PackageFault::BadMagic},
      {"entry count overflows 32 bits", header(stored, [](PackageHeader& h) { h.EntryCount = 0x08000000; }),
       PackageFault::CountOverflow},
      {"largest count that fits, directory outside",
       header(stored, [](PackageHeader& h) { h.EntryCount = 0x07FFFFFF; }), PackageFault::DirectoryOutside},
      {"directory offset beyond the image",
       header(stored, [](PackageHeader& h) { h.DirectoryOffset = 0xFFFFFFF0u; }),
       PackageFault::DirectoryOutside},
      {"stored directory cut short",
       std::vector<uint8_t>(stored.begin(), stored.end() - 1), PackageFault::DirectoryOutside},
      {"compressed directory cut short",
       std::vector<uint8_t>(compressed.begin(), compressed.end() - 1), PackageFault::DirectoryCorrupt},
      {"compressed directory far too short for its entry count",
       header(compressed, [](PackageHeader& h) { h.EntryCount = 0x07FFFFFF; }), PackageFault::DirectoryCorrupt},
      {"compressed directory holds fewer entries than counted",
       header(compressed, [](PackageHeader& h) { h.EntryCount = 4; }), PackageFault::DirectoryCorrupt},
      {"compressed directory holds more entries than counted",
       header(compressed, [](PackageHeader& h) { h.EntryCount = 2; }), PackageFault::DirectoryCorrupt},
      {"name without a zero byte",
       EditStoredEntry(stored, 1, [](PackageEntry& e) { std::memset(e.EntryName, 'n', 15); }),
       PackageFault::NameUnterminated},
      {"last entry's data beyond the image",
       EditStoredEntry(stored, 2, [](PackageEntry& e) { e.StoredSize = e.EntrySize = 0x7FFFFFFF; }),
       PackageFault::DataOutside},
      {"data offsets that would wrap in 32 bits",
       EditStoredEntry(stored, 0, [](PackageEntry& e) { e.StoredSize = 0xFFFFFFF8u; e.EntryFlags = 2; }),
       PackageFault::DataOutside},
      {"stored entry whose sizes differ",
       EditStoredEntry(stored, 2, [](PackageEntry& e) { e.EntrySize += 1; }),
       PackageFault::StoredSizeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.image), c.fault);
    std::vector<uint8_t> copy(c.image);
    EXPECT_EQ(OpenPackage(copy.data(), uint32_t(copy.size())), nullptr);
  }
  EXPECT_EQ(host::LiveAllocations(), 0) << "a refused package leaves nothing allocated";
}

TEST_F(PackageOpen, EveryTruncationIsRefused) {
  for (bool compressed : {true, false}) {
    const std::vector<uint8_t> image = BuildPackage(SampleEntries(), compressed);
    for (size_t cut = 1; cut < image.size(); ++cut) {
      std::vector<uint8_t> copy(image.begin(), image.begin() + cut);
      Package* package = OpenPackage(copy.data(), uint32_t(copy.size()));
      EXPECT_EQ(package, nullptr) << "cut at " << cut << (compressed ? " (compressed)" : " (stored)");
      if (package) GlobalFree(package);
    }
  }
}

TEST(PackageFormat, DataOffsetsFollowTheRoundedStoredSizes) {
  PackageEntry entries[5] = {};
  const uint32_t sizes[5] = {0, 1, 16, 17, 5};
  for (int i = 0; i < 5; ++i) entries[i].StoredSize = sizes[i];
  uint64_t offsets[5];
  ComputeDataOffsets(entries, 5, offsets);
  // 0 adds nothing, 1 and 16 add 16, 17 adds 32.
  EXPECT_EQ(offsets[0], 16u);
  EXPECT_EQ(offsets[1], 16u);
  EXPECT_EQ(offsets[2], 32u);
  EXPECT_EQ(offsets[3], 48u);
  EXPECT_EQ(offsets[4], 80u);
}

}  // namespace
