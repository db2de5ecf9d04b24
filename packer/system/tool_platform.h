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
