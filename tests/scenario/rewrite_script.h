// "> rewrite the update script" (scenario.h): another program of the user writes a script
// of its own where the updater first puts its script. The same code runs in the host run
// (against the emulation) and in the robot (against Wine), so both meet the same rules.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win32.h"

namespace scenario {

// Writes `bytes` as %TEMP%\UPD<processId>.INI: over the file, else by moving a file of its
// own over it. False when both are refused (nothing of its own is left behind).
inline bool RewriteUpdateScript(DWORD processId, const std::string& bytes) {
  char folder[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return false;
  char name[32];
  std::snprintf(name, sizeof name, "UPD%08X", unsigned(processId));
  const std::string path = std::string(folder) + name + ".INI";
  const std::string own = std::string(folder) + name + ".NEW";
  auto write = [&](const std::string& target, DWORD disposition) {
    HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool complete = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return complete;
  };
  if (write(path, CREATE_ALWAYS)) return true;
  if (write(own, CREATE_ALWAYS) && MoveFileExA(own.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  DeleteFileA(own.c_str());
  return false;
}

inline constexpr char kCannotRewriteScript[] = "robot: the update script cannot be rewritten";

}  // namespace scenario
