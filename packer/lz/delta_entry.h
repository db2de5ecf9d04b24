// Writing delta entries (qpk_format/package_patch.h has the format): the commands of a
// patch, and the entry that carries a new file's size, digest and patches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/lz/lz_encode.h"

// The commands of one patch, as the diff finds them: bytes of the new file and copies
// from the old one, in the new file's order. Adjacent adds are joined; a copy of 0 bytes
// is nothing.
class PatchCommandWriter {
 public:
  void Add(const uint8_t* bytes, size_t count);
  void Copy(uint64_t sourceOffset, uint64_t count);
  // The command bytes, with the last add closed. The writer is left empty.
  std::vector<uint8_t> Finish();
  uint64_t ResultSize() const { return resultSize_; }
  uint64_t CopiedBytes() const { return copied_; }
  size_t CopyCount() const { return copies_; }

 private:
  void Number(uint64_t value);
  void CloseAdd();
  std::vector<uint8_t> commands_;
  // The open add's bytes are already in commands_, from addAt_ plus room for their count,
  // which CloseAdd fills in: an add is never held twice, however large.
  size_t addAt_ = 0;
  bool adding_ = false;
  uint64_t sourceAt_ = 0;
  uint64_t resultSize_ = 0;
  uint64_t copied_ = 0;
  size_t copies_ = 0;
};

struct DeltaPatchInput {
  uint64_t sourceSize = 0;
  uint64_t sourceDigest = 0;
  std::string label;                // the base's name, at most 15 bytes (cut to that)
  std::vector<uint8_t> commands;    // PatchCommandWriter::Finish's bytes
};

// The delta entry's data for the entry `targetName` (1 to 14 bytes): the new file's size
// and digest and one patch per input, each patch's commands LZ-encoded with `parse`.
// False with *error when a patch's commands reach 4 GiB or the entry would.
bool MakeDeltaEntry(const std::string& targetName, uint64_t resultSize, uint64_t resultDigest,
                    const std::vector<DeltaPatchInput>& patches, LzParse parse, std::vector<uint8_t>* entry,
                    std::string* error);
