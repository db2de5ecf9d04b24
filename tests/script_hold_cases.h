// What another process can do to the update script while start-up holds it (as
// ScriptHoldAccess and ScriptHoldSharing say): one table for both sides. The host test
// (tests/script_hold_test.cpp) makes the attempts against the host emulation; under Wine
// tests/win/script_hold_probe.cpp holds the file and makes them from a second process.
// Both must give the table's answers: the file can be read, by the INI function too, and
// neither written, truncated, replaced, renamed nor deleted.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "platform/win32.h"

namespace script_hold {

inline constexpr char kContent[] = "[SETUP]\r\nCompanyName=Maker\r\n";
inline constexpr char kForeign[] = "[SETUP]\r\nCompanyName=Other\r\n";

// The file `path` created new with kContent and held as start-up holds its script.
inline HANDLE Hold(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  DWORD written = 0;
  WriteFile(file, kContent, DWORD(sizeof kContent - 1), &written, nullptr);
  CloseHandle(file);
  return CreateFileA(path.c_str(), ScriptHoldAccess, ScriptHoldSharing, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// CompanyName of section SETUP as GetPrivateProfileStringA reads it from `path`.
inline std::string ReadCompany(const std::string& path) {
  char value[64] = "";
  GetPrivateProfileStringA("SETUP", "CompanyName", "(none)", value, sizeof value, path.c_str());
  return value;
}

inline std::string Outcome(BOOL done) { return done ? "done" : "error " + std::to_string(GetLastError()); }

inline std::string TryOpen(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  HANDLE file = CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string outcome = Outcome(file != INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return outcome;
}

// What another process tries on the held file `path`, with `spare` a free name beside it;
// each attempt's label and outcome ("done" or "error N", N from GetLastError).
inline std::vector<std::pair<std::string, std::string>> Attempts(const std::string& path, const std::string& spare) {
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::vector<std::pair<std::string, std::string>> seen;
  seen.push_back({"read with the INI function", ReadCompany(path)});
  seen.push_back({"open for reading, sharing reading and writing",
                  TryOpen(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING)});
  seen.push_back({"open for reading, sharing reading", TryOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING)});
  seen.push_back({"open for writing", TryOpen(path, GENERIC_WRITE, all, OPEN_EXISTING)});
  seen.push_back({"open to truncate", TryOpen(path, GENERIC_WRITE, all, CREATE_ALWAYS)});
  HANDLE other = CreateFileA(spare.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(other, kForeign, DWORD(sizeof kForeign - 1), &written, nullptr);
  CloseHandle(other);
  seen.push_back({"replace it by a move", Outcome(MoveFileExA(spare.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))});
  DeleteFileA(spare.c_str());
  seen.push_back({"rename it", Outcome(MoveFileExA(path.c_str(), spare.c_str(), 0))});
  seen.push_back({"delete it", Outcome(DeleteFileA(path.c_str()))});
  seen.push_back({"read with the INI function afterwards", ReadCompany(path)});
  return seen;
}

// The answers, on Windows' terms (32: ERROR_SHARING_VIOLATION, 5: ERROR_ACCESS_DENIED).
inline std::vector<std::pair<std::string, std::string>> Expected() {
  return {
      {"read with the INI function", "Maker"},
      {"open for reading, sharing reading and writing", "done"},
      {"open for reading, sharing reading", "done"},
      {"open for writing", "error 32"},
      {"open to truncate", "error 32"},
      {"replace it by a move", "error 5"},
      {"rename it", "error 32"},
      {"delete it", "error 32"},
      {"read with the INI function afterwards", "Maker"},
  };
}

}  // namespace script_hold
