// qpk's system services on Linux (and other POSIX systems): names are bytes, taken as
// UTF-8; code page 932 through the C library's iconv; times through stat and utimensat.
#include "packer/system/tool_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cp932_text/cp932_text.h"
#include "posix_iconv/iconv_convert.h"
#include "qpk_format/file_time.h"

namespace fs = std::filesystem;

namespace tool {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

fs::path ExecutablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

fs::path PathFromUtf8(std::string_view utf8) { return fs::path(std::string(utf8)); }

std::string Utf8FromPath(const fs::path& path) { return path.string(); }

// The C library's table is Windows' but for one pair: Windows reads the single byte 0x80
// as U+0080 and writes U+0080 as it (tests/win/cp932_probe.cpp holds both to Windows).
// So the text is converted in runs between them, and the pair put in by hand.
constexpr std::string_view kUtf8Of0080 = "\xC2\x80";

bool Cp932FromUtf8(std::string_view utf8, std::string* cp932) {
  std::string out;
  for (;;) {
    const size_t pair = utf8.find(kUtf8Of0080);  // C2 never continues a sequence
    std::string run;
    if (!ConvertWithIconv("CP932", "UTF-8", utf8.substr(0, pair), &run)) return false;
    out += run;
    if (pair == std::string_view::npos) break;
    out += '\x80';
    utf8.remove_prefix(pair + kUtf8Of0080.size());
  }
  *cp932 = std::move(out);
  return true;
}

bool Utf8FromCp932(std::string_view cp932, std::string* utf8) {
  std::string out;
  size_t runStart = 0;
  for (size_t at = 0; at <= cp932.size();) {
    const uint8_t b = at < cp932.size() ? uint8_t(cp932[at]) : 0;
    if (at == cp932.size() || b == 0x80) {
      std::string run;
      if (!ConvertWithIconv("UTF-8", "CP932", cp932.substr(runStart, at - runStart), &run)) return false;
      out += run;
      if (at == cp932.size()) break;
      out += kUtf8Of0080;
      runStart = ++at;
      continue;
    }
    // A lead byte takes the byte after it, which may be 0x80.
    at = NextCharacter(cp932.data(), at, IsCp932LeadByte, cp932.size());
  }
  *utf8 = std::move(out);
  return true;
}

bool NameBytesOf(const fs::path& name, std::string* bytes) {
  *bytes = name.string();
  return true;
}

bool PathFromNameBytes(std::string_view bytes, fs::path* name) {
  *name = fs::path(std::string(bytes));
  return true;
}

bool ReadFileTime(const fs::path& path, uint64_t* fileTime, std::string* problem) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    *problem = "cannot read the file's time: " + std::string(std::strerror(errno));
    return false;
  }
  const int64_t seconds = int64_t(st.st_mtim.tv_sec);
  if (seconds < -FileTimeSecondsFrom1601To1970) {
    *problem = "the file's time lies before 1601, which a package cannot record";
    return false;
  }
  const uint64_t since1601 = uint64_t(seconds + FileTimeSecondsFrom1601To1970);
  if (since1601 > (UINT64_MAX - FileTimeTicksPerSecond) / FileTimeTicksPerSecond) {
    *problem = "the file's time lies beyond what a package can record";
    return false;
  }
  *fileTime = FileTimeFromUnix(seconds, uint32_t(st.st_mtim.tv_nsec / 100));
  return true;
}

bool WriteFileTime(const fs::path& path, uint64_t fileTime, std::string* problem) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time is left alone
  times[1].tv_sec = time_t(UnixSecondsOf(fileTime));
  times[1].tv_nsec = long(TicksWithinSecondOf(fileTime)) * 100;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    *problem = "cannot set the file's time: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

bool Failed(std::string* problem) {
  *problem = std::strerror(errno);
  return false;
}

}  // namespace

bool File::OpenForReading(const fs::path& path, std::string* problem) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0 || Failed(problem);
}

bool File::CreateNew(const fs::path& path, std::string* problem) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd_ >= 0 || Failed(problem);
}

bool File::IsOpen() const { return fd_ >= 0; }

bool File::Size(uint64_t* size, std::string* problem) const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Failed(problem);
  *size = uint64_t(st.st_size);
  return true;
}

bool File::ReadAt(uint64_t offset, uint8_t* to, size_t count, size_t* got, std::string* problem) const {
  *got = 0;
  while (*got < count) {
    const ssize_t n = ::pread(fd_, to + *got, count - *got, off_t(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(problem);
    }
    if (n == 0) break;
    *got += size_t(n);
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string* problem) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, bytes + done, count - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(problem);
    }
    done += size_t(n);
  }
  return true;
}

bool File::Truncate(uint64_t size, std::string* problem) {
  return ::ftruncate(fd_, off_t(size)) == 0 || Failed(problem);
}

bool File::Close(std::string* problem) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 || Failed(problem);
}

}  // namespace tool
