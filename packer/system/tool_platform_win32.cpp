// qpk's system services on Windows: names are UTF-16, converted at the edges; code page
// 932 through the system's own tables; times through GetFileAttributesExW and
// SetFileTime, which keep the 100 ns that std::filesystem rounds to seconds here.
#include "packer/system/tool_platform.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

namespace fs = std::filesystem;

namespace tool {

namespace {

constexpr UINT kCp932 = 932;

// Strict multi-byte to UTF-16: false for bytes that are not text of `codePage`.
bool Widen(UINT codePage, std::string_view in, std::wstring* out) {
  out->clear();
  if (in.empty()) return true;
  const int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()),
                                       nullptr, 0);
  if (size <= 0) return false;
  out->resize(size_t(size));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()),
                             out->data(), size) == size;
}

// Strict UTF-16 to multi-byte: false for a character without a form of its own in
// `codePage` (no best fit, no default character).
bool Narrow(UINT codePage, std::wstring_view in, std::string* out) {
  out->clear();
  if (in.empty()) return true;
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultPointer = utf8 ? nullptr : &usedDefault;
  const int size = WideCharToMultiByte(codePage, flags, in.data(), int(in.size()), nullptr, 0,
                                       nullptr, usedDefaultPointer);
  if (size <= 0 || usedDefault) return false;
  out->resize(size_t(size));
  return WideCharToMultiByte(codePage, flags, in.data(), int(in.size()), out->data(), size,
                             nullptr, usedDefaultPointer) == size &&
         !usedDefault;
}

uint64_t TicksOf(const FILETIME& time) {
  return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                 reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (text == nullptr || !Narrow(CP_UTF8, text, &message)) message = "error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    std::string utf8;
    Narrow(CP_UTF8, wide[i], &utf8);
    arguments.push_back(utf8);
  }
  LocalFree(wide);
  return arguments;
}

void PrepareConsole() { SetConsoleOutputCP(CP_UTF8); }

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

fs::path ExecutablePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
  if (length == 0 || length >= buffer.size()) return fs::path();
  buffer.resize(length);
  return fs::path(buffer);
}

fs::path PathFromUtf8(std::string_view utf8) {
  std::wstring wide;
  if (!Widen(CP_UTF8, utf8, &wide)) {
    // Not UTF-8: the bytes as the ANSI code page has them, which is what a program
    // that was given them would have meant.
    Widen(CP_ACP, utf8, &wide);
  }
  return fs::path(wide);
}

std::string Utf8FromPath(const fs::path& path) {
  std::string utf8;
  Narrow(CP_UTF8, path.native(), &utf8);
  return utf8;
}

bool Cp932FromUtf8(std::string_view utf8, std::string* cp932) {
  std::wstring wide;
  return Widen(CP_UTF8, utf8, &wide) && Narrow(kCp932, wide, cp932);
}

bool Utf8FromCp932(std::string_view cp932, std::string* utf8) {
  std::wstring wide;
  return Widen(kCp932, cp932, &wide) && Narrow(CP_UTF8, wide, utf8);
}

bool NameBytesOf(const fs::path& name, std::string* bytes) {
  return Narrow(CP_ACP, name.native(), bytes);
}

bool PathFromNameBytes(std::string_view bytes, fs::path* name) {
  std::wstring wide;
  if (!Widen(CP_ACP, bytes, &wide)) return false;
  *name = fs::path(wide);
  return true;
}

bool ReadFileTime(const fs::path& path, uint64_t* fileTime, std::string* problem) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    *problem = "cannot read the file's time: " + SystemMessage(GetLastError());
    return false;
  }
  *fileTime = TicksOf(data.ftLastWriteTime);
  return true;
}

bool WriteFileTime(const fs::path& path, uint64_t fileTime, std::string* problem) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *problem = "cannot set the file's time: " + SystemMessage(GetLastError());
    return false;
  }
  FILETIME time;
  time.dwLowDateTime = DWORD(fileTime);
  time.dwHighDateTime = DWORD(fileTime >> 32);
  const bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!set) {
    *problem = "cannot set the file's time: " + SystemMessage(error);
    return false;
  }
  return true;
}

UpdaterFolder::UpdaterFolder(const fs::path& folder) {
  std::wstring wide = fs::absolute(folder).native();
  // The updater's code takes 8-bit paths; a folder without such a form is reached by its
  // short name, which is ASCII.
  if (!Narrow(CP_ACP, wide, &windowsFolder_)) {
    std::wstring shortName(32768, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), shortName.data(), DWORD(shortName.size()));
    shortName.resize(length < shortName.size() ? length : 0);
    if (shortName.empty() || !Narrow(CP_ACP, shortName, &windowsFolder_)) {
      problem_ = "the folder " + Utf8FromPath(folder) + " has no name in the ANSI code page";
      return;
    }
  }
  if (windowsFolder_.empty() || windowsFolder_.back() != '\\') windowsFolder_ += '\\';
}

UpdaterFolder::~UpdaterFolder() = default;

std::string UpdaterFolder::PathOf(const std::string& name) const { return windowsFolder_ + name; }

File::~File() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

namespace {

bool Failed(std::string* problem) {
  *problem = SystemMessage(GetLastError());
  return false;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  return at;
}

// One call moves at most this much: ReadFile and WriteFile take a 32-bit count.
constexpr size_t kMostAtOnce = size_t(1) << 30;

}  // namespace

bool File::OpenForReading(const fs::path& path, std::string* problem) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(problem);
  handle_ = file;
  return true;
}

bool File::CreateNew(const fs::path& path, std::string* problem) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(problem);
  handle_ = file;
  return true;
}

bool File::IsOpen() const { return handle_ != nullptr; }

bool File::Size(uint64_t* size, std::string* problem) const {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(handle_, &value)) return Failed(problem);
  *size = uint64_t(value.QuadPart);
  return true;
}

bool File::ReadAt(uint64_t offset, uint8_t* to, size_t count, size_t* got, std::string* problem) const {
  *got = 0;
  while (*got < count) {
    OVERLAPPED at = At(offset + *got);
    DWORD n = 0;
    const DWORD ask = DWORD((std::min)(count - *got, kMostAtOnce));
    if (!ReadFile(handle_, to + *got, ask, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return Failed(problem);
    }
    if (n == 0) break;
    *got += n;
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string* problem) {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED at = At(offset + done);
    DWORD n = 0;
    const DWORD ask = DWORD((std::min)(count - done, kMostAtOnce));
    if (!WriteFile(handle_, bytes + done, ask, &n, &at) || n == 0) return Failed(problem);
    done += n;
  }
  return true;
}

bool File::Truncate(uint64_t size, std::string* problem) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    return Failed(problem);
  }
  return true;
}

bool File::Close(std::string* problem) {
  if (handle_ == nullptr) return true;
  HANDLE file = handle_;
  handle_ = nullptr;
  return CloseHandle(file) || Failed(problem);
}

}  // namespace tool
