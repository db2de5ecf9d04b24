// Writing delta entries.
#include "packer/lz/delta_entry.h"

#include <algorithm>
#include <cstring>

#include "qpk_format/package_patch.h"

namespace {

void Put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}
void Put64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = uint8_t(value >> (8 * i));
}

// Writes `value` as unsigned LEB128 at `at`; returns the end of its bytes.
uint8_t* PutNumber(uint8_t* at, uint64_t value) {
  do {
    const uint8_t low = uint8_t(value & 0x7F);
    value >>= 7;
    *at++ = value != 0 ? uint8_t(low | 0x80) : low;
  } while (value != 0);
  return at;
}

}  // namespace

void PatchCommandWriter::Number(uint64_t value) {
  uint8_t bytes[DeltaMaxNumberBytes];
  commands_.insert(commands_.end(), bytes, PutNumber(bytes, value));
}

void PatchCommandWriter::Add(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  if (!adding_) {
    addAt_ = commands_.size();
    commands_.resize(addAt_ + DeltaMaxNumberBytes);
    adding_ = true;
  }
  commands_.insert(commands_.end(), bytes, bytes + count);
  resultSize_ += count;
}

void PatchCommandWriter::CloseAdd() {
  if (!adding_) {
    Number(0);
    return;
  }
  // The count goes in front of the bytes, which move down to it.
  const size_t count = commands_.size() - addAt_ - DeltaMaxNumberBytes;
  uint8_t* start = commands_.data() + addAt_;
  uint8_t* bytes = PutNumber(start, count);
  std::memmove(bytes, start + DeltaMaxNumberBytes, count);
  commands_.resize(size_t(bytes - commands_.data()) + count);
  adding_ = false;
}

void PatchCommandWriter::Copy(uint64_t sourceOffset, uint64_t count) {
  if (count == 0) return;
  CloseAdd();
  Number(count);
  const int64_t move = int64_t(sourceOffset - sourceAt_);
  Number((uint64_t(move) << 1) ^ uint64_t(move >> 63));
  sourceAt_ = sourceOffset + count;
  resultSize_ += count;
  copied_ += count;
  ++copies_;
}

std::vector<uint8_t> PatchCommandWriter::Finish() {
  // The last command: its add, and a copy count of 0 (nothing to copy after it). A
  // patch of no commands at all makes an empty file.
  if (adding_) {
    CloseAdd();
    Number(0);
  }
  std::vector<uint8_t> out = std::move(commands_);
  *this = PatchCommandWriter();
  return out;
}

bool MakeDeltaEntry(const std::string& targetName, uint64_t resultSize, uint64_t resultDigest,
                    const std::vector<DeltaPatchInput>& patches, LzParse parse, std::vector<uint8_t>* entry,
                    std::string* error) {
  const size_t count = patches.size();
  std::vector<uint8_t> out(DeltaHeaderBytes + count * DeltaRecordBytes, 0);
  std::memcpy(out.data(), "QPD@", 4);
  Put16(&out[4], DeltaVersion);
  Put16(&out[6], uint16_t(DeltaHeaderBytes));
  Put16(&out[8], uint16_t(DeltaRecordBytes));
  std::memcpy(&out[12], targetName.data(), std::min<size_t>(targetName.size(), PackageMaxNameBytes));
  Put32(&out[28], uint32_t(count));
  Put64(&out[32], resultSize);
  Put64(&out[40], resultDigest);
  for (size_t k = 0; k < count; ++k) {
    const DeltaPatchInput& patch = patches[k];
    if (patch.commands.size() > 0xFFFFFFFFu) {
      *error = targetName + ": the patch from " + patch.label + " reaches 4 GiB";
      return false;
    }
    const std::vector<uint8_t> stream = LzEncode(patch.commands.data(), patch.commands.size(), parse);
    uint8_t* record = &out[DeltaHeaderBytes + k * DeltaRecordBytes];
    Put64(record, patch.sourceSize);
    Put64(record + 8, patch.sourceDigest);
    Put32(record + 16, uint32_t(out.size()));
    Put32(record + 20, uint32_t(stream.size()));
    Put32(record + 24, uint32_t(patch.commands.size()));
    std::memcpy(record + 32, patch.label.data(), std::min<size_t>(patch.label.size(), DeltaLabelBytes - 1));
    if (out.size() + stream.size() > 0xFFFFFFFFu) {
      *error = targetName + ": its delta entry reaches 4 GiB";
      return false;
    }
    out.insert(out.end(), stream.begin(), stream.end());
  }
  *entry = std::move(out);
  return true;
}
