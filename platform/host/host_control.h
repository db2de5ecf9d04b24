// Configuration and inspection of the host emulation of the Win32 services.
//
// Tests and the scenario runs set up the machine the updater sees: drives and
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

// The system's ANSI code page (932 after Reset; 936 and 1252 settable): the emulated
// IsDBCSLeadByte follows it, and so do the names the ANSI functions resolve.
void SetSystemCodePage(UINT codePage);
UINT SystemCodePage();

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

// The folder is a volume of its own mounted in the drive (a mount point): every byte
// written to a file below it consumes `freeBytes`, as a drive's fixed figure is consumed,
// in place of the drive's figure; the drive's free-space figures do not show it. Throws
// std::invalid_argument for a path on no drive.
void SetFolderFreeSpace(const std::string& windowsFolder, uint64_t freeBytes);

// While set, GetDiskFreeSpaceExA and GetDiskFreeSpaceA on the drive fail
// (ERROR_NOT_SUPPORTED), as they do on some network drives; writes are unaffected.
void SetDriveFreeSpaceQueryFails(char letter, bool fails);

// The disk fills up unseen: WriteFile (on any drive) writes `bytes` more bytes in all,
// and the write that would pass them writes what fits and fails with ERROR_DISK_FULL,
// as do all writes after it. Free-space queries do not show it. A negative count cancels.
void FailWritesAfter(int64_t bytes);

// A symbolic link at `windowsLink` (whose folder must exist) to what `windowsTarget`
// names, which need not exist: a junction or symbolic link as Windows has them.
// GetFileAttributesA reports it with FILE_ATTRIBUTE_REPARSE_POINT; opening a path
// through it follows it. Throws std::invalid_argument when the host refuses. (A folder
// on which a host file system is mounted is reported as a reparse point as well, as a
// volume mount point is.)
void CreateLink(const std::string& windowsLink, const std::string& windowsTarget);

// What made files durable since Reset, one line each, in order, paths as the program
// gave them:
//   flush PATH                 FlushFileBuffers on a handle opened (or moved to) as PATH
//   moved FROM -> TO [by copy] [write-through]   a successful MoveFileExA, with its flag
//   deleted PATH               a file marked by FileDispositionInfo went with its handle
std::vector<std::string> FileEvents();

// The host path a Windows path names, with the same resolution the file functions use
// (drive table, either separator, case-insensitive match of existing components);
// empty when the path names no drive of the table.
std::string HostPath(const std::string& windowsPath);

// What GetTempPathA reports (a Windows path ending in a backslash).
void SetTempPath(const std::string& windowsPath);
// While set, GetTempPathA fails: it returns 0 and writes nothing.
void SetTempPathFails(bool fails);

// The user's profile folder, as SHGetFolderPathA(CSIDL_PROFILE) reports it (a Windows
// path without a trailing backslash); "C:\users\player" after Reset. Empty: the call fails.
void SetProfileFolder(const std::string& windowsPath);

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

// GetModuleHandleA gives kernel32 (always loaded), in which GetProcAddress finds
// SetDefaultDllDirectories unless told otherwise (as on systems older than it).
void SetSetDefaultDllDirectoriesFound(bool found);
struct DllSearchRecord {
  DWORD flags = 0;            // what SetDefaultDllDirectories was given
  int coInitializeCalls = 0;  // CoInitialize calls made before it
  int loadLibraryCalls = 0;   // LoadLibraryA calls made before it
};
// Every SetDefaultDllDirectories call since Reset, in order.
std::vector<DllSearchRecord> DllSearchCalls();

// GetProcAddress finds SetDllDirectoryW in kernel32 unless told otherwise (as on systems
// older than Windows XP SP1).
void SetSetDllDirectoryFound(bool found);
struct DllDirectoryRecord {
  std::wstring path;          // what SetDllDirectoryW was given; L"" takes the current
                              // folder out of the search
  int coInitializeCalls = 0;  // CoInitialize calls made before it
  int loadLibraryCalls = 0;   // LoadLibraryA calls made before it
};
// Every SetDllDirectoryW call since Reset, in order.
std::vector<DllDirectoryRecord> DllDirectoryCalls();

// ---- Memory ---------------------------------------------------------------------------

// A block of 2 GiB or more is always refused (ERROR_NOT_ENOUGH_MEMORY), as a 32-bit
// process has no room for one.
// The n-th GlobalAlloc from now (1 = the next one) returns null; 0 cancels.
void FailAllocation(int nth);
// Every GlobalAlloc of `bytes` or more from now on returns null, as in a process whose
// address space has no such range left; 0 lifts it.
void RefuseAllocationsFrom(SIZE_T bytes);
// Blocks handed out by GlobalAlloc and not yet freed.
long LiveAllocations();

// ---- Desktop --------------------------------------------------------------------------

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT style;
  // The box's own window while it is open (a top-level window of the dialog class, whose
  // static control 0xFFFF holds the text); stale once the box has been answered.
  HWND window = nullptr;
};

// Every message box shown since Reset, in order.
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

// Who answers a message box. Without an answerer every box is answered with IDOK.
void SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer);

// A dialog window (class "#32770") with the wizard's controls 1, 2, 4, 1001, 1002 and
// 1003, all enabled, visible and empty, and no dialog procedure: it takes no user input.
HWND CreateDialogWindow(const std::string& title);
std::string WindowText(HWND window);
// An icon LoadImageW loaded from one of the program's RT_GROUP_ICON resources (the
// emulation has no pictures: the group's id and the size asked for stand for it).
struct LoadedIcon {
  WORD group = 0;
  int width = 0, height = 0;
  UINT flags = 0;
};
// The icon WM_SETICON gave the window for `which` (ICON_SMALL or ICON_BIG); nothing when
// none was given or the handle is none LoadImageW gave.
std::optional<LoadedIcon> WindowIcon(HWND window, WPARAM which);
std::string ControlText(HWND dialog, int id);
bool ControlEnabled(HWND dialog, int id);
// Whether the window exists and is visible (ShowWindow changes it).
bool WindowVisible(HWND window);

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
//   text 1001 "..."          a control's text changed (SetDlgItemText, SetWindowText)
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
//   open dialog "UPDATE"      DialogBoxParamA created its dialog, and
//   close dialog "title"      destroyed it as DialogBoxParamA returns
//   show window "title" 5     ShowWindow (every call, with its command), and
//   foreground window "title" SetForegroundWindow (every call)
//   beep 0                    MessageBeep, with its type
//   handled 0x0000 "title"    a queued message reached the procedure of that window
//   click 1 / press enter / press escape / press close / mouse over
//                             the user's input (below), when it reached the dialog
// Calls that change nothing the user sees (a text set to what it was) add no line.
std::vector<std::string> DesktopEvents();
void ClearDesktopEvents();

// ---- Top-level windows ----------------------------------------------------------------
//
// FindWindowA searches the top-level windows the desktop holds, newest first: dialogs
// (those of DialogBoxParamA while it runs, and CreateDialogWindow's), message boxes while
// they are open (both of the dialog class "#32770", atom 0x8002), and windows a test
// placed; EnumWindows goes through them in the same order. Every window holds its class
// and title as the system does, in UTF-16: GetWindowTextW and GetClassNameW give them,
// GetWindowTextA and GetClassNameA read them in the system's code page ('?' for what it
// lacks, where Windows gives a best-fit character if its table has one: U+3000 reads as a
// space under 1252), and FindWindowA and FindWindowW compare the names they are given, read so, with
// them, without regard to ASCII case; a null one matches any window.

// A visible top-level window of class `className`, such as a running game's or another
// updater's. It has no controls and takes no input. The class is held as an ANSI program
// registers it, read in the system's code page; the title as the player reads `title`,
// in code page 932 (SetWindowTextA then names it as an ANSI program does).
HWND AddTopLevelWindow(const std::string& className, const std::string& title);
// A Unicode program's window (RegisterClassW, CreateWindowExW): its class and title held
// as these UTF-16 texts on every system.
HWND AddUnicodeTopLevelWindow(const std::u16string& className, const std::u16string& title);
// Takes the window away (the game was closed); false for a handle the desktop does not
// hold or for a window the program owns (a dialog or a box).
bool RemoveTopLevelWindow(HWND window);

struct WindowCallRecord {
  std::string function;  // "ShowWindow" or "SetForegroundWindow"
  HWND window = nullptr;
  std::string title;     // the window's title at the call
  int command = 0;       // ShowWindow's command (SW_SHOW, ...)
};

// Every ShowWindow and SetForegroundWindow call on an existing window since Reset, in
// order. Calls on a handle that names no window fail and are not listed.
std::vector<WindowCallRecord> WindowCalls();

// ---- Modal dialogs and the user at them -----------------------------------------------
//
// DialogBoxParamA(ProgramInstance(), MAKEINTRESOURCEA(101), ...) creates the dialog of
// template 101 as the program carries it, read from resources/updater.rc
// (wizard_template.h): caption "UPDATE", class "#32770", push buttons
// 1 (default, "次へ"), 2 ("中止") and 4 ("戻る"), and static 1001 ("Info"), texts in code
// page 932, all enabled and visible; the buttons are tab stops. It sends WM_INITDIALOG
// (wParam: control 1, which gets the focus when the procedure returns TRUE; lParam: the
// parameter). When the procedure returns FALSE and has not given the focus to one of the
// dialog's controls itself, the first tab stop that is enabled and visible takes it, as
// the dialog is activated (as under Wine). Then, until EndDialog has been called, it asks
// the dialog driver what the user does. Then it destroys the window
// (FindWindowA no longer finds it, its handle goes stale) and returns EndDialog's result.
// Another template, another module or SetDialogCreationFails gives -1 without calling the
// procedure.

// Called each time the program waits in a modal dialog, with that dialog; it acts through
// the functions below. With no driver the dialog ends at once with -1. A driver that
// returns 1000 times in a row without input reaching the dialog ends it with -1 too, and
// so does a dialog still open after 100000 waits. Each is recorded in DesktopErrors.
void SetDialogDriver(std::function<void(HWND dialog)> driver);
void SetDialogCreationFails(bool fails);

// The user's input, delivered synchronously to the dialog's procedure; each returns
// whether input reached it. They work from anywhere the program waits, also from a
// message-box answerer while the program is inside MessageBoxA in its command handling
// (so the procedure is entered again, as on Windows). A dialog that is hidden, disabled,
// has ended or has no procedure takes no input.
//
// A click on push button `id`: the button takes the focus, then WM_COMMAND, wParam
// MAKEWPARAM(id, BN_CLICKED), lParam the button; nothing when the button is disabled or
// hidden.
bool ClickButton(HWND dialog, int id);
// Enter: a click of the push button that has the focus, else of the default button
// (control 1); nothing when that button is disabled or hidden.
bool PressEnter(HWND dialog);
// Esc: WM_COMMAND with IDCANCEL (lParam the IDCANCEL control, or null).
bool PressEscape(HWND dialog);
// The close box: WM_CLOSE; when the procedure returns FALSE the dialog manager goes on
// with WM_COMMAND IDCANCEL, also when the IDCANCEL button is disabled (as under Wine).
bool CloseWindow(HWND dialog);
// The mouse moves over the dialog: WM_SETCURSOR (wParam the dialog, lParam
// MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)); when the procedure returns FALSE the arrow cursor
// is set.
bool MoveMouseOver(HWND dialog);

// The program's message queue, which PeekMessageA empties while the program works (the
// modal loops above do not use it: they ask their drivers). PostToQueue puts a message
// there as the system or the user's input would (WM_NULL, WM_KEYDOWN VK_ESCAPE,
// WM_SYSCOMMAND SC_CLOSE, ...). The source, when set, is called without the state lock
// each time PeekMessageA looks, so that a test can post while the program is busy.
// IsDialogMessageA takes a message for the dialog or one of its controls: Esc and Enter
// (WM_KEYDOWN) as PressEscape and PressEnter, the close box (WM_SYSCOMMAND SC_CLOSE) as
// CloseWindow, anything else to the dialog's procedure. DispatchMessageA gives a message
// to the procedure of its window (the close box as the dialog manager does). Each message
// that reaches a procedure is the desktop event `handled 0x0000 "title"` (message, window).
void PostToQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetMessageSource(std::function<void()> source);
size_t QueuedMessages();

// What went wrong on the desktop that no Windows call reports: a dialog loop with no
// driver, or a driver that stopped acting. Empty when all went well.
std::vector<std::string> DesktopErrors();

// ---- Registry -------------------------------------------------------------------------
//
// An in-memory tree under HKEY_CURRENT_USER, empty after Reset. Key paths are `\`
// separated (a code page 932 trail byte is never a separator); key and value names are
// compared without regard to ASCII case. Values are the bytes the "A" functions return.

// Sets the value `name` ("" for the key's default value) of the key, creating the key and
// the keys above it. Throws std::invalid_argument for a path with an empty component.
void SetRegistryValue(const std::string& keyPath, const std::string& name, DWORD type,
                      const std::string& bytes);
// Takes the value `name` away from the key (made if missing); false when it had none.
bool RemoveRegistryValue(const std::string& keyPath, const std::string& name);
// REG_SZ with its terminating NUL, as RegSetValueExA stores a string.
void SetRegistryString(const std::string& keyPath, const std::string& name,
                       const std::string& text);
void SetRegistryDword(const std::string& keyPath, const std::string& name, DWORD value);
// A key without values (and the keys above it).
void CreateRegistryKey(const std::string& keyPath);

struct RegistryOpenRecord {
  std::string path;  // from HKEY_CURRENT_USER, as the program wrote it
  REGSAM access = 0;
  LONG result = 0;
};

// Every RegOpenKeyExA since Reset, in order, successful or not.
std::vector<RegistryOpenRecord> RegistryOpens();
// Keys opened and not yet closed.
int OpenRegistryKeys();

// ---- Resources of the program's module ------------------------------------------------

// The program's module: what WinMain receives, and where FindResourceA (also with a null
// module) and DialogBoxParamA look.
HINSTANCE ProgramInstance();

// Adds resource `id` of a named type (compared without regard to ASCII case) or of an
// integer type, in `language`, replacing one of the same type, id and language. Where a
// type and id exist in several languages, FindResourceA takes Japanese (1041), else
// neutral (0), else the lowest. The bytes LockResource gives stay in place until Reset.
void SetResource(const std::string& type, WORD id, WORD language, const std::string& bytes);
void SetResource(WORD type, WORD id, WORD language, const std::string& bytes);

// While set, LoadResource fails (returns null).
void SetLoadResourceFails(bool fails);

// ---- COM ------------------------------------------------------------------------------

// CoInitialize calls since Reset. The first call on a thread answers S_OK, later ones
// S_FALSE.
int CoInitializeCalls();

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

// How many times InvalidateRect asked for `window` to be drawn again since Reset.
int Redraws(HWND window);

}  // namespace host
