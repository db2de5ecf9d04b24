// The emulated machine every fuzz target runs on: drive C: is a private folder (under
// /dev/shm when there is one, so that writes stay in memory), reset before each input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/session.h"
#include "package/package.h"
#include "platform/host/host_control.h"

inline const std::string& FuzzDriveFolder() {
  static const std::string folder = [] {
    char pattern[] = "/dev/shm/updater-fuzz-XXXXXX";
    char fallback[] = "/tmp/updater-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) made = mkdtemp(fallback);
    if (made == nullptr) abort();
    const std::string result = made;
    std::system(("mkdir -p '" + result + "/TEMP' '" + result + "/Game'").c_str());
    return result;
  }();
  return folder;
}

// A fresh machine and session for one input.
inline void ResetFuzzMachine() {
  host::Reset();
  host::SetDrive('C', host::DriveKind::Fixed, FuzzDriveFolder());
  ResetUpdateSession();
  UpdateSession.KeysOptional = 1;
}

// Writes `size` bytes of `data` to the file `relative` of drive C:.
inline void PutFuzzFile(const std::string& relative, const uint8_t* data, size_t size) {
  std::ofstream(FuzzDriveFolder() + "/" + relative, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
}
