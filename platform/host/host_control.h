// Configuration and inspection of the host emulation of the Win32 services.
//
// Tests (and later the scenario engine) set up the machine the updater sees: drives and
// their free space, the temporary folder, which system functions can be found, which
// allocation fails; and they read back what the updater showed (message boxes, control
// texts and states) and answer where the updater waits for the user.
// The updater's own code never includes this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace host {

// Forgets every drive, window, record and setting: the temporary folder becomes
// "C:\TEMP\", the current directory "C:\". Blocks GlobalAlloc handed out and not yet
// freed are freed. Open file handles stay valid.
void Reset();

// ---- Drives ---------------------------------------------------------------------------

enum class DriveKind { Fixed, CdRom };

// Drive `letter` (A to Z, either case) is the host folder `hostFolder`. A CD-ROM drive
// whose folder does not exist has no disc in it.
void SetDrive(char letter, DriveKind kind, const std::string& hostFolder);
void RemoveDrive(char letter);

// Fixes the drive's free-space figures instead of asking the host file system. While a
// figure is set, every byte written to a file on that drive consumes it: a write that
// does not fit writes what fits and reports the short count, and the next write fails
// with ERROR_DISK_FULL (as a full disk does).
void SetDriveFreeSpace(char letter, uint64_t freeBytes, uint64_t totalBytes);
void ClearDriveFreeSpace(char letter);
std::optional<uint64_t> DriveFreeSpace(char letter);

// While set, GetDiskFreeSpaceExA and GetDiskFreeSpaceA on the drive fail
// (ERROR_NOT_SUPPORTED), as they do on some network drives; writes are unaffected.
void SetDriveFreeSpaceQueryFails(char letter, bool fails);

// The disk fills up unseen: WriteFile (on any drive) writes `bytes` more bytes in all,
// and the write that would pass them writes what fits and fails with ERROR_DISK_FULL,
// as do all writes after it. Free-space queries do not show it. A negative count cancels.
void FailWritesAfter(int64_t bytes);

// The host path a Windows path names, with the same resolution the file functions use
// (drive table, either separator, case-insensitive match of existing components);
// empty when the path names no drive of the table.
std::string HostPath(const std::string& windowsPath);

// What GetTempPathA reports (a Windows path ending in a backslash).
void SetTempPath(const std::string& windowsPath);

// Folder against which paths without a drive are resolved; "C:\" after Reset.
void SetCurrentDirectory(const std::string& windowsPath);

// ---- Modules --------------------------------------------------------------------------

// Whether LoadLibraryA("kernel32.dll") gives a module, and whether GetProcAddress finds
// GetDiskFreeSpaceExA in it (both true after Reset).
void SetKernel32Loadable(bool loadable);
void SetGetDiskFreeSpaceExFound(bool found);
int LoadLibraryCalls();
int FreeLibraryCalls();
int GetProcAddressCalls();

// ---- Memory ---------------------------------------------------------------------------

// The n-th GlobalAlloc from now (1 = the next one) returns null; 0 cancels.
void FailAllocation(int nth);
// Blocks handed out by GlobalAlloc and not yet freed.
long LiveAllocations();

// ---- Desktop --------------------------------------------------------------------------

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
};

// Every message box shown since Reset, in order.
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

// Who answers a message box. Without an answerer every box is answered with IDOK.
void SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer);

// A dialog window with the wizard's controls 1, 2, 4 and 1001, all enabled and empty.
HWND CreateDialogWindow(const std::string& title);
std::string WindowText(HWND window);
std::string ControlText(HWND dialog, int id);
bool ControlEnabled(HWND dialog, int id);

}  // namespace host
