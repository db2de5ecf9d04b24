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

#include "packer/lz/package_writer.h"
#include "packer/system/tool_platform.h"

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

// A file written in pieces into a temporary file beside `target`: it replaces `target`
// only when Commit succeeds. Until then, and whenever it is not committed (a failure, an
// exception unwinding), the temporary file is removed with the object and `target` stays
// as it was. Writes are gathered in a buffer of a few MiB. As a PackageSink it takes the
// package writer's output; ReadAt reads back what was written.
class OutputFile : public PackageSink {
 public:
  OutputFile() = default;
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Refuses a `target` that exists and is no regular file, then creates the temporary
  // file. False with why in `problem`.
  bool Open(const std::filesystem::path& target, std::string* problem);
  bool Write(const uint8_t* bytes, size_t count, std::string* problem) override;
  bool TruncateTo(uint64_t size, std::string* problem) override;
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string* problem) override;
  // Up to `count` bytes written at `offset`; false when fewer are there.
  bool ReadAt(uint64_t offset, uint8_t* to, size_t count, std::string* problem);
  uint64_t size() const { return size_; }
  // Closes the file, gives it `fileTime` when there is one, and renames it over the
  // target. When not written, the temporary file is gone and the target as it was.
  OutputWrite Commit(const uint64_t* fileTime);

 private:
  bool Flush(std::string* problem);
  void Discard();
  std::filesystem::path target_, temporary_;
  tool::File file_;
  std::vector<uint8_t> buffer_;  // bytes at the end not yet in the file
  uint64_t flushed_ = 0;         // bytes in the file
  uint64_t size_ = 0;            // flushed_ + buffer_.size()
};

// Writes `size` bytes of `data` to a temporary file beside `target`, gives it `fileTime`
// when there is one, and only then renames it over `target`. When not written, the
// temporary file is removed and `target` is as it was.
OutputWrite WriteOutputFile(const std::filesystem::path& target, const uint8_t* data, size_t size,
                            const uint64_t* fileTime);

}  // namespace qpk
