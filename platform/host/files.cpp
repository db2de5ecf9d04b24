// Files over POSIX descriptors.
//
// A HANDLE points at an OpenFile that remembers the access it was opened with and the
// drive it was reached through (for the drive's free-space figure). The read-only
// attribute is the absence of the owner write bit; since the tests run as root, which
// the kernel lets write anything, the emulation refuses the writes Windows would refuse
// itself. FILETIME counts 100 ns since 1601-01-01 UTC and converts exactly to and from
// a timespec whose nanoseconds are a multiple of 100. Linux keeps no creation time that
// can be set, so the emulation keeps one per file (by device and inode) for files it
// created or stamped, and reports the last write time for others.
//
// Handles share as Windows' do (measured under Wine, tests/win/script_hold_probe.cpp): an
// open of a file that other handles hold must be allowed by their share modes and must
// itself allow their access, or it fails with ERROR_SHARING_VIOLATION; a file held by a
// handle that does not share deletion cannot be deleted or moved away (the same error)
// nor replaced by a move (ERROR_ACCESS_DENIED). GetPrivateProfileStringA reads as an open
// for reading that shares reading and writing.
//
// A host symbolic link is what Windows calls a reparse point: GetFileAttributesA reports
// the link itself (FILE_ATTRIBUTE_REPARSE_POINT, with FILE_ATTRIBUTE_DIRECTORY when it
// leads to a folder), while opening a path follows it, as Windows does without
// FILE_FLAG_OPEN_REPARSE_POINT. A folder on which another file system is mounted is a
// volume mount point, a reparse point too (as Windows and Wine report it).
// FlushFileBuffers is fsync; a move with MOVEFILE_WRITE_THROUGH syncs the folder it lands
// in as well. Both are recorded (host::FileEvents) so that a test sees the order of the
// flush and the rename.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "qpk_format/file_time.h"
#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

timespec TimespecFromFiletime(const FILETIME& time) {
  const uint64_t ticks = FileTimeValue(time);
  timespec result{};
  result.tv_sec = static_cast<time_t>(UnixSecondsOf(ticks));
  result.tv_nsec = static_cast<long>(TicksWithinSecondOf(ticks)) * 100;
  return result;
}

// Times before 1601 become 0, times past the FILETIME range its largest value.
FILETIME FiletimeFromTimespec(const timespec& time) {
  const int64_t seconds = static_cast<int64_t>(time.tv_sec);
  uint64_t ticks = 0;
  if (seconds >= -FileTimeSecondsFrom1601To1970) {
    const auto whole = static_cast<uint64_t>(seconds + FileTimeSecondsFrom1601To1970);
    ticks = whole > UINT64_MAX / FileTimeTicksPerSecond - 1
                ? UINT64_MAX
                : FileTimeFromUnix(seconds, static_cast<uint32_t>(time.tv_nsec / 100));
  }
  return FileTimePair<FILETIME>(ticks);
}

timespec NowIn100ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_nsec -= now.tv_nsec % 100;
  return now;
}

bool IsReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

OpenFile* FindOpenFile(HANDLE handle) {
  auto* file = static_cast<OpenFile*>(handle);
  return TheState().openFiles.count(file) ? file : nullptr;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

std::string ParentOf(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

// Writes all of `size` bytes unless the host refuses; returns the count written.
size_t WriteAll(int fd, const char* data, size_t size, int* err) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// A move to another drive, allowed by MOVEFILE_COPY_ALLOWED: copies content, mode and
// times, consumes the target drive's free-space figure, then deletes the source. The
// target is removed again if the copy does not complete.
BOOL CopyThenDelete(const std::string& source, const struct stat& sourceStat,
                    const Resolved& target) {
  State& state = TheState();
  std::optional<uint64_t>* figure = FreeSpaceFigureFor(target.drive, target.hostPath);
  const auto size = static_cast<uint64_t>(sourceStat.st_size);
  if (figure && **figure < size) return Fail(ERROR_DISK_FULL);

  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrorFromErrno(errno, source));
  const int out = open(target.hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                       sourceStat.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    close(in);
    return Fail(ErrorFromErrno(err, target.hostPath));
  }
  int err = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (WriteAll(out, buffer, static_cast<size_t>(n), &err) != static_cast<size_t>(n)) break;
  }
  const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  if (!err && futimens(out, times) != 0) err = errno;
  struct stat targetStat;
  if (!err && fstat(out, &targetStat) != 0) err = errno;
  close(in);
  if (close(out) != 0 && !err) err = errno;
  if (err) {
    unlink(target.hostPath.c_str());
    return Fail(ErrorFromErrno(err, target.hostPath));
  }
  if (figure) **figure -= size;

  const auto created = state.creationTimes.find(FileKey(sourceStat));
  state.creationTimes[FileKey(targetStat)] =
      created != state.creationTimes.end() ? created->second : sourceStat.st_mtim;
  if (unlink(source.c_str()) != 0) return Fail(ErrorFromErrno(errno, source));
  state.creationTimes.erase(FileKey(sourceStat));
  return TRUE;
}

// The attributes of the host path, as GetFileAttributesA reports them (a symbolic link
// or a folder with a volume mounted on it is a reparse point; a drive's root never is,
// whatever its host folder is); INVALID_FILE_ATTRIBUTES with errno set when it is not
// there. *st is the path's own status, or its target's for a root.
DWORD AttributesOf(const std::string& hostPath, bool root, struct stat* st) {
  if ((root ? stat : lstat)(hostPath.c_str(), st) != 0) return INVALID_FILE_ATTRIBUTES;
  if (S_ISLNK(st->st_mode)) {
    struct stat target;
    const bool folder = stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  }
  if (S_ISDIR(st->st_mode)) {
    struct stat parent;
    const bool mountPoint = !root && stat(ParentOf(hostPath).c_str(), &parent) == 0 && parent.st_dev != st->st_dev;
    return FILE_ATTRIBUTE_DIRECTORY | (mountPoint ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
  }
  return FILE_ATTRIBUTE_ARCHIVE | (IsReadOnly(*st) ? FILE_ATTRIBUTE_READONLY : 0);
}

// After a rename: the handles open on the moved file now name it by its new name, and
// a write-through move is on the disk (its folder synced) before MoveFileExA returns.
void Moved(const struct stat& moved, const std::string& hostPath, const char* from, const char* to,
           DWORD flags) {
  State& state = TheState();
  for (OpenFile* file : state.openFiles) {
    struct stat st;
    if (fstat(file->fd, &st) == 0 && FileKey(st) == FileKey(moved)) {
      file->hostPath = hostPath;
      file->windowsPath = to;
    }
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    const int folder = open(ParentOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  state.fileEvents.push_back(std::string("moved ") + from + " -> " + to +
                             (flags & MOVEFILE_WRITE_THROUGH ? " write-through" : ""));
}

}  // namespace

namespace host::detail {

bool SharingRefuses(const struct stat& st, DWORD access, DWORD share) {
  const DWORD wanted = access & (GENERIC_READ | GENERIC_WRITE | DELETE);
  if (wanted == 0) return false;
  for (const OpenFile* other : TheState().openFiles) {
    struct stat held;
    if (fstat(other->fd, &held) != 0 || FileKey(held) != FileKey(st)) continue;
    if ((wanted & GENERIC_READ) && !(other->shareMode & FILE_SHARE_READ)) return true;
    if ((wanted & GENERIC_WRITE) && !(other->shareMode & FILE_SHARE_WRITE)) return true;
    if ((other->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((other->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
    if ((wanted & DELETE) && !(other->shareMode & FILE_SHARE_DELETE)) return true;
    if ((other->access & DELETE) && !(share & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

bool DeletionRefused(const struct stat& st) {
  for (const OpenFile* other : TheState().openFiles) {
    struct stat held;
    if (fstat(other->fd, &held) == 0 && FileKey(held) == FileKey(st) &&
        !(other->shareMode & FILE_SHARE_DELETE))
      return true;
  }
  return false;
}

std::optional<uint64_t>* FreeSpaceFigureFor(char drive, const std::string& hostPath) {
  State& state = TheState();
  std::optional<uint64_t>* figure = nullptr;
  size_t innermost = 0;
  for (auto& [folder, freeBytes] : state.folderFreeBytes) {
    if (folder.size() > innermost && hostPath.size() > folder.size() &&
        hostPath.compare(0, folder.size(), folder) == 0 && hostPath[folder.size()] == '/') {
      figure = &freeBytes;
      innermost = folder.size();
    }
  }
  if (figure) return figure;
  const auto entry = state.drives.find(drive);
  return entry != state.drives.end() && entry->second.freeBytes ? &entry->second.freeBytes : nullptr;
}

}  // namespace host::detail

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  auto lock = Lock();
  RunNamedCallHook();
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING)
    return FailHandle(ERROR_INVALID_PARAMETER);
  if (creationDisposition == TRUNCATE_EXISTING && !(desiredAccess & GENERIC_WRITE))
    return FailHandle(ERROR_INVALID_PARAMETER);
  const Resolved resolved = Resolve(fileName);
  if (resolved.error != ERROR_SUCCESS) return FailHandle(resolved.error);
  const std::string& path = resolved.hostPath;
  if (FaultStrikes(host::FileFault::OpenFails)) return FailHandle(kErrorSharingViolation);
  if (creationDisposition != OPEN_EXISTING && DiskChangeRefused()) return FailHandle(ERROR_WRITE_FAULT);

  struct stat st;
  // With FILE_FLAG_OPEN_REPARSE_POINT a link is opened itself, never followed.
  const bool linkItself = flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  bool exists = stat(path.c_str(), &st) == 0;
  if (linkItself && lstat(path.c_str(), &st) == 0) exists = true;
  const bool isLink = exists && S_ISLNK(st.st_mode);
  if (!exists) {
    const DWORD error = ErrorFromErrno(errno, path);
    const bool mustExist =
        creationDisposition == OPEN_EXISTING || creationDisposition == TRUNCATE_EXISTING;
    if (mustExist || error != ERROR_FILE_NOT_FOUND) return FailHandle(error);
  } else if ((S_ISDIR(st.st_mode) || isLink) && (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
    // A folder (or a link itself), for its attributes and to be held: never for writing.
    if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS) return FailHandle(ERROR_ACCESS_DENIED);
    if (desiredAccess & GENERIC_WRITE) return FailHandle(ERROR_ACCESS_DENIED);
    if (HeldOpen(st)) return FailHandle(kErrorSharingViolation);
    if (SharingRefuses(st, desiredAccess, shareMode)) return FailHandle(kErrorSharingViolation);
    const int fd = open(path.c_str(), isLink ? O_PATH | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailHandle(ErrorFromErrno(errno, path));
    auto* folder = new OpenFile{fd, desiredAccess & (GENERIC_READ | DELETE), resolved.drive, path, fileName};
    folder->shareMode = shareMode;
    TheState().openFiles.insert(folder);
    SetLastError(ERROR_SUCCESS);
    return folder;
  } else {
    if (creationDisposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
    if (S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
    if (HeldOpen(st)) return FailHandle(kErrorSharingViolation);
    if (SharingRefuses(st, desiredAccess, shareMode)) return FailHandle(kErrorSharingViolation);
    const bool truncates =
        creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    if (IsReadOnly(st) && ((desiredAccess & GENERIC_WRITE) || truncates))
      return FailHandle(ERROR_ACCESS_DENIED);
    if ((desiredAccess & GENERIC_READ) && ReadingDenied(st.st_dev, st.st_ino))
      return FailHandle(ERROR_ACCESS_DENIED);
  }

  if (!exists && NewFileDenied(path)) return FailHandle(ERROR_ACCESS_DENIED);

  int flags = O_CLOEXEC;
  const bool reads = desiredAccess & GENERIC_READ;
  const bool writes = desiredAccess & GENERIC_WRITE;
  flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (!exists) flags |= O_CREAT | O_EXCL;
  if (exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING))
    flags |= O_TRUNC;
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  const int fd = open(path.c_str(), flags, mode);
  if (fd < 0) return FailHandle(ErrorFromErrno(errno, path));

  if (!exists) {
    struct stat created;
    if (fstat(fd, &created) == 0) TheState().creationTimes[FileKey(created)] = NowIn100ns();
  }
  auto* file = new OpenFile{fd, desiredAccess & (GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES),
                            resolved.drive,
                            path, fileName};
  file->shareMode = shareMode;
  TheState().openFiles.insert(file);
  const bool reportsExisting =
      creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(exists && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return file;
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED /*overlapped*/) {
  auto lock = Lock();
  if (bytesRead) *bytesRead = 0;
  OpenFile* file = FindOpenFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  if (bytesToRead && !buffer) return Fail(ERROR_INVALID_PARAMETER);
  if (FaultStrikes(host::FileFault::ReadFails)) return Fail(ERROR_READ_FAULT);
  if (FaultStrikes(host::FileFault::ReadShort)) bytesToRead /= 2;
  DWORD done = 0;
  while (done < bytesToRead) {
    const ssize_t n = read(file->fd, static_cast<char*>(buffer) + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const DWORD error = errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
      if (bytesRead) *bytesRead = done;
      return Fail(error);
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED /*overlapped*/) {
  auto lock = Lock();
  if (bytesWritten) *bytesWritten = 0;
  OpenFile* file = FindOpenFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (bytesToWrite && !buffer) return Fail(ERROR_INVALID_PARAMETER);

  State& state = TheState();
  std::optional<uint64_t>* figure = FreeSpaceFigureFor(file->drive, file->hostPath);
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  if (FaultStrikes(host::FileFault::WriteFails)) return Fail(ERROR_WRITE_FAULT);
  uint64_t wanted = bytesToWrite;
  if (FaultStrikes(host::FileFault::WriteShort)) wanted /= 2;
  if (figure) {
    if (wanted > 0 && **figure == 0) return Fail(ERROR_DISK_FULL);
    wanted = std::min<uint64_t>(wanted, **figure);
  }
  const bool pastBudget = state.writeBudget && wanted > *state.writeBudget;
  if (pastBudget) wanted = *state.writeBudget;
  int err = 0;
  const size_t done = WriteAll(file->fd, static_cast<const char*>(buffer), wanted, &err);
  if (figure) **figure -= done;
  if (state.writeBudget) *state.writeBudget -= done;
  if (bytesWritten) *bytesWritten = static_cast<DWORD>(done);
  if (err) return Fail(err == ENOSPC || err == EDQUOT ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
  if (pastBudget) return Fail(ERROR_DISK_FULL);
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  struct stat st;
  if (!file || fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then told from a failure
  return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileTime(HANDLE handle, LPFILETIME creationTime, LPFILETIME lastAccessTime,
                        LPFILETIME lastWriteTime) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  struct stat st;
  if (!file || fstat(file->fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
  if (creationTime) {
    const auto& known = TheState().creationTimes;
    const auto created = known.find(FileKey(st));
    *creationTime = FiletimeFromTimespec(created != known.end() ? created->second : st.st_mtim);
  }
  if (lastAccessTime) *lastAccessTime = FiletimeFromTimespec(st.st_atim);
  if (lastWriteTime) *lastWriteTime = FiletimeFromTimespec(st.st_mtim);
  return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  struct stat st;
  if (!file || fstat(file->fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
  if (!information) return Fail(ERROR_INVALID_PARAMETER);
  const auto& known = TheState().creationTimes;
  const auto created = known.find(FileKey(st));
  const auto size = static_cast<uint64_t>(st.st_size);
  const auto index = static_cast<uint64_t>(st.st_ino);
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE | (IsReadOnly(st) ? FILE_ATTRIBUTE_READONLY : 0u);
  if (S_ISDIR(st.st_mode)) attributes = FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISLNK(st.st_mode)) attributes = AttributesOf(file->hostPath, false, &st);
  *information = BY_HANDLE_FILE_INFORMATION{
      attributes,
      FiletimeFromTimespec(created != known.end() ? created->second : st.st_mtim),
      FiletimeFromTimespec(st.st_atim),
      FiletimeFromTimespec(st.st_mtim),
      static_cast<DWORD>(st.st_dev),
      static_cast<DWORD>(size >> 32),
      static_cast<DWORD>(size),
      static_cast<DWORD>(st.st_nlink),
      static_cast<DWORD>(index >> 32),
      static_cast<DWORD>(index)};
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE handle, const FILETIME* creationTime,
                        const FILETIME* lastAccessTime, const FILETIME* lastWriteTime) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  // A null pointer, or a FILETIME of 0, leaves that time as it is.
  auto given = [](const FILETIME* time) { return time && FileTimeValue(*time) != 0; };
  timespec times[2];
  times[0] = given(lastAccessTime) ? TimespecFromFiletime(*lastAccessTime) : timespec{0, UTIME_OMIT};
  times[1] = given(lastWriteTime) ? TimespecFromFiletime(*lastWriteTime) : timespec{0, UTIME_OMIT};
  if (futimens(file->fd, times) != 0) return Fail(ERROR_ACCESS_DENIED);
  if (given(creationTime)) {
    struct stat st;
    if (fstat(file->fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
    TheState().creationTimes[FileKey(st)] = TimespecFromFiletime(*creationTime);
  }
  return TRUE;
}

// A file marked for deletion goes with its handle, unless its name meanwhile names
// another file.
BOOL WINAPI CloseHandle(HANDLE handle) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  TheState().openFiles.erase(file);
  if (file->deleteOnClose) {
    struct stat open, named;
    if (fstat(file->fd, &open) == 0 && lstat(file->hostPath.c_str(), &named) == 0 &&
        FileKey(open) == FileKey(named) && unlink(file->hostPath.c_str()) == 0) {
      if (named.st_nlink <= 1) TheState().creationTimes.erase(FileKey(named));
      TheState().fileEvents.push_back("deleted " + file->windowsPath);
    }
  }
  close(file->fd);
  delete file;
  return TRUE;
}

// As on Windows, a handle without write access cannot be flushed.
BOOL WINAPI FlushFileBuffers(HANDLE handle) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  if (fsync(file->fd) != 0) return Fail(ERROR_WRITE_FAULT);
  TheState().fileEvents.push_back("flush " + file->windowsPath);
  return TRUE;
}

// FileDispositionInfo only, which needs the handle's DELETE access; other classes are
// not emulated (ERROR_INVALID_PARAMETER).
BOOL WINAPI SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass,
                                       LPVOID info, DWORD bufferSize) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  if (!file) return Fail(ERROR_INVALID_HANDLE);
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  if (infoClass == FileBasicInfo && info && bufferSize >= sizeof(FILE_BASIC_INFO)) {
    // The attributes only: the updater sets no time this way (a time given is refused).
    const FILE_BASIC_INFO& basic = *static_cast<FILE_BASIC_INFO*>(info);
    if (basic.CreationTime.QuadPart || basic.LastAccessTime.QuadPart || basic.LastWriteTime.QuadPart ||
        basic.ChangeTime.QuadPart)
      return Fail(ERROR_INVALID_PARAMETER);
    // Writing access includes the attributes' (GENERIC_WRITE maps to FILE_WRITE_ATTRIBUTES too).
    if (!(file->access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE))) return Fail(ERROR_ACCESS_DENIED);
    struct stat st;
    if (fstat(file->fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
    const mode_t mode = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~mode_t(0222))
                                                                         : (st.st_mode | S_IWUSR);
    if (fchmod(file->fd, mode & 07777) != 0) return Fail(ErrorFromErrno(errno, file->hostPath));
    return TRUE;
  }
  if (infoClass != FileDispositionInfo || !info || bufferSize < sizeof(FILE_DISPOSITION_INFO))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!(file->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
  file->deleteOnClose = static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile != 0;
  return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME systemTime) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *systemTime = FiletimeFromTimespec(now);
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  auto lock = Lock();
  RunNamedCallHook();
  const Resolved resolved = Resolve(fileName);
  if (resolved.error != ERROR_SUCCESS) {
    SetLastError(resolved.error);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st;
  const DWORD attributes = AttributesOf(resolved.hostPath, resolved.lastComponent.empty(), &st);
  if (attributes == INVALID_FILE_ATTRIBUTES) SetLastError(ErrorFromErrno(errno, resolved.hostPath));
  return attributes;
}

namespace {

// A search is a snapshot of the folder's matching names, taken by FindFirstFileA.
struct FindSearch {
  std::vector<WIN32_FIND_DATAA> found;
  size_t next = 0;
};

std::set<FindSearch*>& Searches() {
  static auto* searches = new std::set<FindSearch*>;
  return *searches;
}

// `*` any run of characters, `?` one; letters compared without regard to ASCII case.
bool MatchesPattern(const char* name, const char* pattern) {
  if (*pattern == 0) return *name == 0;
  if (*pattern == '*') return MatchesPattern(name, pattern + 1) || (*name != 0 && MatchesPattern(name + 1, pattern));
  if (*name == 0) return false;
  if (*pattern != '?' && FoldAscii(static_cast<unsigned char>(*pattern)) != FoldAscii(static_cast<unsigned char>(*name)))
    return false;
  return MatchesPattern(name + 1, pattern + 1);
}

}  // namespace

// The names of one folder that match the last component of `fileName`, "." and ".."
// included below a drive's root, in the order of their letter-case-folded names.
HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  auto lock = Lock();
  RunNamedCallHook();
  const std::string path = fileName ? fileName : "";
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos || separator + 1 == path.size()) return FailHandle(ERROR_FILE_NOT_FOUND);
  const std::string pattern = path.substr(separator + 1);
  const std::string folderPath = path.substr(0, separator + 1);
  const Resolved folder = Resolve(folderPath.c_str());
  if (folder.error != ERROR_SUCCESS) return FailHandle(folder.error);
  DIR* dir = opendir(folder.hostPath.c_str());
  if (!dir) return FailHandle(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (folder.lastComponent.empty() && (name == "." || name == "..")) continue;
    if (MatchesPattern(name.c_str(), pattern.c_str())) names.push_back(name);
  }
  closedir(dir);
  auto folded = [](std::string name) {
    for (char& c : name) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return name;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
  auto* search = new FindSearch;
  for (const std::string& name : names) {
    WIN32_FIND_DATAA data{};
    struct stat st;
    const bool dots = name == "." || name == "..";
    data.dwFileAttributes = AttributesOf(folder.hostPath + (dots ? "" : "/" + name), dots, &st);
    if (data.dwFileAttributes == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
    data.ftLastWriteTime = FiletimeFromTimespec(st.st_mtim);
    data.ftLastAccessTime = FiletimeFromTimespec(st.st_atim);
    data.ftCreationTime = data.ftLastWriteTime;
    if (S_ISREG(st.st_mode)) {  // a link's own size is 0, as Windows has it
      data.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
      data.nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
    std::snprintf(data.cFileName, sizeof data.cFileName, "%s", name.c_str());
    search->found.push_back(data);
  }
  if (search->found.empty()) {
    delete search;
    return FailHandle(ERROR_FILE_NOT_FOUND);
  }
  *findData = search->found[search->next++];
  Searches().insert(search);
  SetLastError(ERROR_SUCCESS);
  return search;
}

BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
  auto lock = Lock();
  auto* search = static_cast<FindSearch*>(findFile);
  if (!Searches().count(search)) return Fail(ERROR_INVALID_HANDLE);
  if (search->next == search->found.size()) return Fail(ERROR_NO_MORE_FILES);
  *findData = search->found[search->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE findFile) {
  auto lock = Lock();
  auto* search = static_cast<FindSearch*>(findFile);
  if (!Searches().erase(search)) return Fail(ERROR_INVALID_HANDLE);
  delete search;
  return TRUE;
}

// Only the read-only attribute has a host meaning, and only for files: Windows keeps but
// does not honour it on folders.
BOOL WINAPI SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  auto lock = Lock();
  RunNamedCallHook();
  const Resolved resolved = Resolve(fileName);
  if (resolved.error != ERROR_SUCCESS) return Fail(resolved.error);
  const char* path = resolved.hostPath.c_str();
  struct stat st;
  if (stat(path, &st) != 0) return Fail(ErrorFromErrno(errno, resolved.hostPath));
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  if (S_ISDIR(st.st_mode)) return TRUE;
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY)
                          ? (st.st_mode & 07777 & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH})
                          : (st.st_mode & 07777) | S_IWUSR;
  if (chmod(path, mode) != 0) return Fail(ErrorFromErrno(errno, resolved.hostPath));
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
  auto lock = Lock();
  RunNamedCallHook();
  const Resolved resolved = Resolve(fileName);
  if (resolved.error != ERROR_SUCCESS) return Fail(resolved.error);
  const char* path = resolved.hostPath.c_str();
  struct stat st;
  if (lstat(path, &st) != 0) return Fail(ErrorFromErrno(errno, resolved.hostPath));
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  if (S_ISDIR(st.st_mode) || IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  if (HeldOpen(st) || DeletionRefused(st)) return Fail(kErrorSharingViolation);
  if (unlink(path) != 0) return Fail(ErrorFromErrno(errno, resolved.hostPath));
  if (st.st_nlink <= 1) TheState().creationTimes.erase(FileKey(st));
  return TRUE;
}

// Drives are volumes: a move between two drive letters is a move across volumes even when
// their host folders share a file system. With MOVEFILE_COPY_ALLOWED a file is copied and
// the source deleted; a folder cannot move across volumes.
BOOL WINAPI MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
  auto lock = Lock();
  RunNamedCallHook();
  const Resolved source = Resolve(existingFileName);
  if (source.error != ERROR_SUCCESS) return Fail(source.error);
  Resolved target = Resolve(newFileName);
  if (target.error != ERROR_SUCCESS) return Fail(target.error);

  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  if (FaultStrikes(host::FileFault::MoveFails)) return Fail(ERROR_ACCESS_DENIED);
  struct stat sourceStat;
  if (lstat(source.hostPath.c_str(), &sourceStat) != 0)
    return Fail(ErrorFromErrno(errno, source.hostPath));
  if (source.lastComponent.empty() || target.lastComponent.empty())
    return Fail(ERROR_ACCESS_DENIED);  // a drive's root cannot move or be replaced
  if (HeldOpen(sourceStat) || DeletionRefused(sourceStat)) return Fail(kErrorSharingViolation);

  struct stat targetStat;
  bool replaces = false;
  if (lstat(target.hostPath.c_str(), &targetStat) == 0) {
    if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino) {
      // The same file under another spelling: a change of case only.
      target.hostPath = ParentOf(target.hostPath) + "/" + target.lastComponent;
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(targetStat.st_mode) || IsReadOnly(targetStat) || S_ISDIR(sourceStat.st_mode) ||
          HeldOpen(targetStat) || DeletionRefused(targetStat))
        return Fail(ERROR_ACCESS_DENIED);
      replaces = true;
    }
  } else if (errno != ENOENT) {
    return Fail(ErrorFromErrno(errno, target.hostPath));
  } else if (NewFileDenied(target.hostPath)) {
    return Fail(ERROR_ACCESS_DENIED);
  }

  if (source.drive == target.drive) {
    if (rename(source.hostPath.c_str(), target.hostPath.c_str()) == 0) {
      if (replaces && targetStat.st_nlink <= 1) TheState().creationTimes.erase(FileKey(targetStat));
      Moved(sourceStat, target.hostPath, existingFileName, newFileName, flags);
      return TRUE;
    }
    if (errno != EXDEV) return Fail(ErrorFromErrno(errno, target.hostPath));
  }
  if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(sourceStat.st_mode))
    return Fail(ERROR_NOT_SAME_DEVICE);
  if (replaces) TheState().creationTimes.erase(FileKey(targetStat));
  if (!CopyThenDelete(source.hostPath, sourceStat, target)) return FALSE;
  TheState().fileEvents.push_back(std::string("moved ") + existingFileName + " -> " + newFileName +
                                  " by copy" + (flags & MOVEFILE_WRITE_THROUGH ? " write-through" : ""));
  return TRUE;
}

// One folder whose parent exists, as Windows makes it: a name that is taken (by a file
// or a folder, in any letter case) gives ERROR_ALREADY_EXISTS, a missing parent
// ERROR_PATH_NOT_FOUND, a drive's root and a folder DenyNewFilesIn closed
// ERROR_ACCESS_DENIED, a volume whose fixed free-space figure is spent ERROR_DISK_FULL.
// A folder costs the figure nothing. The security attributes are not emulated.
BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES /*securityAttributes*/) {
  std::function<void(const std::string&)> hook;
  {
    auto lock = Lock();
    RunNamedCallHook();
    const Resolved resolved = Resolve(pathName);
    if (resolved.error != ERROR_SUCCESS) return Fail(resolved.error);
    if (resolved.lastComponent.empty()) return Fail(ERROR_ACCESS_DENIED);
    if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
    const std::string& path = resolved.hostPath;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (errno != ENOENT) return Fail(ErrorFromErrno(errno, path));
    const std::string parent = ParentOf(path);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    if (NewFileDenied(path)) return Fail(ERROR_ACCESS_DENIED);
    const std::optional<uint64_t>* figure = FreeSpaceFigureFor(resolved.drive, path);
    if (figure && **figure == 0) return Fail(ERROR_DISK_FULL);
    if (mkdir(path.c_str(), 0777) != 0) return Fail(ErrorFromErrno(errno, path));
    hook = TheState().faults.folderCreated;
  }
  if (hook) hook(pathName);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// An empty folder that is no link goes; one that holds anything gives ERROR_DIR_NOT_EMPTY,
// a file or a link in its place ERROR_DIRECTORY (as Windows has it for a name that is no
// folder), a drive's root ERROR_ACCESS_DENIED.
BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
  auto lock = Lock();
  RunNamedCallHook();
  const Resolved resolved = Resolve(pathName);
  if (resolved.error != ERROR_SUCCESS) return Fail(resolved.error);
  if (resolved.lastComponent.empty()) return Fail(ERROR_ACCESS_DENIED);
  if (DiskChangeRefused()) return Fail(ERROR_WRITE_FAULT);
  struct stat st;
  if (lstat(resolved.hostPath.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno, resolved.hostPath));
  if (!S_ISDIR(st.st_mode)) return Fail(kErrorDirectory);
  if (HeldOpen(st) || DeletionRefused(st)) return Fail(kErrorSharingViolation);
  if (rmdir(resolved.hostPath.c_str()) != 0)
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno, resolved.hostPath));
  return TRUE;
}

// From the file's start only (FILE_BEGIN), within 4 GiB: all the updater asks of it.
DWORD WINAPI SetFilePointer(HANDLE handle, LONG distanceToMove, LONG* distanceToMoveHigh, DWORD moveMethod) {
  auto lock = Lock();
  OpenFile* file = FindOpenFile(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // From the start only: the high part, when given, makes a 64-bit offset of the two.
  const uint64_t offset = (distanceToMoveHigh != nullptr ? uint64_t(uint32_t(*distanceToMoveHigh)) << 32 : 0) |
                          uint32_t(distanceToMove);
  if (moveMethod != FILE_BEGIN || (distanceToMoveHigh == nullptr && distanceToMove < 0) ||
      (offset >> 63) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t at = lseek(file->fd, off_t(offset), SEEK_SET);
  if (at < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceToMoveHigh != nullptr) *distanceToMoveHigh = LONG(uint64_t(at) >> 32);
  SetLastError(ERROR_SUCCESS);
  return DWORD(uint64_t(at));
}

DWORD WINAPI GetTempPathA(DWORD bufferLength, LPSTR buffer) {
  auto lock = Lock();
  if (TheState().tempPathFails) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::string& temp = TheState().tempPath;
  const auto length = static_cast<DWORD>(temp.size());
  if (!buffer || bufferLength < length + 1) return length + 1;
  std::memcpy(buffer, temp.c_str(), length + 1);
  return length;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// Milliseconds of the host's monotonic clock, wrapping at 2^32 as Windows' count does.
DWORD WINAPI GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

namespace host {

void CreateLink(const std::string& windowsLink, const std::string& windowsTarget) {
  auto lock = Lock();
  const Resolved link = Resolve(windowsLink.c_str());
  const Resolved target = Resolve(windowsTarget.c_str());
  if (link.error != ERROR_SUCCESS || target.error != ERROR_SUCCESS || link.lastComponent.empty())
    throw std::invalid_argument("CreateLink: " + windowsLink + " -> " + windowsTarget + ": no such drive");
  if (symlink(target.hostPath.c_str(), link.hostPath.c_str()) != 0)
    throw std::invalid_argument("CreateLink: " + windowsLink + ": " + std::strerror(errno));
}

std::vector<std::string> FileEvents() {
  auto lock = Lock();
  return TheState().fileEvents;
}

void EndProcess() {
  std::set<OpenFile*> open;
  {
    auto lock = Lock();
    open = TheState().openFiles;
    TheState().faults.stopDiskChangesAt = 0;
  }
  for (OpenFile* file : open) CloseHandle(file);
}

void FailWritesAfter(int64_t bytes) {
  auto lock = Lock();
  std::optional<uint64_t>& budget = TheState().writeBudget;
  if (bytes < 0)
    budget.reset();
  else
    budget = static_cast<uint64_t>(bytes);
}

}  // namespace host
