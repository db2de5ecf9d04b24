// The few services qpk needs from the system that the C++ library does not give alike on
// Linux and on Windows. One implementation per platform (tool_platform_posix.cpp,
// tool_platform_win32.cpp), chosen by the build.
//
// Strings. Inside qpk every path and every message is UTF-8, on both platforms; entry
// names in packages are code page 932 bytes. Paths become std::filesystem paths only
// through PathFromUtf8, and back through Utf8FromPath, so a Japanese file name means the
// same file on Linux (whose names are bytes, taken as UTF-8) and on Windows (UTF-16).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// The program's arguments after its name, in UTF-8 (on Windows from the wide command
// line, so that no name is lost to the ANSI code page).
std::vector<std::string> Arguments(int argc, char** argv);

// Makes the console show UTF-8 output (Windows); nothing elsewhere.
void PrepareConsole();

// Whether standard error is an interactive terminal.
bool StandardErrorIsTerminal();

// The running program's own file, or an empty path when the system does not say.
std::filesystem::path ExecutablePath();

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Code page 932 as Windows defines it. Both are strict: false for text with a character
// that has no form in the other encoding (or for malformed input). Neither checks that
// the way back gives the same text; callers that need a faithful name check that.
bool Cp932FromUtf8(std::string_view utf8, std::string* cp932);
bool Utf8FromCp932(std::string_view cp932, std::string* utf8);

// The file system's own bytes of a file name, for `--names=bytes`: on Linux the name as
// stored; on Windows, whose names are UTF-16, the name in the system's ANSI code page.
// False when the name has no such form.
bool NameBytesOf(const std::filesystem::path& name, std::string* bytes);
bool PathFromNameBytes(std::string_view bytes, std::filesystem::path* name);

// A file's last-write time as a FILETIME value (100 ns units since 1601, UTC), and the
// setting of it, to the full 100 ns on both platforms. False with the reason in
// `problem` when the file's time cannot be read or this time cannot be given to it.
bool ReadFileTime(const std::filesystem::path& path, uint64_t* fileTime, std::string* problem);
bool WriteFileTime(const std::filesystem::path& path, uint64_t fileTime, std::string* problem);

// A file read and written at 64-bit offsets, whatever the width of the program's own
// pointers: the inputs qpk packs and the outputs it assembles can be larger than 2 and
// 4 GiB. Each call reads or writes at the offset it is given, so several threads may read
// one file at once. Every failure gives the system's words for it in `problem`.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // An existing file, for reading.
  bool OpenForReading(const std::filesystem::path& path, std::string* problem);
  // A new file that must not exist yet, for reading and writing.
  bool CreateNew(const std::filesystem::path& path, std::string* problem);
  bool IsOpen() const;
  // The file's size now.
  bool Size(uint64_t* size, std::string* problem) const;
  // Reads up to `count` bytes at `offset`; `*got` less than `count` only at the file's end.
  bool ReadAt(uint64_t offset, uint8_t* to, size_t count, size_t* got, std::string* problem) const;
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string* problem);
  // Cuts the file to `size` bytes.
  bool Truncate(uint64_t size, std::string* problem);
  // Closes the file; false when what was written could not be kept.
  bool Close(std::string* problem);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Makes the files of a host folder reachable by the updater's own code, which names
// files by Windows paths in code page 932. It goes with the program's provider of the
// updater's platform: on Windows the folder's path itself (tool_platform_win32.cpp); in
// the Linux qpk the folder's host path, read by its own GetPrivateProfileStringA
// (updater_platform_posix.cpp); in the test programs, which run the updater's code on the
// host emulation, a drive of the emulation mapped onto the folder for the object's life
// (tests/updater_folder_host/updater_folder_host.cpp).
class UpdaterFolder {
 public:
  explicit UpdaterFolder(const std::filesystem::path& folder);
  ~UpdaterFolder();
  UpdaterFolder(const UpdaterFolder&) = delete;
  UpdaterFolder& operator=(const UpdaterFolder&) = delete;

  // False when the folder cannot be reached; then `problem()` says why.
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // The Windows path of `name` (ASCII) in the folder.
  std::string PathOf(const std::string& name) const;

 private:
  std::string windowsFolder_;  // ends in a separator
  char drive_ = 0;             // the host emulation's drive, when one was mapped
  std::string problem_;
};

}  // namespace tool
