// A whole file as read-only memory, for the diff, which reads two files of any size at
// random places. One implementation per platform (mapped_file_posix.cpp,
// mapped_file_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tool {

// The view lasts as long as the object. The file must keep its size while it is mapped:
// another program that shortens it makes the bytes beyond its new end unreadable.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the existing file at `path` whole, in place of any file mapped before. An empty
  // file gives an empty view. False with `problem` naming the file and the cause (no such
  // file, not a regular file, no room in the address space for it, ...); then no file is
  // mapped.
  bool Open(const std::filesystem::path& path, std::string* problem);
  // Unmaps the view (nothing when none is mapped).
  void Close();

  bool IsOpen() const { return open_; }
  // The file's bytes: size() of them from data(), which is null for an empty file.
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool open_ = false;
};

}  // namespace tool
