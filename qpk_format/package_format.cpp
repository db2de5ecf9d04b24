#include "qpk_format/package_format.h"

#include <cstring>

namespace {

PackageProblem Fine() { return PackageProblem{PackageFault::None, 0, {LzStatus::Ok, 0, 0}}; }

PackageProblem Fault(PackageFault fault, uint32_t entryIndex = 0) {
  return PackageProblem{fault, entryIndex, {LzStatus::Ok, 0, 0}};
}

}  // namespace

PackageProblem CheckPackageHeader(const uint8_t* image, uint32_t imageSize,
                                  PackageHeader* header) {
  if (imageSize < PackageHeaderSize) return Fault(PackageFault::TooSmall);
  std::memcpy(header, image, sizeof *header);
  if (std::memcmp(header->Magic, "QPK", 4) != 0) return Fault(PackageFault::BadMagic);
  const uint64_t packageBytes = uint64_t(header->EntryCount) * PackageEntrySize + PackageHeaderSize;
  if (packageBytes > 0xFFFFFFFFu) return Fault(PackageFault::CountOverflow);
  if (header->DirectoryOffset > imageSize) {
    return Fault(PackageFault::DirectoryOutside);
  }
  const uint64_t directoryBytes = uint64_t(header->EntryCount) * PackageEntrySize;
  if (IsDirectoryCompressed(*header)) {
    if (directoryBytes > LzMaxDecodedSize(imageSize - header->DirectoryOffset)) {
      return Fault(PackageFault::DirectoryCorrupt);
    }
  } else if (header->DirectoryOffset + directoryBytes > imageSize) {
    return Fault(PackageFault::DirectoryOutside);
  }
  return Fine();
}

PackageProblem LoadPackageDirectory(const uint8_t* image, uint32_t imageSize,
                                    const PackageHeader& header, PackageEntry* directory) {
  const uint32_t directoryBytes = header.EntryCount * PackageEntrySize;
  const uint8_t* at = image + header.DirectoryOffset;
  if (IsDirectoryCompressed(header)) {
    LzDecodeReport report = LzDecodeStream(reinterpret_cast<uint8_t*>(directory), directoryBytes,
                                           at, imageSize - header.DirectoryOffset);
    if (report.status != LzStatus::Ok) {
      return PackageProblem{PackageFault::DirectoryCorrupt, 0, report};
    }
  } else if (directoryBytes != 0) {
    std::memcpy(directory, at, directoryBytes);
  }

  uint64_t offset = PackageHeaderSize;
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    const PackageFault fault = CheckPackageEntry(directory[i], offset, imageSize);
    if (fault != PackageFault::None) return Fault(fault, i);
    offset += PackageBlockSpan(directory[i].StoredSize);
  }
  return Fine();
}

PackageFault CheckPackageEntry(const PackageEntry& entry, uint64_t dataOffset, uint32_t imageSize) {
  if (std::memchr(entry.EntryName, 0, sizeof entry.EntryName) == nullptr) {
    return PackageFault::NameUnterminated;
  }
  if (dataOffset + entry.StoredSize > imageSize) return PackageFault::DataOutside;
  if (!IsEntryCompressed(entry) && entry.StoredSize != entry.EntrySize) {
    return PackageFault::StoredSizeMismatch;
  }
  return PackageFault::None;
}

void ComputeDataOffsets(const PackageEntry* directory, uint32_t count, uint64_t* offsets) {
  uint64_t offset = PackageHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    offsets[i] = offset;
    offset += PackageBlockSpan(directory[i].StoredSize);
  }
}

LzDecodeReport DecodePackageEntry(const uint8_t* image, const PackageEntry& entry,
                                  uint32_t dataOffset, uint8_t* destination) {
  return LzDecodeStream(destination, entry.EntrySize, image + dataOffset, entry.StoredSize);
}

const char* DescribePackageFault(PackageFault fault) {
  switch (fault) {
    case PackageFault::None: return "ok";
    case PackageFault::TooSmall: return "too small to hold a package header (16 bytes)";
    case PackageFault::BadMagic: return "not a QPK package (the header does not begin with \"QPK\" and a zero byte)";
    case PackageFault::CountOverflow: return "the entry count is too large to be real";
    case PackageFault::DirectoryOutside: return "the directory does not lie inside the package";
    case PackageFault::DirectoryCorrupt: return "the compressed directory is damaged";
    case PackageFault::NameUnterminated: return "the entry name has no terminating zero byte in its 15-byte field";
    case PackageFault::DataOutside: return "the entry's data does not lie inside the package";
    case PackageFault::StoredSizeMismatch: return "a stored entry whose stored size differs from its size";
    case PackageFault::EntryCorrupt: return "the entry's compressed data is damaged";
  }
  return "unknown fault";
}
