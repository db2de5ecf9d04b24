#include "packer/pe/pe_headers.h"

#include <cstring>

PeHeaders ReadPeHeaders(const std::vector<uint8_t>& image) {
  const PeBytes file(image);
  PeHeaders h;
  if (!file.Has(0, 64) || image[0] != 'M' || image[1] != 'Z') {
    h.fault = PeHeaderFault::NoMzHeader;
    return h;
  }
  h.peOffset = file.U32(0x3C);
  if (!file.Has(h.peOffset, 24) || std::memcmp(file.At(h.peOffset), "PE\0\0", 4) != 0) {
    h.fault = PeHeaderFault::NoPeSignature;
    return h;
  }
  h.sectionCount = file.U16(h.peOffset + 6);
  h.optionalSize = file.U16(h.peOffset + 20);
  h.optional = h.peOffset + 24;
  if (!file.Has(h.optional, h.optionalSize) || h.optionalSize < 2) {
    h.fault = PeHeaderFault::OptionalHeaderCutShort;
    return h;
  }
  h.magic = file.U16(h.optional);
  if (h.magic != 0x10B && h.magic != 0x20B) {
    h.fault = PeHeaderFault::UnknownOptionalHeader;
    return h;
  }
  h.pe32plus = h.magic == 0x20B;
  const uint64_t optionalEnd = h.optional + h.optionalSize;
  const uint64_t countField = h.optional + (h.pe32plus ? 108 : 92);
  if (countField + 4 > optionalEnd) {
    h.fault = PeHeaderFault::OptionalHeaderCutShort;
    return h;
  }
  h.directoryCount = file.U32(countField);
  h.directories = countField + 4;
  if (h.directories + 8 * uint64_t(h.directoryCount) > optionalEnd) {
    h.fault = PeHeaderFault::DirectoriesPastOptionalHeader;
    return h;
  }
  h.sectionTable = optionalEnd;
  return h;
}

std::vector<PeSection> PeSections(const std::vector<uint8_t>& image, const PeHeaders& headers) {
  const PeBytes file(image);
  std::vector<PeSection> sections;
  if (headers.fault != PeHeaderFault::None ||
      !file.Has(headers.sectionTable, uint64_t(headers.sectionCount) * PeSectionHeaderSize)) {
    return sections;
  }
  for (uint32_t i = 0; i < headers.sectionCount; ++i) {
    const uint64_t at = headers.sectionTable + uint64_t(i) * PeSectionHeaderSize;
    sections.push_back({at, file.U32(at + 8), file.U32(at + 12), file.U32(at + 16),
                        file.U32(at + 20), file.U32(at + 36)});
  }
  return sections;
}
