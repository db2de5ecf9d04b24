// SHFileOperationA: the shell's copy (FO_COPY), built on the emulated file functions so
// that drives, discs, free-space figures and FailWritesAfter apply to it as to any write.
//
// What a copy promises, as the shell does it:
// - pFrom and pTo are lists: each item ends with a NUL, the list with a second NUL. Only
//   the first item of pTo counts. With one source:
//   - a file lands at pTo, which names the new file, unless pTo is an existing folder, in
//     which the file then lands under its own name;
//   - a folder lands inside pTo under its own name (pTo\<last component>), its whole tree
//     copied and merged with what is there.
//   With several sources pTo is a folder and each lands in it under its own name.
// - Every source is checked before anything is copied. A missing one (a CD-ROM drive
//   without a disc included), or a destination on no drive, fails with 0x402 and copies
//   nothing, as measured under Wine; fAnyOperationsAborted stays 0.
// - Folders missing on the way to the destination are created. Unless FOF_NOCONFIRMMKDIR
//   or FOF_NOCONFIRMATION is given, the user is asked first ("Confirm Folder Create",
//   MB_YESNO, through the message-box answerer), once per operation; No cancels.
// - An existing file, even a read-only one, is replaced. Unless FOF_NOCONFIRMATION is
//   given the user is asked first ("Confirm File Replace", MB_YESNO); No skips that file.
// - A copied file keeps its content, last-write time and read-only attribute.
// - A failing step (a full disk by the drive's figure or FailWritesAfter, a refused
//   write) stops the operation with that step's Win32 error. The file being written is
//   removed (the space it took stays taken from a free-space figure); the files copied
//   before it stay.
// - Unless FOF_NOERRORUI is given, a failure is first shown in the shell's error box
//   (caption "Error Copying File or Folder", MB_OK | MB_ICONERROR).
// - The progress window is no window of the desktop. Unless FOF_SILENT is given, the
//   test's canceller is asked before each file, as the user at its Cancel button. A
//   cancel stops the copy before that file, sets fAnyOperationsAborted and returns
//   ERROR_CANCELLED; what was copied stays.
// The texts of the shell's boxes are the emulation's own wording.
//
// Not emulated, refused with ERROR_INVALID_PARAMETER before anything is done or shown:
// functions other than FO_COPY, flags other than the four above, wildcards, a drive's
// root as a source, an empty or null list.
//
// The test's callbacks (canceller, message-box answerer) run without the state lock.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

// The shell's own result codes, beside Win32 error codes.
constexpr int kInvalidPath = 0x402;            // measured under Wine for a missing source
constexpr int kSameFile = 0x71;                // DE_SAMEFILE
constexpr int kDestinationInsideSource = 0x76; // DE_DESTSUBTREE
constexpr int kNotEmulated = ERROR_INVALID_PARAMETER;

constexpr FILEOP_FLAGS kEmulatedFlags =
    FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;

constexpr DWORD kCopyChunk = 65536;

std::vector<std::string> SplitList(LPCSTR list) {
  std::vector<std::string> items;
  if (!list) return items;
  for (const char* item = list; *item; item += items.back().size() + 1) items.emplace_back(item);
  return items;
}

std::string JoinedForLog(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : " + ") + Quoted(item);
  return joined.empty() ? "\"\"" : joined;
}

std::string PathText(const WindowsPath& path) {
  std::string text = {path.drive, ':'};
  for (const std::string& component : path.components) text += "\\" + component;
  if (path.components.empty()) text += "\\";
  return text;
}

WindowsPath Child(WindowsPath folder, const std::string& name) {
  folder.components.push_back(name);
  return folder;
}

WindowsPath Parent(WindowsPath path) {
  if (!path.components.empty()) path.components.pop_back();
  return path;
}

Resolved ResolveLocked(const std::string& windowsPath) {
  auto lock = Lock();
  return Resolve(windowsPath.c_str());
}

std::optional<struct stat> HostStat(const Resolved& resolved) {
  struct stat st;
  if (resolved.error != ERROR_SUCCESS || stat(resolved.hostPath.c_str(), &st) != 0)
    return std::nullopt;
  return st;
}

// The host entries of a folder that a copy takes along (files and folders), sorted, so
// that every run copies in the same order.
std::vector<std::string> FolderEntries(const std::string& hostFolder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(hostFolder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReasonText(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case kInvalidPath:
      return "The system cannot find the file specified.";
    case ERROR_NOT_READY:
      return "The device is not ready.";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case kSameFile:
      return "The source and destination file names are the same.";
    case kDestinationInsideSource:
      return "The destination folder is a subfolder of the source folder.";
    default:
      return "Error " + std::to_string(error) + ".";
  }
}

struct Source {
  WindowsPath path;  // its last component as the name on disk, which the copy takes
  bool folder = false;
};

class Copy {
 public:
  Copy(SHFILEOPSTRUCTA& operation, size_t recordIndex)
      : operation_(operation), flags_(operation.fFlags), recordIndex_(recordIndex) {}

  int Run() {
    const std::vector<std::string> from = SplitList(operation_.pFrom);
    const std::vector<std::string> to = SplitList(operation_.pTo);
    if (operation_.wFunc != FO_COPY || (flags_ & ~kEmulatedFlags) || from.empty() || to.empty())
      return kNotEmulated;
    for (const std::string& item : from)
      if (item.find_first_of("*?") != std::string::npos) return kNotEmulated;

    std::vector<Source> sources;
    for (const std::string& item : from) {
      const Resolved resolved = ResolveLocked(item);
      if (resolved.error == ERROR_SUCCESS && resolved.lastComponent.empty()) return kNotEmulated;
      const auto st = HostStat(resolved);
      if (!st) return Fail(kInvalidPath, item);
      Source source;
      source.path = *ParseWindowsPath(item.c_str());
      source.path.components.back() = resolved.hostPath.substr(resolved.hostPath.rfind('/') + 1);
      source.folder = S_ISDIR(st->st_mode);
      sources.push_back(std::move(source));
    }
    const std::optional<WindowsPath> destination = ParseWindowsPath(to[0].c_str());
    if (!destination || ResolveLocked(to[0]).error != ERROR_SUCCESS) return Fail(kInvalidPath, to[0]);

    const bool intoFolder = sources.size() > 1 || sources[0].folder ||
                            GetFileAttributesA(to[0].c_str()) == FILE_ATTRIBUTE_DIRECTORY;
    for (const Source& source : sources) {
      const WindowsPath target =
          intoFolder ? Child(*destination, source.path.components.back()) : *destination;
      if (source.folder) {
        const std::string sourceHost = ResolveLocked(PathText(source.path)).hostPath;
        const std::string targetHost = ResolveLocked(PathText(target)).hostPath;
        if (targetHost == sourceHost) return Fail(kSameFile, PathText(source.path));
        if (targetHost.rfind(sourceHost + "/", 0) == 0)
          return Fail(kDestinationInsideSource, PathText(source.path));
      }
      if (const int result = MakeFolders(Parent(target))) return result;
      const int result = source.folder ? CopyFolder(source.path, target) : CopyFile(source.path, target);
      if (result) return result;
    }
    return 0;
  }

 private:
  int Cancel() {
    operation_.fAnyOperationsAborted = TRUE;
    return ERROR_CANCELLED;
  }

  // Shows the shell's error box unless FOF_NOERRORUI, and passes the result on.
  int Fail(int result, const std::string& item) {
    if (!(flags_ & FOF_NOERRORUI)) {
      const std::string text = "Cannot copy " + item + ": " + ReasonText(static_cast<DWORD>(result));
      MessageBoxA(operation_.hwnd, text.c_str(), "Error Copying File or Folder", MB_OK | MB_ICONERROR);
    }
    return result;
  }

  bool UserAgrees(const std::string& text, const char* caption) {
    return MessageBoxA(operation_.hwnd, text.c_str(), caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
  }

  // Creates `folder` and the missing folders above it.
  int MakeFolders(const WindowsPath& folder) {
    for (size_t count = 1; count <= folder.components.size(); ++count) {
      WindowsPath prefix = folder;
      prefix.components.resize(count);
      const std::string path = PathText(prefix);
      const DWORD attributes = GetFileAttributesA(path.c_str());
      if (attributes == FILE_ATTRIBUTE_DIRECTORY) continue;
      if (attributes != INVALID_FILE_ATTRIBUTES) return Fail(ERROR_ALREADY_EXISTS, path);
      if (!(flags_ & (FOF_NOCONFIRMMKDIR | FOF_NOCONFIRMATION)) && !folderCreationAgreed_) {
        const std::string question =
            "The folder \"" + PathText(folder) + "\" does not exist. Do you want to create it?";
        if (!UserAgrees(question, "Confirm Folder Create")) return Cancel();
        folderCreationAgreed_ = true;
      }
      if (const int result = MakeFolder(path)) return Fail(result, path);
    }
    return 0;
  }

  static int MakeFolder(const std::string& path) {
    auto lock = Lock();
    const Resolved resolved = Resolve(path.c_str());
    if (resolved.error != ERROR_SUCCESS) return static_cast<int>(resolved.error);
    if (mkdir(resolved.hostPath.c_str(), 0777) != 0 && errno != EEXIST)
      return static_cast<int>(ErrorFromErrno(errno, resolved.hostPath));
    return 0;
  }

  int CopyFolder(const WindowsPath& source, const WindowsPath& target) {
    const Resolved from = ResolveLocked(PathText(source));
    const std::string targetText = PathText(target);
    const DWORD attributes = GetFileAttributesA(targetText.c_str());
    if (attributes != FILE_ATTRIBUTE_DIRECTORY) {
      if (attributes != INVALID_FILE_ATTRIBUTES) return Fail(ERROR_ALREADY_EXISTS, targetText);
      if (const int result = MakeFolder(targetText)) return Fail(result, targetText);
    }
    for (const std::string& name : FolderEntries(from.hostPath)) {
      struct stat st;
      if (stat((from.hostPath + "/" + name).c_str(), &st) != 0) continue;
      int result = 0;
      if (S_ISDIR(st.st_mode))
        result = CopyFolder(Child(source, name), Child(target, name));
      else if (S_ISREG(st.st_mode))
        result = CopyFile(Child(source, name), Child(target, name));
      if (result) return result;
    }
    return 0;
  }

  bool UserCancels(const std::string& source, const std::string& target) {
    if (flags_ & FOF_SILENT) return false;
    std::function<bool(const host::ShellCopyStep&)> canceller;
    host::ShellCopyStep step;
    {
      auto lock = Lock();
      const State& state = TheState();
      if (!state.shellCopyCanceller || recordIndex_ >= state.shellOperations.size()) return false;
      canceller = state.shellCopyCanceller;
      step.operation = state.shellOperations[recordIndex_];
    }
    step.source = source;
    step.destination = target;
    step.filesCopied = filesCopied_;
    return canceller(step);
  }

  int CopyFile(const WindowsPath& sourcePath, const WindowsPath& targetPath) {
    const std::string source = PathText(sourcePath);
    const std::string target = PathText(targetPath);
    if (UserCancels(source, target)) return Cancel();

    const auto sourceStat = HostStat(ResolveLocked(source));
    if (!sourceStat) return Fail(kInvalidPath, source);
    if (const auto targetStat = HostStat(ResolveLocked(target))) {
      if (targetStat->st_dev == sourceStat->st_dev && targetStat->st_ino == sourceStat->st_ino)
        return Fail(kSameFile, source);
      if (S_ISDIR(targetStat->st_mode)) return Fail(ERROR_ACCESS_DENIED, source);
      if (!(flags_ & FOF_NOCONFIRMATION) &&
          !UserAgrees("The file \"" + target + "\" already exists. Do you want to replace it?",
                      "Confirm File Replace"))
        return 0;
      SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    const DWORD attributes = GetFileAttributesA(source.c_str());
    HANDLE in = CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return Fail(static_cast<int>(GetLastError()), source);
    FILETIME lastWrite{};
    GetFileTime(in, nullptr, nullptr, &lastWrite);
    HANDLE out = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      CloseHandle(in);
      return Fail(static_cast<int>(error), source);
    }

    DWORD error = ERROR_SUCCESS;
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(in, buffer.data(), kCopyChunk, &got, nullptr)) {
        error = GetLastError();
        break;
      }
      if (got == 0) break;
      DWORD written = 0;
      if (!WriteFile(out, buffer.data(), got, &written, nullptr)) {
        error = GetLastError();
        break;
      }
      if (written != got) {  // the disk filled up
        error = ERROR_DISK_FULL;
        break;
      }
    }
    if (!error && !SetFileTime(out, nullptr, nullptr, &lastWrite)) error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    if (error) {
      DeleteFileA(target.c_str());
      return Fail(static_cast<int>(error), source);
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    ++filesCopied_;
    return 0;
  }

  SHFILEOPSTRUCTA& operation_;
  const FILEOP_FLAGS flags_;
  const size_t recordIndex_;
  bool folderCreationAgreed_ = false;
  int filesCopied_ = 0;
};

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string FunctionName(UINT function) {
  switch (function) {
    case FO_MOVE: return "move";
    case FO_COPY: return "copy";
    case FO_DELETE: return "delete";
    case FO_RENAME: return "rename";
    default: return "function " + std::to_string(function);
  }
}

}  // namespace

int WINAPI SHFileOperationA(SHFILEOPSTRUCTA* operation) {
  if (!operation) return kNotEmulated;
  operation->fAnyOperationsAborted = FALSE;
  host::ShellOperationRecord record;
  record.owner = operation->hwnd;
  record.function = operation->wFunc;
  record.from = SplitList(operation->pFrom);
  record.to = SplitList(operation->pTo);
  record.flags = operation->fFlags;
  size_t index;
  {
    auto lock = Lock();
    State& state = TheState();
    index = state.shellOperations.size();
    state.shellOperations.push_back(record);
    RecordDesktopEvent("shell " + FunctionName(record.function) + " " + JoinedForLog(record.from) +
                       " -> " + JoinedForLog(record.to) + " " + Hex(record.flags));
  }

  const int result = Copy(*operation, index).Run();

  auto lock = Lock();
  State& state = TheState();
  if (index < state.shellOperations.size()) {  // unless a callback reset the machine
    state.shellOperations[index].result = result;
    state.shellOperations[index].aborted = operation->fAnyOperationsAborted != FALSE;
  }
  RecordDesktopEvent("shell result " + Hex(static_cast<unsigned>(result)) +
                     (operation->fAnyOperationsAborted ? " aborted" : ""));
  return result;
}

namespace host {

std::vector<ShellOperationRecord> ShellOperations() {
  auto lock = Lock();
  return TheState().shellOperations;
}

void SetShellCopyCanceller(std::function<bool(const ShellCopyStep&)> canceller) {
  auto lock = Lock();
  TheState().shellCopyCanceller = std::move(canceller);
}

}  // namespace host

// The profile folder the test set (host::SetProfileFolder); only CSIDL_PROFILE is known.
HRESULT WINAPI SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path) {
  auto lock = Lock();
  if (!path) return E_INVALIDARG;
  const std::string& profile = TheState().profileFolder;
  if ((folder & 0xFF) != CSIDL_PROFILE || profile.empty() || profile.size() >= MAX_PATH) {
    path[0] = 0;
    return E_FAIL;
  }
  std::memcpy(path, profile.c_str(), profile.size() + 1);
  return S_OK;
}
