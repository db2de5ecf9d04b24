// The package digest: a record stored beside the package in the updater's program (its
// own resource, package_resource.h) that lets the updater and qpk tell a damaged package
// from the one the publisher built.
//
// What it guards against: damage on the way to the player (a broken download, a bad
// disk), not someone who can rewrite the program; they could rewrite the digest too,
// and a code signature is what stops them. So the check is a CRC, not a cryptographic
// hash: a pass over the package costs a small fraction of decoding it.
//
// The CRC is CRC-32C (Castagnoli): polynomial 0x1EDC6F41 (0x82F63B78 reflected), input
// and output reflected, initial value 0xFFFFFFFF, final XOR 0xFFFFFFFF; its check value,
// the CRC of the nine bytes "123456789", is 0xE3069283. What it detects, for sure or by
// chance:
//   - every change confined to 32 consecutive bits (any CRC whose polynomial has degree
//     32 and a nonzero constant term detects every such burst), so every change of one
//     byte, whatever the value and wherever it lies;
//   - every truncation or extension: the record holds the package's length, compared
//     first;
//   - any other change, reordering blocks included, with a probability of missing it of
//     2^-32: each input bit's effect on the CRC depends on its distance from the end, so
//     bytes that swap places change it like any other change of several bytes.
//
// The record (little-endian) names the whole package and each of its parts, so qpk can
// say which part is damaged; the updater checks only the whole, in one pass:
//
//   0   4  Magic        "QPKD"
//   4   2  Version      1
//   6   2  HeaderBytes  bytes before the region table: 28 in version 1
//   8   2  RegionBytes  bytes of one region record: 12 in version 1
//   10  2  Flags        0 (none defined)
//   12  4  RecordCrc    CRC-32C of the whole record, these 4 bytes counted as zero
//   16  4  PackageSize  the package's length in bytes
//   20  4  PackageCrc   CRC-32C of those bytes
//   24  4  RegionCount  the records that follow: 2 + the package's EntryCount
//   28     regions, each: Offset (4), Length (4), Crc (4) of one part of the package
//
// Region 0 is the 16-byte header, region 1 the directory (EntryCount x 32 bytes, or the
// compressed directory to the end of the package), region 2 + i the StoredSize bytes of
// entry i's data. The filler between blocks belongs to no region but to the whole.
//
// Growth: a later version keeps every field above at its place and meaning and only
// appends, to the header (HeaderBytes) or to each region (RegionBytes), so a reader of
// version 1 still checks a later record. A change that cannot keep to that takes a new
// magic, which a reader of this version refuses as damaged: an updater must never run a
// package it cannot check.
//
// No function here calls the system or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qpk_format/package_format.h"

// CRC-32C of `size` bytes, continuing `crc` (0 to begin): Crc32c(Crc32c(0, a), b) is the
// CRC of a followed by b.
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size);

constexpr uint16_t PackageDigestVersion = 1;
constexpr uint32_t PackageDigestHeaderBytes = 28;
constexpr uint32_t PackageDigestRegionBytes = 12;
constexpr uint32_t PackageDigestFixedRegions = 2;  // the header and the directory

enum class DigestFault {
  None,
  RecordMalformed,  // no "QPKD" magic, a version or sizes this reader cannot take, or a
                    // region table that does not fit the record
  RecordDamaged,    // the record's own CRC does not match: the digest itself is damaged
  SizeMismatch,     // the package is shorter or longer than the digest says
  ContentMismatch,  // the package's CRC differs from the digest's
};

struct PackageDigestRegion {
  uint32_t Offset;
  uint32_t Length;
  uint32_t Crc;
};

// The fields of a record that passed ReadPackageDigest; the regions stay in the record.
struct PackageDigestView {
  uint16_t Version;
  uint32_t PackageSize;
  uint32_t PackageCrc;
  uint32_t RegionCount;
  uint32_t RegionBytes;
  uint32_t HeaderBytes;
  const uint8_t* Record;
};

// Checks the record's form and its own CRC and fills `view`. Reads nothing outside
// record[0, recordSize).
DigestFault ReadPackageDigest(const uint8_t* record, uint32_t recordSize, PackageDigestView* view);

// Region `index` (below view.RegionCount) of a record that ReadPackageDigest accepted.
PackageDigestRegion PackageDigestRegionAt(const PackageDigestView& view, uint32_t index);

// Whether the region lies inside image[0, imageSize) and its bytes have its CRC.
bool PackageRegionMatches(const uint8_t* image, uint32_t imageSize, const PackageDigestRegion& region);

// The updater's check: the record is sound, and `image` has the length and the CRC it
// gives. One pass over the image.
DigestFault CheckPackageDigest(const uint8_t* image, uint32_t imageSize, const uint8_t* record,
                               uint32_t recordSize);

// The size of the record for a package of `entryCount` entries; 0 when it would not fit
// in 32 bits.
uint32_t PackageDigestSize(uint32_t entryCount);

// Writes the record of a package whose header passed CheckPackageHeader and whose
// directory (`directory`, header.EntryCount records) passed LoadPackageDirectory, into
// `record` of PackageDigestSize(header.EntryCount) bytes.
void MakePackageDigest(const uint8_t* image, uint32_t imageSize, const PackageHeader& header,
                       const PackageEntry* directory, uint8_t* record);

// MakePackageDigest for a package that goes by in pieces, for a writer that does not hold
// it whole: Begin with the header and directory, Add every byte of the image in order
// (in pieces of any size), then Finish; the record is then the one MakePackageDigest
// writes for that image. The state is plain data: nothing is allocated.
struct PackageDigestStream {
  uint8_t* Record;
  uint32_t ImageSize;
  uint32_t EntryCount;
  const PackageEntry* Directory;
  uint64_t Position;        // image bytes added so far
  uint32_t WholeCrc;
  uint64_t DirectoryStart;  // the directory's region
  uint64_t DirectoryEnd;
  uint32_t DirectoryCrc;
  uint32_t Chain;           // the region of the header and entries being summed: 0 is the
                            // header, 1 + i entry i; EntryCount + 1 when all are done
  uint64_t ChainStart;
  uint64_t ChainEnd;
  uint32_t ChainCrc;
};

void BeginPackageDigest(PackageDigestStream* stream, uint32_t imageSize, const PackageHeader& header,
                        const PackageEntry* directory, uint8_t* record);
void AddToPackageDigest(PackageDigestStream* stream, const uint8_t* bytes, size_t count);
void FinishPackageDigest(PackageDigestStream* stream);

// One line of English that says what is wrong, for the publisher tool.
const char* DescribeDigestFault(DigestFault fault);
