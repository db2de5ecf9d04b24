// The diff: the commands that make a new file from an old one (qpk_format/package_patch.h
// has their format), for files of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PatchDiff {
  std::vector<uint8_t> commands;  // PatchCommandWriter's bytes
  uint64_t copiedBytes = 0;       // bytes of the new file copied from the old one
  uint64_t addedBytes = 0;        // bytes of the new file carried in the commands
  size_t copies = 0;
};

// Finds copies from `source` (the old file, sourceSize bytes) for the bytes of `target`
// (the new one), wherever they lie in either file: data that moved is found as well as
// data that stayed. Both are read in place (qpk maps the files), any size, 64-bit
// offsets. `progress`, when given, is told the target bytes done since its last call, on
// the calling thread. The work is spread over `threads` threads (0: one per core, at
// most 16); the commands are the same whatever their number. False with *error when
// memory runs out.
bool DiffFiles(const uint8_t* source, uint64_t sourceSize, const uint8_t* target, uint64_t targetSize,
               PatchDiff* diff, std::string* error, const std::function<void(uint64_t)>& progress = {},
               unsigned threads = 0);

// The most memory DiffFiles holds for a source of `sourceSize` bytes, beside the two
// inputs and the commands it returns.
uint64_t PatchDiffMemory(uint64_t sourceSize);
