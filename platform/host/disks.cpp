// Drive types, discs and free space: a drive's fixed figure when a test set one, else
// what statvfs says of the host folder.

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

struct FreeSpace {
  uint64_t availableToCaller = 0;
  uint64_t total = 0;
  uint64_t totalFree = 0;
};

// The figures for the drive of `path` (a folder on it, relative paths and null meaning
// the current directory). The folder must exist, as on Windows.
bool QueryFreeSpace(LPCSTR path, FreeSpace* figures) {
  const Resolved resolved = Resolve(path ? path : TheState().currentDirectory.c_str());
  if (resolved.error != ERROR_SUCCESS) {
    SetLastError(resolved.error);
    return false;
  }
  struct stat st;
  if (stat(resolved.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const Drive& drive = TheState().drives.at(resolved.drive);
  if (drive.freeSpaceQueryFails) {
    SetLastError(kErrorNotSupported);
    return false;
  }
  if (drive.freeBytes) {
    figures->availableToCaller = figures->totalFree = *drive.freeBytes;
    figures->total = drive.totalBytes;
    return true;
  }
  struct statvfs vfs;
  if (statvfs(resolved.hostPath.c_str(), &vfs) != 0) {
    SetLastError(ErrorFromErrno(errno, resolved.hostPath));
    return false;
  }
  figures->availableToCaller = uint64_t{vfs.f_bavail} * vfs.f_frsize;
  figures->total = uint64_t{vfs.f_blocks} * vfs.f_frsize;
  figures->totalFree = uint64_t{vfs.f_bfree} * vfs.f_frsize;
  return true;
}

}  // namespace

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                PULARGE_INTEGER totalNumberOfBytes,
                                PULARGE_INTEGER totalNumberOfFreeBytes) {
  auto lock = Lock();
  FreeSpace figures;
  if (!QueryFreeSpace(directoryName, &figures)) return FALSE;
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = figures.availableToCaller;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = figures.total;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = figures.totalFree;
  return TRUE;
}

// The geometry is fixed at 4096-byte clusters; counts past 32 bits are clamped, as
// Windows does for large volumes.
BOOL WINAPI GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster,
                              LPDWORD bytesPerSector, LPDWORD numberOfFreeClusters,
                              LPDWORD totalNumberOfClusters) {
  constexpr DWORD kSectorsPerCluster = 8;
  constexpr DWORD kBytesPerSector = 512;
  constexpr uint64_t kClusterBytes = kSectorsPerCluster * kBytesPerSector;
  auto lock = Lock();
  FreeSpace figures;
  if (!QueryFreeSpace(rootPathName, &figures)) return FALSE;
  auto clusters = [](uint64_t bytes) {
    return static_cast<DWORD>(std::min<uint64_t>(bytes / kClusterBytes, 0xFFFFFFFFu));
  };
  if (sectorsPerCluster) *sectorsPerCluster = kSectorsPerCluster;
  if (bytesPerSector) *bytesPerSector = kBytesPerSector;
  if (numberOfFreeClusters) *numberOfFreeClusters = clusters(figures.availableToCaller);
  if (totalNumberOfClusters) *totalNumberOfClusters = clusters(figures.total);
  return TRUE;
}

// Takes a drive root ("Q:\", "Q:/" or "Q:"); null means the current directory's drive.
// Anything that is not a root names no root directory.
UINT WINAPI GetDriveTypeA(LPCSTR rootPathName) {
  auto lock = Lock();
  char letter = TheState().currentDirectory[0];
  if (rootPathName) {
    const std::string root(rootPathName);
    const bool isRoot = (root.size() == 2 || (root.size() == 3 && (root[2] == '\\' || root[2] == '/'))) &&
                        root[1] == ':';
    letter = isRoot ? DriveLetter(root[0]) : 0;
  }
  const auto drive = TheState().drives.find(letter);
  if (drive == TheState().drives.end()) return DRIVE_NO_ROOT_DIR;
  return drive->second.kind == host::DriveKind::CdRom ? DRIVE_CDROM : DRIVE_FIXED;
}

namespace host {

namespace {

Drive& CdRomDrive(char letter, const char* caller) {
  const auto drive = TheState().drives.find(DriveLetter(letter));
  if (drive == TheState().drives.end() || drive->second.kind != DriveKind::CdRom)
    throw std::invalid_argument(std::string(caller) + ": not a CD-ROM drive");
  return drive->second;
}

}  // namespace

void InsertDisc(char letter, const std::string& hostFolder) {
  std::string folder = hostFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder[0] != '/')
    throw std::invalid_argument("InsertDisc: the host folder must be an absolute path");
  auto lock = Lock();
  Drive& drive = CdRomDrive(letter, "InsertDisc");
  drive.folder = folder;
  drive.discEjected = false;
}

void EjectDisc(char letter) {
  auto lock = Lock();
  CdRomDrive(letter, "EjectDisc").discEjected = true;
}

void SetDriveFreeSpaceQueryFails(char letter, bool fails) {
  auto lock = Lock();
  const auto drive = TheState().drives.find(DriveLetter(letter));
  if (drive == TheState().drives.end())
    throw std::invalid_argument("SetDriveFreeSpaceQueryFails: no such drive");
  drive->second.freeSpaceQueryFails = fails;
}

}  // namespace host
