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

OutputWrite WriteOutputFile(const fs::path& target, const uint8_t* data, size_t size,
                            const uint64_t* fileTime) {
  using Status = OutputWrite::Status;
  fs::path temporary = target.parent_path() / TemporaryName();
  std::error_code ec;
  // Only a regular file is replaced: a rename over a link, a device or a FIFO would put a
  // file in its place (as root, over /dev/full).
  const fs::file_status existing = fs::symlink_status(target, ec);
  if (!ec && fs::exists(existing)) {
    if (const char* kind = SpecialKind(existing)) {
      return NotWritten(Status::Failed, std::string("not replaced: it is ") + kind +
                                            ", and qpk replaces only regular files");
    }
  }
  ec.clear();
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      return NotWritten(Status::Failed,
                        "cannot create a file in its folder: " + SystemMessage(errno ? errno : EIO));
    }
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.close();
    if (!out) {
      OutputWrite failed = NotWritten(Status::Failed, "cannot write: " + SystemMessage(errno ? errno : EIO));
      fs::remove(temporary, ec);
      return failed;
    }
  }
  std::string problem;
  if (fileTime != nullptr && !tool::WriteFileTime(temporary, *fileTime, &problem)) {
    fs::remove(temporary, ec);
    return NotWritten(Status::TimeRefused, problem);
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    OutputWrite failed = NotWritten(Status::Failed, "cannot replace: " + ec.message());
    fs::remove(temporary, ec);
    return failed;
  }
  return {Status::Written, {}};
}

}  // namespace qpk
