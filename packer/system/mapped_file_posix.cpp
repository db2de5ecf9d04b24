// A mapped file on POSIX systems: mmap of the whole file, shared and read-only.
#include "packer/system/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "packer/system/tool_platform.h"

namespace tool {

MappedFile::~MappedFile() { Close(); }

void MappedFile::Close() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_t(size_));
  data_ = nullptr;
  size_ = 0;
  open_ = false;
}

bool MappedFile::Open(const std::filesystem::path& path, std::string* problem) {
  Close();
  const std::string name = Utf8FromPath(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *problem = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *problem = name + ": cannot read its size: " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *problem = name + ": cannot map: it is not a regular file";
    ::close(fd);
    return false;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size > SIZE_MAX) {
    *problem = name + ": cannot map: it is larger than this program's address space";
    ::close(fd);
    return false;
  }
  if (size > 0) {
    void* view = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
      *problem = name + ": cannot map: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    data_ = static_cast<const uint8_t*>(view);
  }
  ::close(fd);  // the mapping keeps the file
  size_ = size;
  open_ = true;
  return true;
}

}  // namespace tool
