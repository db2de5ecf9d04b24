// A patch for the tests of what reads and applies patches: the common start and end of
// the two contents copied, the middle added. (The diff has tests of its own; these tests
// show what the updater and qpk do with a patch, whatever made it.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/lz/delta_entry.h"
#include "qpk_format/package_patch.h"

inline uint64_t DigestOfText(const std::string& bytes) {
  return DeltaDigest(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The commands that make `made` (madeSize bytes) from `old` (oldSize bytes).
inline std::vector<uint8_t> SimplePatchCommands(const uint8_t* old, size_t oldSize, const uint8_t* made,
                                                size_t madeSize) {
  size_t head = 0;
  while (head < oldSize && head < madeSize && old[head] == made[head]) ++head;
  size_t tail = 0;
  while (tail < oldSize - head && tail < madeSize - head && old[oldSize - 1 - tail] == made[madeSize - 1 - tail]) {
    ++tail;
  }
  PatchCommandWriter commands;
  commands.Copy(0, head);
  commands.Add(made + head, madeSize - head - tail);
  commands.Copy(oldSize - tail, tail);
  return commands.Finish();
}

inline DeltaPatchInput SimplePatch(const std::string& old, const std::string& made, const std::string& label) {
  DeltaPatchInput patch;
  patch.sourceSize = old.size();
  patch.sourceDigest = DigestOfText(old);
  patch.label = label;
  patch.commands = SimplePatchCommands(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                                       reinterpret_cast<const uint8_t*>(made.data()), made.size());
  return patch;
}
