// Writing PE resources.
//
// A PE image is headers, a table of sections (each a range of the file mapped at an
// address relative to the image base, its RVA), and data directories that point at RVAs.
// The resources are data directory 2: a three-level tree (type, name, language) of
// tables whose leaves give the RVA and size of each resource's bytes.
//
// The tree is rebuilt whole, with every resource the image had, into a new section:
//   - when the section holding the old tree is the last thing in the image, in memory
//     and in the file, holds nothing but the tree (no other directory points into it) and
//     nothing follows it in the file, it is rewritten in place, so embedding again into
//     an embedded image does not grow it;
//   - otherwise the new section is added behind the last section, at the end of the
//     file; everything that was in the file stays at its offset (the COFF symbol table
//     that mingw programs carry, for instance), and the old tree stays, unused; its
//     section, when named .rsrc, is renamed .oldrsrc, for the tools that find the
//     resources by that name rather than by the data directory.
// Then the data directory, SizeOfImage and SizeOfInitializedData describe the new
// layout and the checksum is recomputed. Nothing else in the file changes.
//
// Every field read from the image is bounds-checked first (PeBytes, pe_headers.h), every
// sum is done in 64 bits and held to the 32-bit fields it must fit.
#include "packer/pe/pe_embed.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "qpk_format/package_digest.h"
#include "qpk_format/package_resource.h"
#include "packer/pe/pe_headers.h"

namespace {

constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kDebugDirectory = 6;
constexpr uint32_t kInitializedData = 0x00000040;
constexpr uint32_t kMemoryRead = 0x40000000;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kPageBytes = 4096;
// The most a 32-bit program may take in memory for the updater to start everywhere: the
// system maps the whole image into one free range of the low 2 GiB (large-address aware
// or not), below its own DLLs and blocks near the top of that range (PeLargestImage32).
constexpr uint64_t kMaxImage32 = PeLargestImage32;

void Put16(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
uint64_t AlignUp(uint64_t v, uint32_t alignment) { return (v + alignment - 1) / alignment * alignment; }

// The header fields that the writer reads or changes.
struct Layout : PeHeaders {
  uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfHeaders = 0;
  std::vector<PeSection> sections;
};

bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

// Reads and checks the headers: a PE image whose section table and section data lie
// inside the file, with sane alignments.
bool ReadLayout(const std::vector<uint8_t>& image, Layout* layout, std::string* error) {
  const uint64_t size = image.size();
  const PeBytes file(image);
  static_cast<PeHeaders&>(*layout) = ReadPeHeaders(image);
  switch (layout->fault) {
    case PeHeaderFault::None:
      break;
    case PeHeaderFault::NoMzHeader:
      return Fail(error, "not a Windows program (no MZ header)");
    case PeHeaderFault::NoPeSignature:
      return Fail(error, "not a PE image (no PE signature where the MZ header points)");
    case PeHeaderFault::OptionalHeaderCutShort:
      return Fail(error, "damaged: the optional header is cut short");
    case PeHeaderFault::UnknownOptionalHeader:
      return Fail(error, "damaged: unknown optional header kind " + std::to_string(layout->magic));
    case PeHeaderFault::DirectoriesPastOptionalHeader:
      return Fail(error, "damaged: the data directories run past the optional header");
  }
  layout->sectionAlignment = file.U32(layout->SectionAlignmentField());
  layout->fileAlignment = file.U32(layout->FileAlignmentField());
  layout->sizeOfHeaders = file.U32(layout->SizeOfHeadersField());
  if (layout->directoryCount <= kResourceDirectory) {
    return Fail(error, "the image has no data directory entry for resources (it lists " +
                           std::to_string(layout->directoryCount) + " directories)");
  }
  if (!IsPowerOfTwo(layout->fileAlignment) || !IsPowerOfTwo(layout->sectionAlignment) ||
      layout->fileAlignment > layout->sectionAlignment) {
    return Fail(error, "damaged: file alignment " + std::to_string(layout->fileAlignment) +
                           " and section alignment " + std::to_string(layout->sectionAlignment) +
                           " are not powers of two with the first no larger");
  }
  const uint64_t tableEnd = layout->SectionTableEnd();
  if (tableEnd > size || tableEnd > layout->sizeOfHeaders) {
    return Fail(error, "damaged: the section table runs past the headers");
  }
  if (layout->sizeOfHeaders > size) return Fail(error, "damaged: the headers run past the file");
  const std::vector<PeSection> sections = PeSections(image, *layout);
  for (uint32_t i = 0; i < sections.size(); ++i) {
    const PeSection& s = sections[i];
    if (s.rawSize != 0 && uint64_t(s.rawOffset) + s.rawSize > size) {
      return Fail(error, "damaged: section " + std::to_string(i) + "'s data runs past the end of the file");
    }
    // In ascending order of address, behind the headers, none reaching into the next:
    // what the loader demands, and what lets an RVA name one place in the file.
    const uint64_t previousEnd = layout->sections.empty() ? layout->sizeOfHeaders
                                                          : layout->sections.back().MemoryEnd();
    if (s.virtualAddress < previousEnd) {
      return Fail(error, "damaged: section " + std::to_string(i) +
                             " overlaps the headers or the section before it in memory");
    }
    // Its data behind the headers: a section whose data began inside them would be
    // rewritten over them (and a section in place would start the file anew).
    if (s.rawSize != 0 && s.rawOffset < layout->sizeOfHeaders) {
      return Fail(error, "damaged: section " + std::to_string(i) + "'s data starts at byte " +
                             std::to_string(s.rawOffset) + ", inside the headers (which end at byte " +
                             std::to_string(layout->sizeOfHeaders) + ")");
    }
    layout->sections.push_back(s);
  }
  // No two sections share bytes of the file: what one section's rewrite changes would
  // change the other's too.
  std::vector<size_t> byOffset;
  for (size_t i = 0; i < layout->sections.size(); ++i) {
    if (layout->sections[i].rawSize != 0) byOffset.push_back(i);
  }
  std::sort(byOffset.begin(), byOffset.end(), [&](size_t a, size_t b) {
    return layout->sections[a].rawOffset < layout->sections[b].rawOffset;
  });
  for (size_t k = 1; k < byOffset.size(); ++k) {
    const PeSection& before = layout->sections[byOffset[k - 1]];
    const PeSection& after = layout->sections[byOffset[k]];
    if (uint64_t(before.rawOffset) + before.rawSize > after.rawOffset) {
      return Fail(error, "damaged: the data of sections " + std::to_string(byOffset[k - 1]) + " and " +
                             std::to_string(byOffset[k]) + " overlap in the file (from byte " +
                             std::to_string(after.rawOffset) + ")");
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The resource tree

bool KeyLess(const PeResourceKey& a, const PeResourceKey& b) {
  if (a.isId != b.isId) return !a.isId;  // named entries come first
  return a.isId ? a.id < b.id : a.name < b.name;
}

struct KeyOrder {
  bool operator()(const PeResourceKey& a, const PeResourceKey& b) const { return KeyLess(a, b); }
};

using LanguageMap = std::map<uint16_t, const PeResource*>;
using NameMap = std::map<PeResourceKey, LanguageMap, KeyOrder>;
using TypeMap = std::map<PeResourceKey, NameMap, KeyOrder>;

// A resource whose bytes are left out of the section that is built: its place is kept
// for `size` bytes that are written into the file later.
struct HeldResource {
  PeResourceKey type;
  PeResourceKey name;
  uint16_t language = 0;
  uint64_t size = 0;
  bool Is(const PeResource& r) const { return r.type == type && r.name == name && r.language == language; }
};

// Where one resource's bytes lie in the section.
struct PlacedResource {
  const PeResource* resource;
  uint64_t at;
};

// The bytes of the tree for a section at `sectionRva`: tables, then data entries, then
// the name strings, then each resource's bytes on an 8-byte boundary. The held resource,
// when there is one, counts with its size but its bytes are left out of `out`: what
// follows them comes right after what precedes them.
bool BuildResourceSection(const TypeMap& tree, uint32_t sectionRva, std::vector<uint8_t>* out,
                          std::string* error, const HeldResource* held = nullptr,
                          std::vector<PlacedResource>* placed = nullptr) {
  auto sizeOf = [held](const PeResource* r) { return held && held->Is(*r) ? held->size : uint64_t(r->data.size()); };
  uint64_t heldBytes = 0;
  uint64_t tables = 16 + 8 * uint64_t(tree.size());
  uint64_t leaves = 0;
  uint64_t strings = 0;
  for (const auto& [type, names] : tree) {
    tables += 16 + 8 * uint64_t(names.size());
    if (!type.isId) strings += 2 + 2 * uint64_t(type.name.size());
    for (const auto& [name, languages] : names) {
      tables += 16 + 8 * uint64_t(languages.size());
      leaves += languages.size();
      if (!name.isId) strings += 2 + 2 * uint64_t(name.name.size());
    }
  }
  const uint64_t leafStart = tables;
  const uint64_t stringStart = leafStart + 16 * leaves;
  uint64_t dataAt = AlignUp(stringStart + strings, 8);
  uint64_t end = dataAt;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      for (const auto& [language, resource] : languages) {
        end = AlignUp(end, 8) + sizeOf(resource);
        if (held && held->Is(*resource)) heldBytes = held->size;
      }
    }
  }
  if (uint64_t(sectionRva) + end > kMax32) return Fail(error, "the resources would reach 4 GiB");

  std::vector<uint8_t>& b = *out;
  b.assign(size_t(end - heldBytes), 0);
  uint64_t skipped = 0;  // of the held resource's bytes, once they are passed
  uint64_t nextTable = 0, nextLeaf = leafStart, nextString = stringStart;
  auto putTable = [&](uint64_t at, size_t named, size_t ids) {
    Put16(b, at + 12, uint32_t(named));
    Put16(b, at + 14, uint32_t(ids));
  };
  auto putKey = [&](uint64_t entry, const PeResourceKey& key) {
    if (key.isId) {
      Put32(b, entry, key.id);
      return;
    }
    Put32(b, entry, 0x80000000u | uint32_t(nextString));
    Put16(b, nextString, uint32_t(key.name.size()));
    for (size_t i = 0; i < key.name.size(); ++i) Put16(b, nextString + 2 + 2 * i, key.name[i]);
    nextString += 2 + 2 * key.name.size();
  };
  auto namedCount = [](const auto& map) {
    return size_t(std::count_if(map.begin(), map.end(), [](const auto& e) { return !e.first.isId; }));
  };
  if (tree.size() > 0xFFFF) return Fail(error, "too many resource types");

  const uint64_t root = nextTable;
  nextTable += 16 + 8 * tree.size();
  putTable(root, namedCount(tree), tree.size() - namedCount(tree));
  uint64_t typeEntry = root + 16;
  uint64_t dataCursor = dataAt;
  for (const auto& [type, names] : tree) {
    if (names.size() > 0xFFFF) return Fail(error, "too many resources of one type");
    const uint64_t nameTable = nextTable;
    nextTable += 16 + 8 * names.size();
    putKey(typeEntry, type);
    Put32(b, typeEntry + 4, 0x80000000u | uint32_t(nameTable));
    typeEntry += 8;
    putTable(nameTable, namedCount(names), names.size() - namedCount(names));
    uint64_t nameEntry = nameTable + 16;
    for (const auto& [name, languages] : names) {
      const uint64_t languageTable = nextTable;
      nextTable += 16 + 8 * languages.size();
      putKey(nameEntry, name);
      Put32(b, nameEntry + 4, 0x80000000u | uint32_t(languageTable));
      nameEntry += 8;
      putTable(languageTable, 0, languages.size());
      uint64_t languageEntry = languageTable + 16;
      for (const auto& [language, resource] : languages) {
        Put32(b, languageEntry, language);
        Put32(b, languageEntry + 4, uint32_t(nextLeaf));
        languageEntry += 8;
        dataCursor = AlignUp(dataCursor, 8);
        Put32(b, nextLeaf, uint32_t(sectionRva + dataCursor));
        Put32(b, nextLeaf + 4, uint32_t(sizeOf(resource)));
        Put32(b, nextLeaf + 8, resource->codePage);
        nextLeaf += 16;
        if (placed) placed->push_back({resource, dataCursor});
        if (held && held->Is(*resource)) {
          skipped = held->size;
          dataCursor += held->size;
          continue;
        }
        if (!resource->data.empty()) {
          std::memcpy(&b[dataCursor - skipped], resource->data.data(), resource->data.size());
        }
        dataCursor += resource->data.size();
      }
    }
  }
  return true;
}

// The file data of each debug directory entry (found by file offset, not by RVA), as
// (offset, size) pairs; none when the debug directory lies in no section's file data.
std::vector<std::pair<uint64_t, uint64_t>> DebugData(const std::vector<uint8_t>& image, const Layout& layout) {
  const PeBytes file(image);
  std::vector<std::pair<uint64_t, uint64_t>> data;
  if (layout.directoryCount <= kDebugDirectory) return data;
  const uint32_t rva = file.U32(layout.Directory(kDebugDirectory));
  const uint32_t size = file.U32(layout.Directory(kDebugDirectory) + 4);
  for (const PeSection& holder : layout.sections) {
    if (size == 0 || rva < holder.virtualAddress ||
        uint64_t(rva) + size > uint64_t(holder.virtualAddress) + holder.rawSize) {
      continue;
    }
    const uint64_t at = uint64_t(holder.rawOffset) + (rva - holder.virtualAddress);
    for (uint64_t e = at; e + 28 <= at + size; e += 28) {
      if (file.U32(e + 16) != 0) data.emplace_back(file.U32(e + 24), file.U32(e + 16));
    }
    break;
  }
  return data;
}

// The data directories other than the resources lie inside the image its sections
// describe, and the debug data inside the file: so no section added behind the last one
// is claimed by any of them. A directory of RVA 0 points nowhere and is not looked at.
bool CheckDirectories(const std::vector<uint8_t>& image, const Layout& layout, std::string* error) {
  const PeBytes file(image);
  uint64_t imageEnd = AlignUp(layout.sizeOfHeaders, layout.sectionAlignment);
  for (const PeSection& s : layout.sections) imageEnd = std::max(imageEnd, AlignUp(s.MemoryEnd(), layout.sectionAlignment));
  for (uint32_t d = 0; d < layout.directoryCount; ++d) {
    if (d == kResourceDirectory || d == kSecurityDirectory) continue;
    const uint32_t rva = file.U32(layout.Directory(d));
    const uint32_t size = file.U32(layout.Directory(d) + 4);
    if (rva != 0 && size != 0 && uint64_t(rva) + size > imageEnd) {
      return Fail(error, "damaged: data directory " + std::to_string(d) + " (" + std::to_string(size) +
                             " bytes at RVA " + std::to_string(rva) + ") lies beyond the image's sections");
    }
  }
  for (auto [offset, size] : DebugData(image, layout)) {
    if (offset + size > image.size()) return Fail(error, "damaged: debug data lies beyond the end of the file");
  }
  return true;
}

// Whether the section holding the resource tree can be rewritten in place (see the top).
bool CanRewriteInPlace(const std::vector<uint8_t>& image, const Layout& layout, size_t index) {
  const PeBytes file(image);
  const PeSection& s = layout.sections[index];
  if (s.rawSize == 0 || uint64_t(s.rawOffset) + s.rawSize != image.size()) return false;
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    if (i == index) continue;
    const PeSection& other = layout.sections[i];
    if (other.MemoryEnd() > s.virtualAddress) return false;
    if (other.rawSize != 0 && uint64_t(other.rawOffset) + other.rawSize > s.rawOffset) return false;
  }
  for (uint32_t d = 0; d < layout.directoryCount; ++d) {
    if (d == kResourceDirectory || d == kSecurityDirectory) continue;
    const uint32_t rva = file.U32(layout.Directory(d));
    const uint32_t size = file.U32(layout.Directory(d) + 4);
    if (rva != 0 && size != 0 && uint64_t(rva) + size > s.virtualAddress && rva < s.MemoryEnd()) return false;
  }
  for (auto [offset, size] : DebugData(image, layout)) {
    if (offset + size > s.rawOffset) return false;
  }
  return true;
}

}  // namespace

// The field lies at the same offset in both kinds of optional header, so it is found
// wherever the PE signature places the headers and the file holds it, even when the rest
// of the optional header is damaged.
bool PeChecksumOffset(const std::vector<uint8_t>& image, uint64_t* offset) {
  const PeHeaders headers = ReadPeHeaders(image);
  if (!headers.HasPeSignature() || !PeBytes(image).Has(headers.CheckSumField(), 4)) return false;
  *offset = headers.CheckSumField();
  return true;
}

uint32_t PeChecksum(const std::vector<uint8_t>& image, uint64_t checksumOffset) {
  uint64_t sum = 0;
  const size_t size = image.size();
  for (size_t i = 0; i < size; i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    uint32_t word = image[i];
    if (i + 1 < size) word |= uint32_t(image[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + size);
}

namespace {

// The program WritePeResources writes, with the held resource's bytes left out of
// `bytes` (they go at `heldAt` in the file) and its checksum field zero.
struct ComposedImage {
  std::vector<uint8_t> bytes;
  uint64_t heldAt = 0;
  uint64_t heldSize = 0;
  uint64_t checksumField = 0;
  std::vector<std::pair<const PeResource*, uint64_t>> fileOffsets;  // every resource's bytes
};

bool ComposePeImage(const std::vector<uint8_t>& image, const std::vector<PeResource>& resources,
                    const HeldResource* held, ComposedImage* composed, std::string* error,
                    PeResourcePlacement* placement) {
  Layout layout;
  if (!ReadLayout(image, &layout, error)) return false;
  const PeBytes file(image);
  const uint32_t securityRva = layout.directoryCount > kSecurityDirectory
                                   ? file.U32(layout.Directory(kSecurityDirectory)) : 0;
  const uint32_t securitySize = layout.directoryCount > kSecurityDirectory
                                    ? file.U32(layout.Directory(kSecurityDirectory) + 4) : 0;
  if (securityRva != 0 || securitySize != 0) {
    return Fail(error, "the image is signed: its signature would no longer match; embed into "
                       "the unsigned program, then sign the result");
  }
  if (!CheckDirectories(image, layout, error)) return false;

  TypeMap tree;
  for (const PeResource& r : resources) tree[r.type][r.name].emplace(r.language, &r);

  const uint32_t oldRva = file.U32(layout.Directory(kResourceDirectory));
  const uint32_t oldSize = file.U32(layout.Directory(kResourceDirectory) + 4);
  std::optional<size_t> holder;
  if (oldSize != 0) {
    for (size_t i = 0; i < layout.sections.size(); ++i) {
      const PeSection& s = layout.sections[i];
      if (s.virtualAddress == oldRva && CanRewriteInPlace(image, layout, i)) holder = i;
    }
  }

  std::vector<uint8_t> result;
  std::vector<uint8_t> section;
  uint64_t header;           // where the section's header goes
  uint32_t virtualAddress;
  uint64_t rawOffset;
  uint32_t characteristics = kInitializedData | kMemoryRead;
  uint64_t initializedData = file.U32(layout.SizeOfInitializedDataField());
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  // The section's bytes start on a page boundary of the file, as in memory, where the
  // sections are a page apart: then a loader can map them from the file instead of
  // reading them into memory of the process's own (Wine does so only for such a
  // section), and the package is never held twice.
  const uint64_t rawAlignment = layout.sectionAlignment >= kPageBytes
                                    ? std::max<uint64_t>(layout.fileAlignment, kPageBytes)
                                    : layout.fileAlignment;
  if (holder) {
    const PeSection& s = layout.sections[*holder];
    header = s.header;
    virtualAddress = s.virtualAddress;
    rawOffset = AlignUp(s.rawOffset, rawAlignment);
    characteristics = s.characteristics;
    if (s.characteristics & kInitializedData) initializedData -= std::min<uint64_t>(initializedData, s.rawSize);
    result.assign(image.begin(), image.begin() + s.rawOffset);
    result.resize(size_t(rawOffset), 0);
  } else {
    header = layout.sectionTable + uint64_t(layout.sections.size()) * PeSectionHeaderSize;
    uint64_t firstData = layout.sizeOfHeaders;
    uint64_t memoryEnd = layout.sizeOfHeaders;
    for (const PeSection& s : layout.sections) {
      if (s.rawSize != 0) firstData = std::min<uint64_t>(firstData, s.rawOffset);
      memoryEnd = std::max(memoryEnd, s.MemoryEnd());
    }
    if (layout.sections.size() >= 0xFFFF || header + PeSectionHeaderSize > firstData) {
      return Fail(error, "no room for another section header: the section table ends at byte " +
                             std::to_string(header) + " and the headers at byte " +
                             std::to_string(firstData) + ", and a header takes " +
                             std::to_string(PeSectionHeaderSize));
    }
    for (uint64_t i = header; i < header + PeSectionHeaderSize; ++i) {
      if (image[i] != 0) {
        return Fail(error, "no room for another section header: the bytes after the section "
                           "table (from byte " + std::to_string(header) + ") are in use");
      }
    }
    const uint64_t va = AlignUp(memoryEnd, layout.sectionAlignment);
    if (va > kMax32) return Fail(error, "the image's sections reach 4 GiB");
    virtualAddress = uint32_t(va);
    rawOffset = AlignUp(image.size(), rawAlignment);
    result = image;
    result.resize(size_t(rawOffset), 0);
  }

  std::vector<PlacedResource> placed;
  if (!BuildResourceSection(tree, virtualAddress, &section, error, held, &placed)) return false;
  uint64_t heldBytes = 0;
  for (const PlacedResource& p : placed) {
    if (held && held->Is(*p.resource)) {
      heldBytes = held->size;
      composed->heldAt = rawOffset + p.at;
    }
    composed->fileOffsets.emplace_back(p.resource, rawOffset + p.at);
  }
  composed->heldSize = heldBytes;
  const uint64_t sectionSize = section.size() + heldBytes;
  const uint64_t rawSize = AlignUp(sectionSize, layout.fileAlignment);
  if (rawOffset + rawSize > kMax32) return Fail(error, "the program would reach 4 GiB");
  result.insert(result.end(), section.begin(), section.end());
  result.resize(size_t(rawOffset + rawSize - heldBytes), 0);

  // The image's extent in memory, with the new section in place of the one it replaces.
  uint64_t imageEnd = AlignUp(uint64_t(virtualAddress) + std::max<uint64_t>(sectionSize, 1),
                              layout.sectionAlignment);
  for (size_t i = 0; i < layout.sections.size(); ++i) {
    if (holder && i == *holder) continue;
    imageEnd = std::max(imageEnd, AlignUp(layout.sections[i].MemoryEnd(), layout.sectionAlignment));
  }
  if (imageEnd > (layout.pe32plus ? kMax32 : kMaxImage32)) {
    return Fail(error, "the program would take " + std::to_string(imageEnd) + " bytes in memory, more than " +
                           (layout.pe32plus ? std::string("a PE image can describe")
                                            : "the " + std::to_string(kMaxImage32) +
                                                  " (1.5 GiB) a 32-bit program can count on being given"
                                                  " in one range: make the package smaller (fewer or"
                                                  " better-compressed files)"));
  }
  if (characteristics & kInitializedData) initializedData += rawSize;

  if (!holder) {
    std::memcpy(&result[header], name, 8);
    // The section of the old tree, when it bears the name, gives it up: tools that find
    // the resources by the section's name rather than by the data directory would read
    // the old tree. Windows does not look at section names.
    constexpr char kSuperseded[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
    for (const PeSection& s : layout.sections) {
      if (oldSize != 0 && oldRva >= s.virtualAddress && oldRva < s.MemoryEnd() &&
          std::memcmp(&result[s.header], name, 8) == 0) {
        std::memcpy(&result[s.header], kSuperseded, 8);
      }
    }
  }
  Put32(result, header + 8, uint32_t(sectionSize));
  Put32(result, header + 12, virtualAddress);
  Put32(result, header + 16, uint32_t(rawSize));
  Put32(result, header + 20, uint32_t(rawOffset));
  if (!holder) {
    std::memset(&result[header + 24], 0, 12);  // no relocations or line numbers
    Put32(result, header + 36, characteristics);
    Put16(result, layout.peOffset + 6, uint32_t(layout.sections.size() + 1));
  }
  Put32(result, layout.Directory(kResourceDirectory), virtualAddress);
  Put32(result, layout.Directory(kResourceDirectory) + 4, uint32_t(sectionSize));
  Put32(result, layout.SizeOfImageField(), uint32_t(imageEnd));
  Put32(result, layout.SizeOfInitializedDataField(), uint32_t(std::min(initializedData, kMax32)));
  Put32(result, layout.CheckSumField(), 0);
  composed->checksumField = layout.CheckSumField();

  if (placement) *placement = holder ? PeResourcePlacement::Replaced : PeResourcePlacement::Appended;
  composed->bytes = std::move(result);
  return true;
}

// The image's resources with `replacedTypes` dropped and `changes` put in (see
// ReplacePeResources), composed.
bool ComposeReplaced(const std::vector<uint8_t>& image, const std::vector<PeResourceKey>& replacedTypes,
                     const std::vector<PeResource>& changes, const HeldResource* held,
                     ComposedImage* composed, std::vector<PeResource>* resources, std::string* error,
                     PeResourcePlacement* placement) {
  Layout layout;
  if (!ReadLayout(image, &layout, error)) return false;
  std::string problem;
  if (!ReadPeResources(image, resources, &problem)) {
    return Fail(error, "its resources cannot be read: " + problem);
  }
  std::erase_if(*resources, [&](const PeResource& r) {
    return std::find(replacedTypes.begin(), replacedTypes.end(), r.type) != replacedTypes.end();
  });
  for (const PeResource& change : changes) {
    auto held = std::find_if(resources->begin(), resources->end(), [&](const PeResource& r) {
      return r.type == change.type && r.name == change.name && r.language == change.language;
    });
    if (held != resources->end()) {
      held->data = change.data;
    } else {
      PeResource added;
      added.type = change.type;
      added.name = change.name;
      added.language = change.language;
      added.data = change.data;
      resources->push_back(std::move(added));
    }
  }
  return ComposePeImage(image, *resources, held, composed, error, placement);
}

// The changes EmbedPackageWithDigest makes: the package and its digest, then the
// program's resources; in `replacedTypes` the types whose every resource they replace.
std::vector<PeResource> PackageChanges(std::vector<uint8_t> package, std::vector<uint8_t> digest,
                                       const std::vector<PeResource>& programResources,
                                       std::vector<PeResourceKey>* replacedTypes) {
  const PeResourceKey type = PackageResourceTypeKey();
  std::vector<PeResource> changes(2);
  changes[0].type = changes[1].type = type;
  changes[0].name = PeResourceKey::Id(PackageResourceId);
  changes[1].name = PeResourceKey::Id(PackageDigestResourceId);
  changes[0].language = changes[1].language = PackageResourceLanguage;
  changes[0].data = std::move(package);
  changes[1].data = std::move(digest);
  *replacedTypes = {type};
  for (const PeResource& r : programResources) {
    if (std::find(replacedTypes->begin(), replacedTypes->end(), r.type) == replacedTypes->end()) {
      replacedTypes->push_back(r.type);
    }
    changes.push_back(r);
  }
  return changes;
}

}  // namespace

bool WritePeResources(const std::vector<uint8_t>& image, const std::vector<PeResource>& resources,
                      std::vector<uint8_t>* out, std::string* error, PeResourcePlacement* placement) {
  ComposedImage composed;
  if (!ComposePeImage(image, resources, nullptr, &composed, error, placement)) return false;
  Put32(composed.bytes, composed.checksumField, PeChecksum(composed.bytes, composed.checksumField));
  *out = std::move(composed.bytes);
  return true;
}

bool SetPeResource(const std::vector<uint8_t>& image, const PeResourceKey& type,
                   const PeResourceKey& name, uint16_t language, const std::vector<uint8_t>& data,
                   std::vector<uint8_t>* out, std::string* error, PeResourcePlacement* placement) {
  PeResource change;
  change.type = type;
  change.name = name;
  change.language = language;
  change.data = data;
  return SetPeResources(image, {change}, out, error, placement);
}

bool SetPeResources(const std::vector<uint8_t>& image, const std::vector<PeResource>& changes,
                    std::vector<uint8_t>* out, std::string* error, PeResourcePlacement* placement) {
  return ReplacePeResources(image, {}, changes, out, error, placement);
}

bool ReplacePeResources(const std::vector<uint8_t>& image, const std::vector<PeResourceKey>& replacedTypes,
                        const std::vector<PeResource>& changes, std::vector<uint8_t>* out,
                        std::string* error, PeResourcePlacement* placement) {
  ComposedImage composed;
  std::vector<PeResource> resources;
  if (!ComposeReplaced(image, replacedTypes, changes, nullptr, &composed, &resources, error, placement)) {
    return false;
  }
  Put32(composed.bytes, composed.checksumField, PeChecksum(composed.bytes, composed.checksumField));
  *out = std::move(composed.bytes);
  return true;
}

bool MakePackageDigestResource(const std::vector<uint8_t>& package, std::vector<uint8_t>* digest,
                               std::string* error) {
  if (package.size() > 0xFFFFFFFFu) return Fail(error, "a package is smaller than 4 GiB");
  const uint32_t size = uint32_t(package.size());
  PackageHeader header;
  PackageProblem problem = CheckPackageHeader(package.data(), size, &header);
  if (problem.fault != PackageFault::None) return Fail(error, DescribePackageFault(problem.fault));
  const uint32_t recordSize = PackageDigestSize(header.EntryCount);
  if (recordSize == 0) return Fail(error, "too many entries for a digest");
  std::vector<PackageEntry> directory(header.EntryCount);
  problem = LoadPackageDirectory(package.data(), size, header, directory.data());
  if (problem.fault != PackageFault::None) return Fail(error, DescribePackageFault(problem.fault));
  digest->assign(recordSize, 0);
  MakePackageDigest(package.data(), size, header, directory.data(), digest->data());
  return true;
}

PeResourceKey PackageResourceTypeKey() {
  return PeResourceKey::Name(
      std::u16string(PackageResourceType, PackageResourceType + sizeof PackageResourceType - 1));
}

std::vector<const PeResource*> OtherPackageResources(const std::vector<PeResource>& resources) {
  const PeResourceKey type = PackageResourceTypeKey();
  std::vector<const PeResource*> others;
  for (const PeResource& r : resources) {
    if (!(r.type == type)) continue;
    const bool ours = r.language == PackageResourceLanguage &&
                      (r.name == PeResourceKey::Id(PackageResourceId) ||
                       r.name == PeResourceKey::Id(PackageDigestResourceId));
    if (!ours) others.push_back(&r);
  }
  return others;
}

std::string DescribeUpdateResource(const PeResource& resource) {
  std::string name;
  if (resource.name.isId) {
    name = std::to_string(resource.name.id);
  } else {
    name = "\"";
    for (char16_t unit : resource.name.name) {
      if (unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\') {
        name += char(unit);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(unit));
        name += escaped;
      }
    }
    name += "\"";
  }
  return "UPDATE " + name + " in language " + std::to_string(resource.language);
}

bool EmbedPackageWithDigest(const std::vector<uint8_t>& image, const std::vector<uint8_t>& package,
                            std::vector<uint8_t>* out, std::string* error,
                            PeResourcePlacement* placement) {
  return EmbedPackageWithDigest(image, package, {}, out, error, placement);
}

bool EmbedPackageWithDigest(const std::vector<uint8_t>& image, const std::vector<uint8_t>& package,
                            const std::vector<PeResource>& programResources, std::vector<uint8_t>* out,
                            std::string* error, PeResourcePlacement* placement) {
  std::vector<uint8_t> digest;
  std::string problem;
  if (!MakePackageDigestResource(package, &digest, &problem)) {
    return Fail(error, "the package: " + problem);
  }
  std::vector<PeResourceKey> replacedTypes;
  const std::vector<PeResource> changes = PackageChanges(package, std::move(digest), programResources, &replacedTypes);
  return ReplacePeResources(image, replacedTypes, changes, out, error, placement);
}

bool PlanPackageEmbedding(const std::vector<uint8_t>& image, uint64_t packageSize, uint32_t digestSize,
                          const std::vector<PeResource>& programResources, PeProgramPlan* plan,
                          std::string* error, PeResourcePlacement* placement) {
  if (packageSize > kMax32) return Fail(error, "the package: a package is smaller than 4 GiB");
  std::vector<PeResourceKey> replacedTypes;
  const std::vector<PeResource> changes =
      PackageChanges({}, std::vector<uint8_t>(digestSize, 0), programResources, &replacedTypes);
  HeldResource held;
  held.type = changes[0].type;
  held.name = changes[0].name;
  held.language = changes[0].language;
  held.size = packageSize;
  ComposedImage composed;
  std::vector<PeResource> resources;
  if (!ComposeReplaced(image, replacedTypes, changes, &held, &composed, &resources, error, placement)) {
    return false;
  }
  bool digestFound = false;
  for (const auto& [resource, at] : composed.fileOffsets) {
    if (resource->type == changes[1].type && resource->name == changes[1].name &&
        resource->language == changes[1].language) {
      plan->digestAt = at;
      digestFound = true;
    }
  }
  // The digest is the package's next resource in the tree (the same type, the next id),
  // so its bytes follow the package's: they are written once the package has gone by.
  if (!digestFound || plan->digestAt < composed.heldAt + packageSize) {
    return Fail(error, "the package's digest would not follow the package in the program");
  }
  plan->bytes = std::move(composed.bytes);
  plan->packageAt = composed.heldAt;
  plan->packageSize = packageSize;
  plan->digestSize = digestSize;
  plan->checksumField = composed.checksumField;
  return true;
}

PeChecksumStream::PeChecksumStream(uint64_t checksumOffset) : field_(checksumOffset) {}

void PeChecksumStream::Add(const uint8_t* bytes, size_t count) {
  size_t i = 0;
  if (count == 0) return;
  if (position_ & 1) {  // the high byte of the word begun last time
    AddWord(position_ - 1, low_ | uint32_t(bytes[0]) << 8);
    i = 1;
  }
  uint64_t sum = 0;
  const uint64_t base = position_;
  for (; i + 1 < count; i += 2) {
    const uint64_t at = base + i;
    if (at >= field_ && at < field_ + 4) continue;
    sum += uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
  }
  sum_ += sum;
  if (i < count) low_ = bytes[i];
  position_ += count;
}

void PeChecksumStream::AddWord(uint64_t at, uint32_t word) {
  if (at >= field_ && at < field_ + 4) return;
  sum_ += word;
}

uint32_t PeChecksumStream::Finish() const {
  uint64_t sum = sum_;
  if (position_ & 1) {  // an odd last byte counts as a word of its own
    const uint64_t at = position_ - 1;
    if (!(at >= field_ && at < field_ + 4)) sum += low_;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + position_);
}
