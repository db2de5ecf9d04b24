// The headers of a Windows PE image (32- or 64-bit) as qpk's resource reader and writer
// need them: the MZ header's pointer, the PE signature, the optional header's kind, the
// data directories and the section table. Read once, every offset checked against the
// file before anything is read from it.
#pragma once

#include <cstdint>
#include <vector>

// Little-endian reads from an image, each checked against its size: a read that does not
// lie wholly inside gives 0.
class PeBytes {
 public:
  explicit PeBytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  uint16_t U16(uint64_t offset) const {
    return Has(offset, 2) ? uint16_t(bytes_[offset] | bytes_[offset + 1] << 8) : 0;
  }
  uint32_t U32(uint64_t offset) const {
    if (!Has(offset, 4)) return 0;
    return uint32_t(bytes_[offset]) | uint32_t(bytes_[offset + 1]) << 8 |
           uint32_t(bytes_[offset + 2]) << 16 | uint32_t(bytes_[offset + 3]) << 24;
  }
  // The bytes from `offset`; the caller has checked them with Has.
  const uint8_t* At(uint64_t offset) const { return bytes_.data() + offset; }
  uint64_t Size() const { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
};

constexpr uint32_t PeSectionHeaderSize = 40;

struct PeSection {
  uint64_t header = 0;  // file offset of its 40-byte header
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
  // The extent in memory, counting file data beyond VirtualSize too: a reader that maps
  // an RVA through SizeOfRawData must find no other section there.
  uint64_t MemoryEnd() const {
    return uint64_t(virtualAddress) + (virtualSize > rawSize ? virtualSize : rawSize);
  }
};

// What keeps an image from being read as a PE image, in the order it is checked.
enum class PeHeaderFault {
  None,
  NoMzHeader,            // shorter than an MZ header, or no "MZ"
  NoPeSignature,         // none where the MZ header points
  OptionalHeaderCutShort,  // past the file, or too short for its fields
  UnknownOptionalHeader,   // neither PE32 (0x10B) nor PE32+ (0x20B)
  DirectoriesPastOptionalHeader,
};

// On a fault, the fields read before it are set: past NoPeSignature, peOffset and
// optional are where the headers claim, whatever is wrong behind them.
struct PeHeaders {
  PeHeaderFault fault = PeHeaderFault::None;
  uint64_t peOffset = 0;
  uint64_t optional = 0;  // file offset of the optional header
  uint32_t optionalSize = 0;
  uint16_t magic = 0;
  bool pe32plus = false;
  uint64_t directories = 0;  // file offset of data directory 0
  uint32_t directoryCount = 0;
  uint64_t sectionTable = 0;  // behind the optional header
  uint32_t sectionCount = 0;

  // An MZ header that points at a PE signature: peOffset and optional are placed.
  bool HasPeSignature() const {
    return fault != PeHeaderFault::NoMzHeader && fault != PeHeaderFault::NoPeSignature;
  }
  uint64_t Directory(uint32_t index) const { return directories + 8 * uint64_t(index); }
  uint64_t SectionTableEnd() const {
    return sectionTable + uint64_t(sectionCount) * PeSectionHeaderSize;
  }
  // Fields of the optional header, the same in both kinds.
  uint64_t SizeOfInitializedDataField() const { return optional + 8; }
  uint64_t SectionAlignmentField() const { return optional + 32; }
  uint64_t FileAlignmentField() const { return optional + 36; }
  uint64_t SizeOfImageField() const { return optional + 56; }
  uint64_t SizeOfHeadersField() const { return optional + 60; }
  uint64_t CheckSumField() const { return optional + 64; }
};

// The headers up to the data directories, which lie inside the optional header, which
// lies inside the file. The section table is placed, not checked: see PeSections.
PeHeaders ReadPeHeaders(const std::vector<uint8_t>& image);

// The section headers, in table order; none when the table does not lie wholly inside
// the file.
std::vector<PeSection> PeSections(const std::vector<uint8_t>& image, const PeHeaders& headers);
