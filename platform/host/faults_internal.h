// The injected faults' state, part of the host state (host_internal.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/host/host_faults.h"

namespace host::detail {

constexpr int kFileFaultKinds = 6;

struct FaultState {
  int callsUntil[kFileFaultKinds] = {};  // 0: not armed
  bool struck[kFileFaultKinds] = {};
  std::string deniedFolder;  // host path, empty when none
  std::set<std::pair<dev_t, ino_t>> unreadable;  // DenyReading's files
  std::set<std::pair<dev_t, ino_t>> held;        // HoldOpen's files
  std::function<void(const std::string&)> folderCreated;  // OnFolderCreated's hook
  int diskChanges = 0;        // calls that change the disk, since Reset
  int failDiskChangeAt = 0;   // FailDiskChange's call, by that count; 0: none
  int stopDiskChangesAt = 0;  // StopDiskChangesFrom's first call, by that count; 0: none
  std::function<void(int)> namedCallHook;  // BeforeNamedFileCall's
  int namedCalls = 0;          // calls that took a name since the hook was set
  bool inNamedCallHook = false;
};

// Counts one call of the function `fault` belongs to; true when this call is to fail.
// Lock held.
bool FaultStrikes(FileFault fault);

// Counts one call that changes the disk; true when it is to fail with nothing changed.
// Lock held.
bool DiskChangeRefused();

// Runs BeforeNamedFileCall's hook for one call that takes a name (not for the hook's own
// calls). Lock held.
void RunNamedCallHook();

// Whether creating `hostPath` is denied by DenyNewFilesIn. Lock held.
bool NewFileDenied(const std::string& hostPath);

// Whether DenyReading was given the file (st_dev, st_ino). Lock held.
bool ReadingDenied(dev_t device, ino_t inode);

// Whether HoldOpen was given the file. Lock held.
bool HeldOpen(const struct stat& st);

}  // namespace host::detail
