// A patch for the tests of the updater's side: the common start and end of the two
// contents copied, the middle added. (The diff has tests of its own; these tests show
// what the updater does with a patch, whatever made it.)
#pragma once

#include <cstdint>
#include <string>

#include "packer/lz/delta_entry.h"
#include "qpk_format/package_patch.h"

inline uint64_t DigestOfText(const std::string& bytes) {
  return DeltaDigest(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline DeltaPatchInput SimplePatch(const std::string& old, const std::string& made, const std::string& label) {
  size_t head = 0;
  while (head < old.size() && head < made.size() && old[head] == made[head]) ++head;
  size_t tail = 0;
  while (tail < old.size() - head && tail < made.size() - head &&
         old[old.size() - 1 - tail] == made[made.size() - 1 - tail]) {
    ++tail;
  }
  PatchCommandWriter commands;
  commands.Copy(0, head);
  commands.Add(reinterpret_cast<const uint8_t*>(made.data()) + head, made.size() - head - tail);
  commands.Copy(old.size() - tail, tail);
  DeltaPatchInput patch;
  patch.sourceSize = old.size();
  patch.sourceDigest = DigestOfText(old);
  patch.label = label;
  patch.commands = commands.Finish();
  return patch;
}
