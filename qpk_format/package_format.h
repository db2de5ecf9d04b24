// The QPK package format: the header, the directory and where each entry's data lies.
//
// Layout (little-endian, offsets from the first byte of the package):
//   0                 16-byte PackageHeader
//   16                the entries' data, one block per entry in directory order, each
//                     block starting on a multiple of 16 (filler bytes are never read)
//   DirectoryOffset   EntryCount records of 32 bytes, stored, or LZ-compressed as one
//                     stream that runs to the end of the package (HeaderFlags bit 0)
// The directory has no offsets: an entry's data begins at 16 plus the sum of the
// 16-byte-rounded StoredSize of every entry before it.
//
// This layer has no user interface and no session state; the updater's package
// operations and the publisher tool both stand on it. Every check here is bounded by the
// image size and computed in 64 bits, so no count or offset in a package can overflow it.
#pragma once

#include <cstdint>

#include "qpk_format/file_time.h"
#include "qpk_format/lz_decode.h"

#pragma pack(push, 1)
struct PackageHeader {
  char Magic[4];  // "QPK" and a zero byte
  uint32_t HeaderFlags;
  uint32_t DirectoryOffset;
  uint32_t EntryCount;
};

struct PackageFileTime {  // the layout of a FILETIME: 100 ns units since 1601, UTC
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

struct PackageEntry {
  char EntryName[15];  // code page 932, ended by a zero byte inside the field
  uint8_t EntryFlags;
  PackageFileTime LastWriteTime;
  uint32_t EntrySize;   // decoded size
  uint32_t StoredSize;  // bytes in the package
};
#pragma pack(pop)

static_assert(sizeof(PackageHeader) == 16);
static_assert(sizeof(PackageEntry) == 32);

constexpr uint32_t PackageHeaderSize = 16;
constexpr uint32_t PackageEntrySize = 32;
constexpr uint32_t PackageBlockAlign = 16;
constexpr uint32_t PackageMaxNameBytes = 14;
constexpr uint32_t HeaderFlagDirectoryCompressed = 1;
constexpr uint8_t EntryFlagStored = 1;      // the value packages in use hold for a stored entry
constexpr uint8_t EntryFlagCompressed = 2;  // the only bit a reader looks at

inline bool IsDirectoryCompressed(const PackageHeader& header) {
  return (header.HeaderFlags & HeaderFlagDirectoryCompressed) != 0;
}
inline bool IsEntryCompressed(const PackageEntry& entry) {
  return (entry.EntryFlags & EntryFlagCompressed) != 0;
}
inline uint64_t PackageTime(const PackageFileTime& time) { return FileTimeValue(time); }

// The space one entry's block takes: StoredSize rounded up to a multiple of 16.
inline uint64_t PackageBlockSpan(uint32_t storedSize) {
  return (uint64_t(storedSize) + 15) & ~uint64_t(15);
}

enum class PackageFault {
  None,
  TooSmall,            // fewer than 16 bytes: no header
  BadMagic,            // Magic is not "QPK" and a zero byte
  CountOverflow,       // EntryCount * 32 + 16 does not fit in 32 bits
  DirectoryOutside,    // the directory does not lie inside the image
  DirectoryCorrupt,    // the compressed directory does not decode to EntryCount * 32 bytes
  NameUnterminated,    // an EntryName has no zero byte inside its field
  DataOutside,         // an entry's data block does not lie inside the image
  StoredSizeMismatch,  // a stored entry whose StoredSize differs from its EntrySize
  EntryCorrupt,        // a compressed entry does not decode to exactly EntrySize bytes
};

struct PackageProblem {
  PackageFault fault;
  uint32_t entryIndex;  // for the entry faults
  LzDecodeReport lz;    // for DirectoryCorrupt and EntryCorrupt
};

// Checks the header fields against the image. `image` holds `imageSize` bytes. A
// compressed directory too short to decode to EntryCount records is refused here, before
// anyone allocates room for them.
PackageProblem CheckPackageHeader(const uint8_t* image, uint32_t imageSize,
                                  PackageHeader* header);

// Copies or decodes the directory of an image whose header passed CheckPackageHeader
// into `directory` (room for header.EntryCount entries), then checks every entry's name
// and the place of its data. The data of compressed entries is not decoded here.
PackageProblem LoadPackageDirectory(const uint8_t* image, uint32_t imageSize,
                                    const PackageHeader& header, PackageEntry* directory);

// Checks one directory record whose data begins at `dataOffset`: its name ends inside
// its field, its data block lies inside the image, a stored entry's sizes agree.
PackageFault CheckPackageEntry(const PackageEntry& entry, uint64_t dataOffset, uint32_t imageSize);

// Offset of each entry's data, by the walk over the directory, for entries 0..count-1.
// `offsets` receives `count` values.
void ComputeDataOffsets(const PackageEntry* directory, uint32_t count, uint64_t* offsets);

// Decodes one compressed entry whose block lies inside the image (as LoadPackageDirectory
// guarantees) into `destination` of EntrySize bytes.
LzDecodeReport DecodePackageEntry(const uint8_t* image, const PackageEntry& entry,
                                  uint32_t dataOffset, uint8_t* destination);

// One line of English that says what is wrong, for the publisher tool.
const char* DescribePackageFault(PackageFault fault);
