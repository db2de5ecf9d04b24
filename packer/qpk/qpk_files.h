// qpk's reading and writing of whole files. Every file qpk writes (the package, the
// program, each extracted entry) goes to a temporary file in the target's folder, is
// stamped, and is renamed over the target only when complete, so a failure never leaves a
// half-written file in its place; and only a regular file is ever replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qpk {

// The whole file at `path`; on failure `problem` says why.
bool ReadInputFile(const std::filesystem::path& path, std::vector<uint8_t>* data,
                   std::string* problem);

// What a file that is not a regular one is, in words ("a symbolic link"); null for a
// regular file.
const char* SpecialKind(const std::filesystem::file_status& status);

struct OutputWrite {
  enum class Status {
    Written,
    TimeRefused,  // the system cannot give the file this time; nothing was written
    Failed,       // nothing was written
  };
  Status status = Status::Failed;
  std::string problem;  // why, when not written
  bool written() const { return status == Status::Written; }
};

// Writes `size` bytes of `data` to a temporary file beside `target`, gives it `fileTime`
// when there is one, and only then renames it over `target`. When not written, the
// temporary file is removed and `target` is as it was.
OutputWrite WriteOutputFile(const std::filesystem::path& target, const uint8_t* data, size_t size,
                            const uint64_t* fileTime);

}  // namespace qpk
