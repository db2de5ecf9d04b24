// A mapped file on Windows: a read-only file mapping of the whole file and one view of it.
#include "packer/system/mapped_file.h"

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "packer/system/tool_platform.h"

namespace tool {

namespace {

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
                 nullptr);
  std::string message;
  if (text != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      message.resize(size_t(size));
      WideCharToMultiByte(CP_UTF8, 0, text, -1, message.data(), size, nullptr, nullptr);
      message.resize(size_t(size - 1));
    }
    LocalFree(text);
  }
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace

MappedFile::~MappedFile() { Close(); }

void MappedFile::Close() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
  open_ = false;
}

bool MappedFile::Open(const std::filesystem::path& path, std::string* problem) {
  Close();
  const std::string name = Utf8FromPath(path);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *problem = name + ": cannot open: " + SystemMessage(GetLastError());
    return false;
  }
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file, &value)) {
    *problem = name + ": cannot read its size: " + SystemMessage(GetLastError());
    CloseHandle(file);
    return false;
  }
  const uint64_t size = uint64_t(value.QuadPart);
  if (size > SIZE_MAX) {
    *problem = name + ": cannot map: it is larger than this program's address space";
    CloseHandle(file);
    return false;
  }
  // A mapping of an empty file cannot be made; its view is empty anyway.
  if (size > 0) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      *problem = name + ": cannot map: " + SystemMessage(GetLastError());
      CloseHandle(file);
      return false;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD error = GetLastError();
    CloseHandle(mapping);  // the view keeps the mapping and the file
    if (view == nullptr) {
      *problem = name + ": cannot map: " + SystemMessage(error);
      CloseHandle(file);
      return false;
    }
    data_ = static_cast<const uint8_t*>(view);
  }
  CloseHandle(file);
  size_ = size;
  open_ = true;
  return true;
}

}  // namespace tool
