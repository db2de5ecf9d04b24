#include "packer/qpk/qpk_files.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "packer/qpk/qpk_report.h"
#include "packer/system/tool_platform.h"

namespace fs = std::filesystem;

namespace qpk {

namespace {

std::string TemporaryName() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, ".qpk-%016llx.tmp", (unsigned long long)random());
  return text;
}

OutputWrite NotWritten(OutputWrite::Status status, std::string problem) {
  return {status, std::move(problem)};
}

}  // namespace

bool ReadInputFile(const fs::path& path, std::vector<uint8_t>* data, std::string* problem) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) {
    *problem = "cannot read: " + ec.message();
    return false;
  }
  if (fs::is_directory(status)) {
    *problem = "cannot read: it is a folder";
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = "cannot open: " + SystemMessage(errno ? errno : EIO);
    return false;
  }
  data->clear();
  if (auto size = fs::file_size(path, ec); !ec) data->reserve(size_t(size));
  char chunk[1 << 16];
  while (in) {
    in.read(chunk, sizeof chunk);
    data->insert(data->end(), chunk, chunk + in.gcount());
  }
  if (in.bad()) {
    *problem = "cannot read: " + SystemMessage(errno ? errno : EIO);
    return false;
  }
  return true;
}

const char* SpecialKind(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::regular: return nullptr;
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

constexpr size_t kOutputBuffer = size_t(4) << 20;

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (temporary_.empty()) return;
  std::string ignored;
  file_.Close(&ignored);
  std::error_code ec;
  fs::remove(temporary_, ec);
  temporary_.clear();
}

bool OutputFile::Open(const fs::path& target, std::string* problem) {
  std::error_code ec;
  // Only a regular file is replaced: a rename over a link, a device or a FIFO would put a
  // file in its place (as root, over /dev/full).
  const fs::file_status existing = fs::symlink_status(target, ec);
  if (!ec && fs::exists(existing)) {
    if (const char* kind = SpecialKind(existing)) {
      *problem = std::string("not replaced: it is ") + kind + ", and qpk replaces only regular files";
      return false;
    }
  }
  target_ = target;
  std::string reason;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path candidate = target.parent_path() / TemporaryName();
    if (file_.CreateNew(candidate, &reason)) {
      temporary_ = candidate;
      buffer_.reserve(kOutputBuffer);
      return true;
    }
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;  // taken: another name
    break;
  }
  *problem = "cannot create a file in its folder: " + reason;
  return false;
}

bool OutputFile::Flush(std::string* problem) {
  if (buffer_.empty()) return true;
  std::string reason;
  if (!file_.WriteAt(flushed_, buffer_.data(), buffer_.size(), &reason)) {
    *problem = "cannot write: " + reason;
    return false;
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  return true;
}

bool OutputFile::Write(const uint8_t* bytes, size_t count, std::string* problem) {
  if (buffer_.size() + count > kOutputBuffer && !Flush(problem)) return false;
  if (count >= kOutputBuffer) {
    std::string reason;
    if (!file_.WriteAt(flushed_, bytes, count, &reason)) {
      *problem = "cannot write: " + reason;
      return false;
    }
    flushed_ += count;
  } else {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
  }
  size_ += count;
  return true;
}

bool OutputFile::TruncateTo(uint64_t size, std::string* problem) {
  if (size >= size_) return true;
  if (size >= flushed_) {
    buffer_.resize(size_t(size - flushed_));
  } else {
    buffer_.clear();
    std::string reason;
    if (!file_.Truncate(size, &reason)) {
      *problem = "cannot write: " + reason;
      return false;
    }
    flushed_ = size;
  }
  size_ = size;
  return true;
}

bool OutputFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string* problem) {
  if (offset + count > size_) {
    *problem = "cannot write: the place lies beyond what was written";
    return false;
  }
  if (!Flush(problem)) return false;
  std::string reason;
  if (!file_.WriteAt(offset, bytes, count, &reason)) {
    *problem = "cannot write: " + reason;
    return false;
  }
  return true;
}

bool OutputFile::ReadAt(uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
  if (!Flush(problem)) return false;
  size_t got = 0;
  std::string reason;
  if (!file_.ReadAt(offset, to, count, &got, &reason)) {
    *problem = "cannot read back what was written: " + reason;
    return false;
  }
  if (got != count) {
    *problem = "cannot read back what was written: it is shorter than written";
    return false;
  }
  return true;
}

OutputWrite OutputFile::Commit(const uint64_t* fileTime) {
  using Status = OutputWrite::Status;
  std::string problem;
  if (!Flush(&problem)) {
    Discard();
    return NotWritten(Status::Failed, problem);
  }
  if (std::string reason; !file_.Close(&reason)) {
    Discard();
    return NotWritten(Status::Failed, "cannot write: " + reason);
  }
  if (fileTime != nullptr && !tool::WriteFileTime(temporary_, *fileTime, &problem)) {
    Discard();
    return NotWritten(Status::TimeRefused, problem);
  }
  std::error_code ec;
  fs::rename(temporary_, target_, ec);
  if (ec) {
    Discard();
    return NotWritten(Status::Failed, "cannot replace: " + ec.message());
  }
  temporary_.clear();
  return {Status::Written, {}};
}

OutputWrite WriteOutputFile(const fs::path& target, const uint8_t* data, size_t size,
                            const uint64_t* fileTime) {
  OutputFile file;
  std::string problem;
  if (!file.Open(target, &problem) || !file.Write(data, size, &problem)) {
    return NotWritten(OutputWrite::Status::Failed, problem);
  }
  return file.Commit(fileTime);
}

}  // namespace qpk
