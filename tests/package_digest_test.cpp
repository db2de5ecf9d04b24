// The package digest: the CRC-32C against its published check values and a bit-by-bit
// form of its definition, the changes it must detect, and the record: what the updater
// checks (length, content, the record's own form) and what lets qpk name a damaged part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qpk_format/package_digest.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-32C one bit at a time, straight from its definition: reflected polynomial
// 0x82F63B78, initial value and final XOR 0xFFFFFFFF.
uint32_t BitwiseCrc32c(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

uint32_t Crc(const Bytes& data) { return Crc32c(0, data.data(), data.size()); }

TEST(Crc32c, PublishedCheckValues) {
  Bytes ascending(32), descending(32);
  for (int i = 0; i < 32; ++i) {
    ascending[i] = uint8_t(i);
    descending[i] = uint8_t(31 - i);
  }
  struct Case {
    const char* name;
    Bytes data;
    uint32_t crc;
  } cases[] = {
      {"nothing", {}, 0x00000000u},
      {"\"123456789\"", BytesOf("123456789"), 0xE3069283u},
      // The iSCSI test vectors (RFC 3720, B.4).
      {"32 zero bytes", Bytes(32, 0x00), 0x8A9136AAu},
      {"32 bytes 0xFF", Bytes(32, 0xFF), 0x62A8AB43u},
      {"32 ascending bytes", ascending, 0x46DD794Eu},
      {"32 descending bytes", descending, 0x113FDB5Cu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Crc(c.data), c.crc);
  }
}

// The eight-bytes-a-step loop against the definition, for every length around its step,
// every alignment, and continued across every split.
TEST(Crc32c, AgreesWithTheDefinitionForEveryLengthAlignmentAndSplit) {
  const Bytes data = RandomBytes(300, 11);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= 80; ++length) {
      ASSERT_EQ(Crc32c(0, data.data() + offset, length), BitwiseCrc32c(data.data() + offset, length))
          << "offset " << offset << ", length " << length;
    }
  }
  const uint32_t whole = BitwiseCrc32c(data.data(), data.size());
  for (size_t split = 0; split <= data.size(); ++split) {
    const uint32_t first = Crc32c(0, data.data(), split);
    ASSERT_EQ(Crc32c(first, data.data() + split, data.size() - split), whole) << "split at " << split;
  }
}

TEST(Crc32c, DetectsEveryChangeOfOneByte) {
  Bytes data = TextLikeBytes(700, 3);
  const uint32_t sound = Crc(data);
  for (size_t at = 0; at < data.size(); ++at) {
    const uint8_t original = data[at];
    for (int value = 0; value < 256; ++value) {
      if (value == original) continue;
      data[at] = uint8_t(value);
      ASSERT_NE(Crc(data), sound) << "byte " << at << " set to " << value;
    }
    data[at] = original;
  }
}

// Every burst of up to 32 bits: for bursts of up to 16 bits every pattern at every bit
// position of a short message; for longer ones, random patterns (first and last bit set)
// at random positions of a longer one.
TEST(Crc32c, DetectsEveryBurstOfUpTo32Bits) {
  auto flip = [](Bytes& data, uint64_t firstBit, uint64_t pattern, int length) {
    for (int i = 0; i < length; ++i) {
      if (pattern >> i & 1) data[(firstBit + i) / 8] ^= uint8_t(1u << ((firstBit + i) % 8));
    }
  };
  Bytes shortMessage = RandomBytes(24, 5);
  const uint32_t shortSound = Crc(shortMessage);
  for (int length = 1; length <= 16; ++length) {
    for (uint64_t start = 0; start + length <= shortMessage.size() * 8; ++start) {
      for (uint64_t middle = 0; middle < (length > 2 ? 1u << (length - 2) : 1u); ++middle) {
        const uint64_t pattern = length == 1 ? 1 : (1u | middle << 1 | 1ull << (length - 1));
        flip(shortMessage, start, pattern, length);
        ASSERT_NE(Crc(shortMessage), shortSound) << "burst of " << length << " bits at bit " << start;
        flip(shortMessage, start, pattern, length);
      }
    }
  }
  Bytes message = RandomBytes(4096, 6);
  const uint32_t sound = Crc(message);
  std::mt19937_64 random(17);
  for (int trial = 0; trial < 200000; ++trial) {
    const int length = 17 + int(random() % 16);
    const uint64_t pattern = 1u | (random() & ((1ull << length) - 1)) | 1ull << (length - 1);
    const uint64_t start = random() % (message.size() * 8 - length + 1);
    flip(message, start, pattern, length);
    ASSERT_NE(Crc(message), sound) << "burst of " << length << " bits at bit " << start;
    flip(message, start, pattern, length);
  }
}

// ---------------------------------------------------------------------------------------
// The record

class Digest : public ::testing::Test {
 protected:
  // A package with a compressed and a stored entry, and one whose stored size leaves
  // filler before the next block.
  void SetUp() override {
    image_ = BuildPackage({{"UPDATE.INI", TextLikeBytes(2000, 1), 0x01D0000000000000ull},
                           {"bgm.dat", RandomBytes(3001, 2), 0x01D0000000000000ull},
                           {"sys.arc", TextLikeBytes(5000, 3), 0x01D0000000000000ull}});
    ASSERT_EQ(CheckPackageHeader(image_.data(), Size(image_), &header_).fault, PackageFault::None);
    directory_.resize(header_.EntryCount);
    ASSERT_EQ(LoadPackageDirectory(image_.data(), Size(image_), header_, directory_.data()).fault,
              PackageFault::None);
    ASSERT_TRUE(IsEntryCompressed(directory_[0]));
    ASSERT_FALSE(IsEntryCompressed(directory_[1]));
    record_ = Record(image_);
  }
  static uint32_t Size(const Bytes& b) { return uint32_t(b.size()); }
  Bytes Record(const Bytes& image) const {
    Bytes record(PackageDigestSize(header_.EntryCount));
    MakePackageDigest(image.data(), Size(image), header_, directory_.data(), record.data());
    return record;
  }
  DigestFault Check(const Bytes& image, const Bytes& record) const {
    return CheckPackageDigest(image.data(), Size(image), record.data(), Size(record));
  }
  // The regions of the record that `image` does not match.
  std::vector<uint32_t> Mismatches(const Bytes& image) const {
    PackageDigestView view;
    EXPECT_EQ(ReadPackageDigest(record_.data(), Size(record_), &view), DigestFault::None);
    std::vector<uint32_t> bad;
    for (uint32_t i = 0; i < view.RegionCount; ++i) {
      if (!PackageRegionMatches(image.data(), Size(image), PackageDigestRegionAt(view, i))) bad.push_back(i);
    }
    return bad;
  }
  uint64_t DataOffset(uint32_t entry) const {
    std::vector<uint64_t> offsets(header_.EntryCount);
    ComputeDataOffsets(directory_.data(), header_.EntryCount, offsets.data());
    return offsets[entry];
  }
  // The record's CRC field set to the CRC of the record with that field as zero.
  static void Seal(Bytes& record) {
    std::memset(&record[12], 0, 4);
    const uint32_t crc = Crc(record);
    for (int i = 0; i < 4; ++i) record[12 + i] = uint8_t(crc >> (8 * i));
  }

  Bytes image_, record_;
  PackageHeader header_{};
  std::vector<PackageEntry> directory_;
};

TEST_F(Digest, TheSoundPackageMatchesAndEveryRegionIsNamed) {
  EXPECT_EQ(Check(image_, record_), DigestFault::None);
  EXPECT_TRUE(Mismatches(image_).empty());
  PackageDigestView view;
  ASSERT_EQ(ReadPackageDigest(record_.data(), Size(record_), &view), DigestFault::None);
  EXPECT_EQ(view.Version, 1);
  EXPECT_EQ(view.PackageSize, image_.size());
  EXPECT_EQ(view.PackageCrc, Crc(image_));
  ASSERT_EQ(view.RegionCount, 2 + header_.EntryCount);
  const PackageDigestRegion headerRegion = PackageDigestRegionAt(view, 0);
  EXPECT_EQ(headerRegion.Offset, 0u);
  EXPECT_EQ(headerRegion.Length, 16u);
  const PackageDigestRegion directory = PackageDigestRegionAt(view, 1);
  EXPECT_EQ(directory.Offset, header_.DirectoryOffset);
  EXPECT_EQ(uint64_t(directory.Offset) + directory.Length, image_.size()) << "the compressed directory runs to the end";
  for (uint32_t i = 0; i < header_.EntryCount; ++i) {
    const PackageDigestRegion entry = PackageDigestRegionAt(view, 2 + i);
    EXPECT_EQ(entry.Offset, DataOffset(i)) << i;
    EXPECT_EQ(entry.Length, directory_[i].StoredSize) << i;
  }
}

TEST_F(Digest, EveryChangedByteOfThePackageIsFoundAndLocated) {
  // Where each byte of the package belongs: a region, or the filler that none holds.
  PackageDigestView view;
  ASSERT_EQ(ReadPackageDigest(record_.data(), Size(record_), &view), DigestFault::None);
  std::vector<int> owner(image_.size(), -1);
  for (uint32_t r = 0; r < view.RegionCount; ++r) {
    const PackageDigestRegion region = PackageDigestRegionAt(view, r);
    for (uint32_t b = 0; b < region.Length; ++b) owner[region.Offset + b] = int(r);
  }
  ASSERT_NE(std::count(owner.begin(), owner.end(), -1), 0) << "the fixture has filler";
  Bytes damaged = image_;
  for (size_t at = 0; at < damaged.size(); ++at) {
    damaged[at] ^= 0x01;
    ASSERT_EQ(Check(damaged, record_), DigestFault::ContentMismatch) << "byte " << at;
    const std::vector<uint32_t> bad = Mismatches(damaged);
    if (owner[at] < 0) {
      ASSERT_TRUE(bad.empty()) << "filler byte " << at;
    } else {
      ASSERT_EQ(bad, std::vector<uint32_t>{uint32_t(owner[at])}) << "byte " << at;
    }
    damaged[at] ^= 0x01;
  }
}

TEST_F(Digest, LengthChangesAndReorderingsAreFound) {
  struct Case {
    const char* name;
    Bytes image;
    DigestFault fault;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t(1), size_t(16), image_.size() - header_.DirectoryOffset, image_.size() - 1}) {
    cases.push_back({"cut short", Bytes(image_.begin(), image_.end() - long(cut)), DigestFault::SizeMismatch});
  }
  Bytes grown = image_;
  grown.push_back(0);
  cases.push_back({"a zero byte appended", grown, DigestFault::SizeMismatch});
  cases.push_back({"nothing", {}, DigestFault::SizeMismatch});
  // The first two 16-byte lines of the stored entry's data swapped, and two bytes swapped.
  Bytes swapped = image_;
  const uint64_t stored = DataOffset(1);
  std::swap_ranges(swapped.begin() + long(stored), swapped.begin() + long(stored) + 16,
                   swapped.begin() + long(stored) + 16);
  cases.push_back({"two lines of an entry swapped", swapped, DigestFault::ContentMismatch});
  Bytes twoBytes = image_;
  std::swap(twoBytes[stored + 5], twoBytes[stored + 900]);
  ASSERT_NE(twoBytes, image_);
  cases.push_back({"two bytes swapped", twoBytes, DigestFault::ContentMismatch});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.image, record_), c.fault);
  }
  // A cut reaches the directory's region first (it runs to the end), then the entries.
  EXPECT_EQ(Mismatches(Bytes(image_.begin(), image_.end() - 1)), (std::vector<uint32_t>{1}));
  EXPECT_EQ(Mismatches(Bytes(image_.begin(), image_.begin() + long(DataOffset(2)) + 10)),
            (std::vector<uint32_t>{1, 4}));
}

TEST_F(Digest, ADamagedOrForeignRecordIsRefused) {
  struct Case {
    std::string name;
    Bytes record;
    DigestFault fault;
  };
  std::vector<Case> cases;
  auto with = [&](const std::string& name, auto change, DigestFault fault, bool seal) {
    Bytes record = record_;
    change(record);
    if (seal) Seal(record);
    cases.push_back({name, record, fault});
  };
  with("another magic", [](Bytes& r) { r[3] = 'E'; }, DigestFault::RecordMalformed, true);
  with("version 0", [](Bytes& r) { r[4] = 0; }, DigestFault::RecordMalformed, true);
  with("a header shorter than version 1's", [](Bytes& r) { r[6] = 24; }, DigestFault::RecordMalformed, true);
  with("regions shorter than version 1's", [](Bytes& r) { r[8] = 8; }, DigestFault::RecordMalformed, true);
  with("one region more than the record holds", [](Bytes& r) { r[24] += 1; }, DigestFault::RecordMalformed, true);
  with("a region's end cut off", [](Bytes& r) { r.resize(r.size() - 4); }, DigestFault::RecordMalformed, true);
  with("nothing but the magic", [](Bytes& r) { r.resize(4); }, DigestFault::RecordMalformed, false);
  with("the package's CRC changed", [](Bytes& r) { r[20] ^= 1; }, DigestFault::RecordDamaged, false);
  with("a region's CRC changed", [](Bytes& r) { r[r.size() - 1] ^= 0x80; }, DigestFault::RecordDamaged, false);
  with("the record's own CRC changed", [](Bytes& r) { r[12] ^= 4; }, DigestFault::RecordDamaged, false);
  // Sealed anew, a changed record is its own: the package is what no longer matches.
  with("another length recorded", [](Bytes& r) { r[16] ^= 1; }, DigestFault::SizeMismatch, true);
  with("another CRC recorded", [](Bytes& r) { r[21] ^= 1; }, DigestFault::ContentMismatch, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(image_, c.record), c.fault);
  }
  // Every single changed byte of the record is seen, whichever fault it shows as.
  for (size_t at = 0; at < record_.size(); ++at) {
    Bytes record = record_;
    record[at] ^= 0x10;
    ASSERT_NE(Check(image_, record), DigestFault::None) << "record byte " << at;
  }
}

// A later version that appends a field to the header and to each region is still
// checked by this reader, region by region.
TEST_F(Digest, ALaterVersionThatOnlyAppendsIsStillChecked) {
  Bytes later(record_.begin(), record_.begin() + PackageDigestHeaderBytes);
  later.insert(later.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  const uint32_t regions = 2 + header_.EntryCount;
  for (uint32_t i = 0; i < regions; ++i) {
    const auto at = record_.begin() + PackageDigestHeaderBytes + 12 * i;
    later.insert(later.end(), at, at + 12);
    later.insert(later.end(), {1, 2, 3, 4});
  }
  later[4] = 2;   // version
  later[6] = 32;  // header bytes
  later[8] = 16;  // region bytes
  Seal(later);
  EXPECT_EQ(Check(image_, later), DigestFault::None);
  PackageDigestView view;
  ASSERT_EQ(ReadPackageDigest(later.data(), Size(later), &view), DigestFault::None);
  for (uint32_t i = 0; i < regions; ++i) {
    const PackageDigestRegion region = PackageDigestRegionAt(view, i);
    EXPECT_TRUE(PackageRegionMatches(image_.data(), Size(image_), region)) << i;
  }
  Bytes damaged = image_;
  damaged[DataOffset(2) + 3] ^= 0x20;
  EXPECT_EQ(Check(damaged, later), DigestFault::ContentMismatch);
}

TEST_F(Digest, AStoredDirectoryIsItsOwnRegion) {
  image_ = BuildPackage({{"a.dat", BytesOf("aaaa"), 0}, {"b.dat", BytesOf("bb"), 0}}, false);
  ASSERT_EQ(CheckPackageHeader(image_.data(), Size(image_), &header_).fault, PackageFault::None);
  directory_.resize(header_.EntryCount);
  ASSERT_EQ(LoadPackageDirectory(image_.data(), Size(image_), header_, directory_.data()).fault,
            PackageFault::None);
  record_ = Record(image_);
  EXPECT_EQ(Check(image_, record_), DigestFault::None);
  Bytes damaged = image_;
  damaged[header_.DirectoryOffset + 40] ^= 1;  // the second record's name
  EXPECT_EQ(Mismatches(damaged), std::vector<uint32_t>{1});
}

// The record made as the package goes by in pieces is the one made from the whole image,
// for every way of cutting it: pieces that end inside the header, inside an entry, in the
// filler between blocks, on the directory's first byte.
TEST(DigestStream, GivesTheRecordOfTheWholeImageForAnyPieces) {
  PackerEntry stored{"s.dat", RandomBytes(777, 3), 5};
  stored.storage = PackerEntry::Storage::Stored;
  const struct {
    const char* name;
    Bytes image;
  } packages[] = {
      {"compressed directory", BuildPackage({{"a.dat", TextLikeBytes(5000, 1), 1},
                                             {"empty", {}, 2},
                                             {"r.bin", RandomBytes(3001, 2), 3},
                                             stored})},
      {"stored directory", BuildPackage({{"a.dat", BytesOf("aaaa"), 0}, {"b.dat", BytesOf("bbbbbbbbbbbbbbbbbb"), 0}}, false)},
      {"no entries", BuildPackage({})},
      {"only an empty entry", BuildPackage({{"e", {}, 0}}, false)},
  };
  for (const auto& package : packages) {
    SCOPED_TRACE(package.name);
    const Bytes& image = package.image;
    const uint32_t size = uint32_t(image.size());
    PackageHeader header{};
    ASSERT_EQ(CheckPackageHeader(image.data(), size, &header).fault, PackageFault::None);
    std::vector<PackageEntry> directory(header.EntryCount);
    ASSERT_EQ(LoadPackageDirectory(image.data(), size, header, directory.data()).fault, PackageFault::None);
    Bytes whole(PackageDigestSize(header.EntryCount));
    MakePackageDigest(image.data(), size, header, directory.data(), whole.data());
    for (size_t piece : {size_t(1), size_t(3), size_t(16), size_t(17), size_t(1000), image.size()}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      Bytes streamed(whole.size(), 0xEE);
      PackageDigestStream stream;
      BeginPackageDigest(&stream, size, header, directory.data(), streamed.data());
      for (size_t at = 0; at < image.size(); at += piece) {
        AddToPackageDigest(&stream, image.data() + at, std::min(piece, image.size() - at));
      }
      FinishPackageDigest(&stream);
      EXPECT_EQ(streamed, whole);
    }
  }
}

}  // namespace
