// The injected faults' state, part of the host state (host_internal.h).
#pragma once

#include <string>

#include "platform/host/host_faults.h"

namespace host::detail {

constexpr int kFileFaultKinds = 5;

struct FaultState {
  int callsUntil[kFileFaultKinds] = {};  // 0: not armed
  bool struck[kFileFaultKinds] = {};
  std::string deniedFolder;  // host path, empty when none
};

// Counts one call of the function `fault` belongs to; true when this call is to fail.
// Lock held.
bool FaultStrikes(FileFault fault);

// Whether creating `hostPath` is denied by DenyNewFilesIn. Lock held.
bool NewFileDenied(const std::string& hostPath);

}  // namespace host::detail
