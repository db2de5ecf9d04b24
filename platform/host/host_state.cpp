// The emulation's one state object, the drive table and the translation of Windows
// paths to host paths.
//
// A Windows path is first made absolute against the current directory and reduced
// lexically ("." and empty components dropped, ".." removing the one before it and
// stopping at the root), as Windows does before it reaches a file system. Splitting is
// code page 932 aware: a lead byte takes the byte after it with it, so a trail byte of
// 0x5C (the second byte of many kanji) is never a separator. The drive letter then
// selects a host folder, and each component is looked up there: the exact name if it
// exists, else an entry equal ignoring ASCII case (never folding a trail byte), else the
// name as written, for a file about to be created. Names are bytes and reach the host
// file system unchanged.

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "platform/host/host_internal.h"

namespace host::detail {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string JoinHost(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Among the entries of `folder` equal to `name` ignoring case, the smallest, so that a
// host folder holding names that differ only in case resolves the same way every time.
std::optional<std::string> FindIgnoringCase(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (NamesEqualIgnoringCase(candidate, name) && (!best || candidate < *best)) best = candidate;
  }
  closedir(dir);
  return best;
}

}  // namespace

std::unique_lock<std::recursive_mutex> Lock() {
  static std::recursive_mutex mutex;
  return std::unique_lock<std::recursive_mutex>(mutex);
}

State& TheState() {
  static State* state = [] {
    auto* fresh = new State;  // never destroyed: emulated calls may come from static destructors
    fresh->tempPath = "C:\\TEMP\\";
    fresh->currentDirectory = "C:\\";
    return fresh;
  }();
  return *state;
}

char DriveLetter(char letter) {
  if (!IsAsciiLetter(letter)) return 0;
  return static_cast<char>(letter & ~0x20);
}

std::optional<WindowsPath> ParseWindowsPath(const char* path) {
  if (!path || !*path) return std::nullopt;
  const std::string given(path);
  if (given.size() >= 2 && IsSeparator(given[0]) && IsSeparator(given[1]))
    return std::nullopt;  // UNC and device paths

  const std::string& current = TheState().currentDirectory;
  WindowsPath result;
  std::string rest;
  if (given.size() >= 2 && given[1] == ':') {
    result.drive = DriveLetter(given[0]);
    if (!result.drive) return std::nullopt;
    rest = given.substr(2);  // "X:" and "X:name" are taken from the root of X
  } else if (IsSeparator(given[0])) {
    result.drive = current[0];
    rest = given;
  } else {
    result.drive = current[0];
    rest = current.substr(2) + "\\" + given;
  }

  std::string component;
  auto flush = [&] {
    if (component == "..") {
      if (!result.components.empty()) result.components.pop_back();
    } else if (!component.empty() && component != ".") {
      result.components.push_back(component);
    }
    component.clear();
  };
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsDBCSLeadByte(static_cast<BYTE>(c)) && i + 1 < rest.size()) {
      component += c;
      component += rest[++i];
    } else if (IsSeparator(c)) {
      flush();
    } else {
      component += c;
    }
  }
  flush();
  return result;
}

Resolved Resolve(const char* windowsPath) {
  Resolved resolved;
  const auto parsed = ParseWindowsPath(windowsPath);
  if (!parsed) {
    resolved.error = ERROR_PATH_NOT_FOUND;
    return resolved;
  }
  const State& state = TheState();
  const auto drive = state.drives.find(parsed->drive);
  if (drive == state.drives.end()) {
    resolved.error = ERROR_PATH_NOT_FOUND;
    return resolved;
  }
  resolved.drive = parsed->drive;
  if (!parsed->components.empty()) resolved.lastComponent = parsed->components.back();
  if (drive->second.discEjected) {
    resolved.error = ERROR_NOT_READY;  // no host folder stands for an empty drive
    return resolved;
  }
  resolved.hostPath = drive->second.folder;

  bool present = IsDirectory(resolved.hostPath);
  if (!present && drive->second.kind == DriveKind::CdRom) resolved.error = ERROR_NOT_READY;
  for (const std::string& component : parsed->components) {
    std::string next = JoinHost(resolved.hostPath, component);
    if (present) {
      struct stat st;
      if (lstat(next.c_str(), &st) != 0) {
        if (auto match = FindIgnoringCase(resolved.hostPath, component))
          next = JoinHost(resolved.hostPath, *match);
        else
          present = false;  // nothing below a missing name can exist
      }
    }
    resolved.hostPath = std::move(next);
  }
  return resolved;
}

DWORD ErrorFromErrno(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT: {
      const size_t slash = hostPath.find_last_of('/');
      const std::string parent = slash == 0 ? "/" : hostPath.substr(0, slash);
      return IsDirectory(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EEXIST:
    case ENOTEMPTY:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:  // EACCES, EPERM, EISDIR, EROFS, EBUSY, ...
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace host::detail

using namespace host::detail;

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

namespace host {

void Reset() {
  auto lock = Lock();
  State& state = TheState();
  FreeAllBlocks(state);
  std::set<OpenFile*> openFiles = std::move(state.openFiles);  // handles stay valid
  state = State();
  state.openFiles = std::move(openFiles);
  state.tempPath = "C:\\TEMP\\";
  state.currentDirectory = "C:\\";
  portable::SetSystemCodePage(932);
}

void SetSystemCodePage(UINT codePage) { portable::SetSystemCodePage(codePage); }

UINT SystemCodePage() { return portable::SystemCodePage(); }

void SetDrive(char letter, DriveKind kind, const std::string& hostFolder) {
  const char drive = DriveLetter(letter);
  if (!drive) throw std::invalid_argument("SetDrive: not a drive letter");
  std::string folder = hostFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder[0] != '/')
    throw std::invalid_argument("SetDrive: the host folder must be an absolute path");
  auto lock = Lock();
  Drive& entry = TheState().drives[drive];
  entry = Drive();
  entry.kind = kind;
  entry.folder = folder;
}

void RemoveDrive(char letter) {
  auto lock = Lock();
  TheState().drives.erase(DriveLetter(letter));
}

void SetDriveFreeSpace(char letter, uint64_t freeBytes, uint64_t totalBytes) {
  auto lock = Lock();
  const auto drive = TheState().drives.find(DriveLetter(letter));
  if (drive == TheState().drives.end())
    throw std::invalid_argument("SetDriveFreeSpace: no such drive");
  drive->second.freeBytes = freeBytes;
  drive->second.totalBytes = totalBytes;
}

void SetFolderFreeSpace(const std::string& windowsFolder, uint64_t freeBytes) {
  auto lock = Lock();
  const Resolved resolved = Resolve(windowsFolder.c_str());
  if (resolved.error != ERROR_SUCCESS)
    throw std::invalid_argument("SetFolderFreeSpace: on no drive: " + windowsFolder);
  TheState().folderFreeBytes[resolved.hostPath] = freeBytes;
}

void ClearDriveFreeSpace(char letter) {
  auto lock = Lock();
  const auto drive = TheState().drives.find(DriveLetter(letter));
  if (drive != TheState().drives.end()) drive->second.freeBytes.reset();
}

std::optional<uint64_t> DriveFreeSpace(char letter) {
  auto lock = Lock();
  const auto drive = TheState().drives.find(DriveLetter(letter));
  if (drive == TheState().drives.end()) return std::nullopt;
  return drive->second.freeBytes;
}

std::string HostPath(const std::string& windowsPath) {
  auto lock = Lock();
  const Resolved resolved = Resolve(windowsPath.c_str());
  return resolved.error == ERROR_PATH_NOT_FOUND ? std::string() : resolved.hostPath;
}

void SetTempPath(const std::string& windowsPath) {
  if (windowsPath.empty()) throw std::invalid_argument("SetTempPath: empty path");
  auto lock = Lock();
  std::string& temp = TheState().tempPath;
  temp = windowsPath;
  if (temp.back() != '\\') temp += '\\';
}

void SetTempPathFails(bool fails) {
  auto lock = Lock();
  TheState().tempPathFails = fails;
}

void SetProfileFolder(const std::string& windowsPath) {
  auto lock = Lock();
  TheState().profileFolder = windowsPath;
}

void SetCurrentDirectory(const std::string& windowsPath) {
  auto lock = Lock();
  const auto parsed = ParseWindowsPath(windowsPath.c_str());
  if (!parsed) throw std::invalid_argument("SetCurrentDirectory: not a drive path");
  std::string current = {parsed->drive, ':'};
  for (const std::string& component : parsed->components) current += "\\" + component;
  if (parsed->components.empty()) current += "\\";
  TheState().currentDirectory = current;
}

}  // namespace host
