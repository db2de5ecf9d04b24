// GetPrivateProfileStringA over a file on the emulated drives: the rules are the portable
// ones (platform/portable/profile.cpp); this part finds and opens the file as the
// emulation's other file functions do.
//
// A file that another handle holds without sharing reads (or writing, when that handle
// writes) cannot be opened, and reads as a missing file: the default.
// A path without a drive is taken against the current directory (Windows would look in
// its own folder).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/host/host_internal.h"
#include "platform/portable/portable.h"

using namespace host::detail;

namespace {

std::optional<std::string> ReadWholeFile(const char* windowsPath) {
  auto lock = Lock();
  const Resolved resolved = Resolve(windowsPath);
  if (resolved.error != ERROR_SUCCESS) return std::nullopt;
  const int fd = open(resolved.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || HeldOpen(st) || SharingRefuses(st, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)) {
    close(fd);
    return std::nullopt;
  }
  std::string content;
  char block[65536];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      if (n < 0) return std::nullopt;
      return content;
    }
    content.append(block, static_cast<size_t>(n));
  }
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                                      LPSTR returnedString, DWORD size, LPCSTR fileName) {
  return portable::AnswerProfileString(appName, keyName, defaultValue, returnedString, size,
                                       fileName, ReadWholeFile);
}
