// Injected file faults: see host_faults.h.
#include <sys/stat.h>

#include <stdexcept>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace host::detail {

// The counter runs down to zero and stays there, so an armed fault strikes once: armed with 3, two
// calls pass, the third fails and later ones pass again.
bool FaultStrikes(FileFault fault) {
  FaultState& faults = TheState().faults;
  const int kind = static_cast<int>(fault);
  if (faults.callsUntil[kind] == 0) return false;
  if (--faults.callsUntil[kind] != 0) return false;
  faults.struck[kind] = true;
  return true;
}

bool DiskChangeRefused() {
  FaultState& faults = TheState().faults;
  const int call = ++faults.diskChanges;
  return call == faults.failDiskChangeAt || (faults.stopDiskChangesAt != 0 && call >= faults.stopDiskChangesAt);
}

void RunNamedCallHook() {
  FaultState& faults = TheState().faults;
  if (!faults.namedCallHook || faults.inNamedCallHook) return;
  const std::function<void(int)> hook = faults.namedCallHook;
  faults.inNamedCallHook = true;
  hook(++faults.namedCalls);
  TheState().faults.inNamedCallHook = false;
}

bool NewFileDenied(const std::string& hostPath) {
  const std::string& denied = TheState().faults.deniedFolder;
  if (denied.empty()) return false;
  const size_t slash = hostPath.find_last_of('/');
  // A slash at index 0 would leave an empty parent, hence "/". Only direct children match: with
  // "/a" denied, "/a/f" is refused but "/a/b/f" is not.
  const std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
  return parent == denied;
}

bool ReadingDenied(dev_t device, ino_t inode) {
  return TheState().faults.unreadable.count({device, inode}) != 0;
}

bool HeldOpen(const struct stat& st) { return TheState().faults.held.count(FileKey(st)) != 0; }

}  // namespace host::detail

namespace host {

void InjectFileFault(FileFault fault, int nth) {
  auto lock = Lock();
  FaultState& faults = TheState().faults;
  const int kind = static_cast<int>(fault);
  // Zero or a negative count disarms the fault.
  faults.callsUntil[kind] = nth > 0 ? nth : 0;
  faults.struck[kind] = false;
}

bool FileFaultStruck(FileFault fault) {
  auto lock = Lock();
  return TheState().faults.struck[static_cast<int>(fault)];
}

int DiskChangeCalls() {
  auto lock = Lock();
  return TheState().faults.diskChanges;
}

void FailDiskChange(int nth) {
  auto lock = Lock();
  FaultState& faults = TheState().faults;
  faults.failDiskChangeAt = nth > 0 ? faults.diskChanges + nth : 0;
}

void StopDiskChangesFrom(int nth) {
  auto lock = Lock();
  FaultState& faults = TheState().faults;
  faults.stopDiskChangesAt = nth > 0 ? faults.diskChanges + nth : 0;
}

void BeforeNamedFileCall(std::function<void(int call)> hook) {
  auto lock = Lock();
  FaultState& faults = TheState().faults;
  faults.namedCallHook = std::move(hook);
  faults.namedCalls = 0;
}

void DenyNewFilesIn(const std::string& windowsFolder) {
  auto lock = Lock();
  std::string& denied = TheState().faults.deniedFolder;
  // Cleared first, so a folder that does not resolve leaves nothing denied rather than the
  // previous folder.
  denied.clear();
  if (windowsFolder.empty()) return;
  const Resolved resolved = Resolve(windowsFolder.c_str());
  if (resolved.error == ERROR_SUCCESS) denied = resolved.hostPath;
}

namespace {

// The key of the existing file `windowsPath`; throws for anything else. Lock held.
std::pair<dev_t, ino_t> ExistingFile(const std::string& windowsPath, const char* caller) {
  const Resolved resolved = Resolve(windowsPath.c_str());
  struct stat st;
  // stat follows symbolic links, so a link yields its target's key.
  if (resolved.error != ERROR_SUCCESS || stat(resolved.hostPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    throw std::invalid_argument(std::string(caller) + ": no such file: " + windowsPath);
  return FileKey(st);
}

}  // namespace

void DenyReading(const std::string& windowsPath) {
  auto lock = Lock();
  // Keyed by device and inode, the denial survives a rename and covers the file's other hard
  // links.
  TheState().faults.unreadable.insert(ExistingFile(windowsPath, "DenyReading"));
}

void HoldOpen(const std::string& windowsPath) {
  auto lock = Lock();
  TheState().faults.held.insert(ExistingFile(windowsPath, "HoldOpen"));
}

void LetGo(const std::string& windowsPath) {
  auto lock = Lock();
  TheState().faults.held.erase(ExistingFile(windowsPath, "LetGo"));
}

void OnFolderCreated(std::function<void(const std::string& windowsFolder)> hook) {
  auto lock = Lock();
  // Replaces any earlier hook; CreateDirectoryA copies it under the lock but calls it after
  // releasing it.
  TheState().faults.folderCreated = std::move(hook);
}

}  // namespace host
