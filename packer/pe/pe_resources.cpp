// PE resources. The resource directory (data directory 2) is a tree of three levels,
// type, name and language; its entries hold offsets from the start of the directory,
// its data entries RVAs of the bytes. Every read goes through one bounds-checked helper,
// and the tree is walked to a fixed depth, so a damaged file can neither overrun nor loop.
// Each table is read once, and the resources' bytes together are at most the file's
// size, so a small file whose tables or data entries are referenced over and over cannot
// make the reader produce more than the file holds.
#include "packer/pe/pe_resources.h"

#include <unordered_set>

#include "packer/pe/pe_headers.h"

namespace {

constexpr uint32_t kResourceDirectoryIndex = 2;

struct Walk {
  const PeBytes& file;
  std::vector<PeSection> sections;
  uint64_t directoryOffset = 0;  // file offset of the resource directory
  uint32_t directorySize = 0;
  std::string* error;
  std::unordered_set<uint32_t> tablesRead;  // offsets from the directory start
  uint64_t dataBytes = 0;                   // of every resource read so far

  bool Fail(const std::string& what) {
    *error = what;
    return false;
  }

  // File offset of `rva`, when `length` bytes from there lie in one section's file data.
  bool FileOffset(uint32_t rva, uint32_t length, uint64_t* offset) const {
    for (const PeSection& s : sections) {
      const uint64_t span = s.rawSize;
      if (rva >= s.virtualAddress && uint64_t(rva) - s.virtualAddress + length <= span) {
        *offset = uint64_t(s.rawOffset) + (rva - s.virtualAddress);
        return file.Has(*offset, length);
      }
    }
    return false;
  }

  bool ReadKey(uint32_t nameField, PeResourceKey* key) {
    if (!(nameField & 0x80000000u)) {
      *key = PeResourceKey::Id(uint16_t(nameField));
      return true;
    }
    const uint64_t at = directoryOffset + (nameField & 0x7FFFFFFFu);
    if ((nameField & 0x7FFFFFFFu) + uint64_t(2) > directorySize || !file.Has(at, 2)) {
      return Fail("a resource name lies outside the resource directory");
    }
    const uint16_t length = file.U16(at);
    if ((nameField & 0x7FFFFFFFu) + 2 + uint64_t(length) * 2 > directorySize) {
      return Fail("a resource name runs past the resource directory");
    }
    std::u16string name;
    for (uint16_t i = 0; i < length; ++i) name.push_back(char16_t(file.U16(at + 2 + 2 * i)));
    *key = PeResourceKey::Name(name);
    return true;
  }

  // One directory table at `tableOffset` (from the directory start), level 0..2.
  bool ReadTable(uint32_t tableOffset, int level, PeResource partial,
                 std::vector<PeResource>* out) {
    const uint64_t at = directoryOffset + tableOffset;
    if (uint64_t(tableOffset) + 16 > directorySize || !file.Has(at, 16)) {
      return Fail("a resource table lies outside the resource directory");
    }
    if (!tablesRead.insert(tableOffset).second) {
      return Fail("the resource table at byte " + std::to_string(tableOffset) +
                  " of the resource directory is referenced more than once");
    }
    const uint32_t count = uint32_t(file.U16(at + 12)) + file.U16(at + 14);
    if (uint64_t(tableOffset) + 16 + uint64_t(count) * 8 > directorySize) {
      return Fail("a resource table's entries run past the resource directory");
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t nameField = file.U32(at + 16 + 8 * i);
      const uint32_t target = file.U32(at + 20 + 8 * i);
      PeResource entry = partial;
      if (level == 2) {
        entry.language = uint16_t(nameField);
      } else if (!ReadKey(nameField, level == 0 ? &entry.type : &entry.name)) {
        return false;
      }
      const bool isTable = (target & 0x80000000u) != 0;
      if (isTable != (level < 2)) return Fail("the resource tree is not three levels deep");
      if (isTable) {
        if (!ReadTable(target & 0x7FFFFFFFu, level + 1, entry, out)) return false;
        continue;
      }
      if (uint64_t(target) + 16 > directorySize || !file.Has(directoryOffset + target, 16)) {
        return Fail("a resource data entry lies outside the resource directory");
      }
      entry.dataRva = file.U32(directoryOffset + target);
      const uint32_t size = file.U32(directoryOffset + target + 4);
      entry.codePage = file.U32(directoryOffset + target + 8);
      uint64_t dataOffset = 0;
      if (!FileOffset(entry.dataRva, size, &dataOffset)) {
        return Fail("a resource's data lies outside the file");
      }
      dataBytes += size;
      if (dataBytes > file.Size()) {
        return Fail("the resources' data add up to more than the file's " +
                    std::to_string(file.Size()) + " bytes (data entries used more than once)");
      }
      entry.data.assign(file.At(dataOffset), file.At(dataOffset) + size);
      out->push_back(std::move(entry));
    }
    return true;
  }
};

}  // namespace

bool ReadPeResources(const std::vector<uint8_t>& image, std::vector<PeResource>* resources,
                     std::string* error) {
  resources->clear();
  const PeBytes file(image);
  Walk walk{file, {}, 0, 0, error, {}, 0};
  const PeHeaders headers = ReadPeHeaders(image);
  switch (headers.fault) {
    case PeHeaderFault::None: break;
    case PeHeaderFault::NoMzHeader: return walk.Fail("not a Windows program (no MZ header)");
    case PeHeaderFault::NoPeSignature: return walk.Fail("not a PE image (no PE signature)");
    case PeHeaderFault::OptionalHeaderCutShort: return walk.Fail("the optional header is cut short");
    case PeHeaderFault::UnknownOptionalHeader: return walk.Fail("unknown optional header kind");
    case PeHeaderFault::DirectoriesPastOptionalHeader:
      return walk.Fail("the data directories run past the optional header");
  }
  if (!file.Has(headers.sectionTable, headers.SectionTableEnd() - headers.sectionTable)) {
    return walk.Fail("the section table is cut short");
  }
  walk.sections = PeSections(image, headers);
  if (headers.directoryCount <= kResourceDirectoryIndex) return true;
  const uint32_t rva = file.U32(headers.Directory(kResourceDirectoryIndex));
  const uint32_t size = file.U32(headers.Directory(kResourceDirectoryIndex) + 4);
  if (rva == 0 && size == 0) return true;
  if (!walk.FileOffset(rva, size, &walk.directoryOffset)) {
    return walk.Fail("the resource directory lies outside the file");
  }
  walk.directorySize = size;
  return walk.ReadTable(0, 0, PeResource{}, resources);
}

const PeResource* FindPeResource(const std::vector<PeResource>& resources,
                                 const PeResourceKey& type, const PeResourceKey& name,
                                 uint16_t language) {
  for (const PeResource& r : resources) {
    if (r.type == type && r.name == name && r.language == language) return &r;
  }
  return nullptr;
}
