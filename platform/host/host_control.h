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

// Changes the disc in CD-ROM drive `letter` (which must be one) while the program runs,
// for instance from a message-box answerer while the program waits in a prompt. The
// drive stays DRIVE_CDROM; the next call that reaches it sees the new disc, or, after
// EjectDisc, fails with ERROR_NOT_READY. InsertDisc replaces any disc in the drive.
void InsertDisc(char letter, const std::string& hostFolder);
void EjectDisc(char letter);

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

// The window SetFocus gave the focus to last; null when none has it.
HWND FocusedWindow();

// The standard cursor set last with SetCursor, by its IDC_ number (32514 for IDC_WAIT);
// 0 when none was set or SetCursor(NULL) hid it.
int CurrentCursor();

// EndDialog marks a dialog to end with a result and leaves it readable, as Windows ends
// it only when its dialog loop next runs. DialogResult is empty until then; a second
// EndDialog replaces the result.
bool DialogEnded(HWND dialog);
std::optional<INT_PTR> DialogResult(HWND dialog);

// What the user saw change on the desktop since Reset, one line per change, in order.
// Controls are named by their id, top-level windows by `window "title"`; texts are in
// double quotes with C escapes (\r, \n, \", \\, \xNN), code page 932 characters kept.
//   text 1001 "..."          a control's text changed (SetDlgItemTextA, SetWindowTextA)
//   title "..."               a top-level window's title changed
//   enable 1 / disable 1      a window's enabled state changed
//   focus 1 / focus none      the focus moved
//   cursor wait / cursor none the cursor changed (arrow, wait, ... or the IDC_ number)
//   message box "caption" "text" 0x10   a box was shown (its style in hex), then
//   answer OK                 the user's answer (OK, Cancel, Yes, No, or the number)
//   shell copy "from" -> "to" 0x210     a shell operation started (several items
//                             joined by " + "), then
//   shell result 0x0          its result, with " aborted" when fAnyOperationsAborted
//   end dialog "title" -1     EndDialog
// Calls that change nothing the user sees (a text set to what it was) add no line.
std::vector<std::string> DesktopEvents();
void ClearDesktopEvents();

// ---- Shell operations -----------------------------------------------------------------

struct ShellOperationRecord {
  HWND owner = nullptr;
  UINT function = 0;              // FO_COPY, ...
  std::vector<std::string> from;  // the items of pFrom, in order
  std::vector<std::string> to;    // the items of pTo
  FILEOP_FLAGS flags = 0;
  std::optional<int> result;      // what SHFileOperationA returned; empty while it runs
  bool aborted = false;           // fAnyOperationsAborted as it was returned
};

// Every SHFileOperationA call since Reset, in order, recorded as it starts.
std::vector<ShellOperationRecord> ShellOperations();

// One step of a copy: the file about to be copied.
struct ShellCopyStep {
  ShellOperationRecord operation;
  std::string source;       // Windows path of the file
  std::string destination;  // Windows path it is copied to
  int filesCopied = 0;      // files of this operation copied before it
};

// The user at the shell's progress window: asked before each file of a copy that shows
// progress (no FOF_SILENT); true presses Cancel, which stops the copy before that file.
// Without a canceller nobody cancels.
void SetShellCopyCanceller(std::function<bool(const ShellCopyStep&)> canceller);

}  // namespace host
