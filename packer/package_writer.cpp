// The package writer.
//
// The image is built in one pass: the header's place, each entry's block at the next
// multiple of 16 (the gap filled with zero bytes), then the directory. The directory
// has no offsets, so the reader finds each block by adding the rounded stored sizes of
// the entries before it; the blocks are therefore laid down in directory order and every
// block's padding is exactly what that walk skips.
#include "packer/package_writer.h"

#include <cstring>

#include "package/package_format.h"

namespace {

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

std::string EntryLabel(size_t index, const std::string& name) {
  std::string label = "entry " + std::to_string(index) + " \"";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      label += "\\x";
      label += hex[c >> 4];
      label += hex[c & 15];
    } else {
      label += char(c);
    }
  }
  return label + "\"";
}

// Empty when the name fits the 15-byte field with its terminating zero byte.
std::string NameProblem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > PackageMaxNameBytes) {
    return "the name is " + std::to_string(name.size()) + " bytes long; at most " +
           std::to_string(PackageMaxNameBytes) + " fit";
  }
  if (name.find('\0') != std::string::npos) return "the name contains a zero byte";
  return {};
}

}  // namespace

bool WritePackage(const std::vector<PackerEntry>& entries, const PackOptions& options,
                  std::vector<uint8_t>* image, std::string* error) {
  constexpr uint64_t kMax32 = 0xFFFFFFFFu;
  if (entries.size() > (kMax32 - PackageHeaderSize) / PackageEntrySize) {
    *error = "too many entries for one package (" + std::to_string(entries.size()) + ")";
    return false;
  }

  std::vector<uint8_t> out(PackageHeaderSize, 0);
  std::vector<uint8_t> directory(entries.size() * PackageEntrySize, 0);
  uint64_t bytesDone = 0;

  for (size_t i = 0; i < entries.size(); ++i) {
    const PackerEntry& entry = entries[i];
    if (std::string problem = NameProblem(entry.name); !problem.empty()) {
      *error = EntryLabel(i, entry.name) + ": " + problem;
      return false;
    }
    if (entry.data.size() > kMax32) {
      *error = EntryLabel(i, entry.name) + ": " + std::to_string(entry.data.size()) +
               " bytes; an entry holds less than 4 GiB";
      return false;
    }

    std::vector<uint8_t> compressed;
    bool compress = false;
    if (entry.storage != PackerEntry::Storage::Stored) {
      compressed = LzEncode(entry.data.data(), entry.data.size(), options.parse);
      compress = entry.storage == PackerEntry::Storage::Compressed ||
                 compressed.size() < entry.data.size();
    }
    const std::vector<uint8_t>& block = compress ? compressed : entry.data;
    if (block.size() > kMax32) {
      *error = EntryLabel(i, entry.name) + ": the compressed data reaches 4 GiB";
      return false;
    }

    uint64_t paddedEnd = uint64_t(out.size()) + PackageBlockSpan(uint32_t(block.size()));
    if (paddedEnd > kMax32) {
      *error = EntryLabel(i, entry.name) + ": the package would reach 4 GiB";
      return false;
    }
    out.insert(out.end(), block.begin(), block.end());
    out.resize(size_t(paddedEnd), 0);

    // The record, field by field in little-endian order; the name's zero padding also
    // terminates it.
    uint8_t* record = directory.data() + i * PackageEntrySize;
    std::memcpy(record, entry.name.data(), entry.name.size());
    record[15] = compress ? EntryFlagCompressed : EntryFlagStored;
    PutU32(record + 16, uint32_t(entry.lastWriteTime));
    PutU32(record + 20, uint32_t(entry.lastWriteTime >> 32));
    PutU32(record + 24, uint32_t(entry.data.size()));
    PutU32(record + 28, uint32_t(block.size()));
    bytesDone += entry.data.size();
    if (options.progress) options.progress(bytesDone);
  }

  const uint32_t directoryOffset = uint32_t(out.size());
  if (options.compressDirectory) {
    std::vector<uint8_t> stream = LzEncode(directory.data(), directory.size(), options.parse);
    out.insert(out.end(), stream.begin(), stream.end());
  } else {
    out.insert(out.end(), directory.begin(), directory.end());
  }
  if (out.size() > kMax32) {
    *error = "the package would reach 4 GiB with its directory";
    return false;
  }

  std::memcpy(out.data(), "QPK", 4);
  PutU32(out.data() + 4, options.compressDirectory ? HeaderFlagDirectoryCompressed : 0);
  PutU32(out.data() + 8, directoryOffset);
  PutU32(out.data() + 12, uint32_t(entries.size()));
  *image = std::move(out);
  return true;
}
