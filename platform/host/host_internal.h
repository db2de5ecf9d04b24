// What the pieces of the host emulation share: the one process-wide state object and
// the translation of Windows paths to host paths. Not for use outside platform/host/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cp932_text/cp932_case.h"
#include "platform/host/faults_internal.h"
#include "platform/host/host_control.h"
#include "platform/portable/portable.h"
#include "platform/win32.h"

namespace host::detail {

// Error codes the emulation reports that the updater's code never names.
constexpr DWORD kErrorInvalidWindowHandle = 1400;
constexpr DWORD kErrorControlIdNotFound = 1421;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorInvalidCursorHandle = 1402;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorDirectory = 267;  // ERROR_DIRECTORY: the name is no folder

struct Drive {
  DriveKind kind = DriveKind::Fixed;
  std::string folder;  // host folder, without a trailing slash (except "/")
  std::optional<uint64_t> freeBytes;
  uint64_t totalBytes = 0;
  bool freeSpaceQueryFails = false;
  bool discEjected = false;  // a CD-ROM drive emptied by EjectDisc
};

// What CreateFileA hands out as a HANDLE.
struct OpenFile {
  int fd = -1;
  DWORD access = 0;  // GENERIC_READ / GENERIC_WRITE / DELETE / FILE_WRITE_ATTRIBUTES bits
  char drive = 0;    // upper-case letter the file was opened through
  std::string hostPath;  // as opened (or moved to), for the free space of the volume it lies on
  std::string windowsPath;  // as opened (or moved to), for the file events
  bool deleteOnClose = false;  // FileDispositionInfo: unlinked when the handle closes
  DWORD shareMode = 0;   // FILE_SHARE_ bits: what other opens of the file it allows
};

// The class names the desktop gives its own windows.
inline constexpr char kDialogClass[] = "#32770";  // atom 0x8002
inline constexpr char kButtonClass[] = "Button";
inline constexpr char kStaticClass[] = "Static";

struct Window {
  std::string className;  // as its program named it; "#32770" for the dialog class
  std::string text;       // the title or text as the player reads it, in code page 932
  // The class and the text as the system holds them, in UTF-16: what the wide functions
  // give and FindWindowA/W compare; the ANSI functions read them in the system's code page.
  std::u16string heldClass;
  std::u16string heldText;
  bool enabled = true;
  bool visible = true;
  int id = 0;
  Window* parent = nullptr;
  std::vector<Window*> children;
  bool defaultButton = false;  // a push button with BS_DEFPUSHBUTTON
  bool tabStop = false;        // WS_TABSTOP
  bool placedByTest = false;   // AddTopLevelWindow's, which RemoveTopLevelWindow may take
  DLGPROC proc = nullptr;      // a dialog's procedure
  HICON icons[2] = {nullptr, nullptr};  // WM_SETICON's, by ICON_SMALL and ICON_BIG
  bool ended = false;  // EndDialog was called; the window stays until the dialog loop returns
  INT_PTR endResult = 0;
};

struct RegistryValue {
  std::string name;  // as first set
  DWORD type = REG_NONE;
  std::string data;
};

struct RegistryKey {
  std::string name;  // as first written
  std::vector<std::unique_ptr<RegistryKey>> subkeys;
  std::vector<RegistryValue> values;
};

// What RegOpenKeyExA hands out, by the number its HKEY carries.
struct OpenRegistryKey {
  RegistryKey* key = nullptr;
  std::string path;  // from HKEY_CURRENT_USER
  REGSAM access = 0;
};

struct Resource {
  std::string typeName;  // empty for an integer type
  WORD typeId = 0;
  WORD id = 0;
  WORD language = 0;
  std::unique_ptr<BYTE[]> bytes;  // never null, also for 0 bytes
  DWORD size = 0;
  bool replaced = false;  // a later SetResource took its place; its bytes stay valid
  char loaded = 0;        // its address is what LoadResource returns
};

struct State {
  std::map<HWND, int> redraws;   // InvalidateRect's calls, by window
  std::map<char, Drive> drives;  // keyed by upper-case letter
  std::string tempPath;
  bool tempPathFails = false;
  std::string profileFolder = "C:\\users\\player";
  std::string currentDirectory;  // "X:\..." lexically normal, no trailing separator
                                 // except at the root

  bool kernel32Loadable = true;
  bool getDiskFreeSpaceExFound = true;
  int loadLibraryCalls = 0;
  int freeLibraryCalls = 0;
  int getProcAddressCalls = 0;
  bool setDefaultDllDirectoriesFound = true;
  std::vector<DllSearchRecord> dllSearchCalls;
  bool setDllDirectoryFound = true;
  std::vector<DllDirectoryRecord> dllDirectoryCalls;

  int allocationsUntilFailure = 0;  // 0: none armed
  SIZE_T refusedFrom = 0;           // blocks of this size or more are refused; 0: none
  std::set<void*> liveBlocks;

  std::set<OpenFile*> openFiles;
  std::optional<uint64_t> writeBudget;  // bytes WriteFile may still write, when limited
  std::vector<std::string> fileEvents;  // flushes, moves, deletions by handle (FileEvents)
  // SetFolderFreeSpace's volumes: host folder -> the free bytes they have left.
  std::map<std::string, std::optional<uint64_t>> folderFreeBytes;
  FaultState faults;                    // injected by tests (host_faults.h)

  // Creation times set by CreateFileA (new file) or SetFileTime, by (st_dev, st_ino):
  // Linux keeps none that can be set.
  std::map<std::pair<dev_t, ino_t>, timespec> creationTimes;

  std::vector<MessageBoxRecord> messageBoxes;
  std::function<int(const MessageBoxRecord&)> messageBoxAnswerer;
  std::vector<std::unique_ptr<Window>> windows;
  // Destroyed windows, kept until Reset so that no new window reuses a stale handle.
  std::vector<std::unique_ptr<Window>> destroyedWindows;
  Window* focus = nullptr;
  int cursorId = 0;  // IDC_ number of the current standard cursor, 0 for none
  // The icons LoadImageW gave, by their handle's number less one: the program's icon
  // group and the size asked for.
  std::vector<host::LoadedIcon> loadedIcons;
  std::vector<std::string> desktopEvents;
  std::vector<WindowCallRecord> windowCalls;
  std::function<void(HWND)> dialogDriver;
  bool dialogCreationFails = false;
  std::deque<MSG> messageQueue;             // the program's posted messages (one thread)
  std::function<void()> messageSource;      // called as PeekMessageA looks (SetMessageSource)
  uint64_t userInputs = 0;  // user input that reached a dialog, for the idle-driver guard
  std::vector<std::string> desktopErrors;

  RegistryKey currentUser;
  std::map<uintptr_t, OpenRegistryKey> openRegistryKeys;
  std::vector<RegistryOpenRecord> registryOpens;

  std::vector<std::unique_ptr<Resource>> resources;
  bool loadResourceFails = false;

  std::set<std::thread::id> comThreads;  // threads on which CoInitialize succeeded
  int coInitializeCalls = 0;

  std::vector<ShellOperationRecord> shellOperations;
  std::function<bool(const ShellCopyStep&)> shellCopyCanceller;
};

// Every access to the state holds this lock. It is recursive so that one emulated
// function may call another; callbacks into test code run without it.
std::unique_lock<std::recursive_mutex> Lock();
State& TheState();

// A Windows path split into its drive and lexically normal components.
struct WindowsPath {
  char drive = 0;  // upper-case
  std::vector<std::string> components;
};

// Parses an absolute or relative Windows path against the current directory. Fails
// (nullopt) for null, empty, UNC paths and drive letters that are not letters.
std::optional<WindowsPath> ParseWindowsPath(const char* path);

struct Resolved {
  DWORD error = ERROR_SUCCESS;  // ERROR_PATH_NOT_FOUND, ERROR_NOT_READY or success
  char drive = 0;
  std::string hostPath;
  std::string lastComponent;  // the last component as written (empty for a root)
};

// Translates a Windows path through the drive table, matching each existing component
// without regard to ASCII case. Call with the lock held.
Resolved Resolve(const char* windowsPath);

// The Win32 error for a failed POSIX call on `hostPath` with `err` (errno): a missing
// name is ERROR_FILE_NOT_FOUND when its folder exists, ERROR_PATH_NOT_FOUND otherwise.
DWORD ErrorFromErrno(int err, const std::string& hostPath);

// The fixed free-space figure that writes to `hostPath` on `drive` consume: that of the
// innermost SetFolderFreeSpace volume holding it, else the drive's; null when there is
// none (the host file system then decides). Lock held.
std::optional<uint64_t>* FreeSpaceFigureFor(char drive, const std::string& hostPath);

// Whether the open handles of the file `st` and an open with `access` and `share` exclude
// each other, as Windows checks both ways: the handles' sharing must allow the access
// asked for, and `share` must allow the access each handle has. An open for neither
// reading nor writing meets no sharing. Lock held.
bool SharingRefuses(const struct stat& st, DWORD access, DWORD share);

// Whether an open handle of the file `st` does not share deletion, which refuses deleting,
// renaming and replacing the file. Lock held.
bool DeletionRefused(const struct stat& st);

// The file's key in the creation-time map.
inline std::pair<dev_t, ino_t> FileKey(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Names compare as Windows compares them (platform/portable/portable.h; the ASCII letters
// folded by cp932_text/cp932_case.h's FoldAscii).
using portable::NamesEqualIgnoringCase;

// A valid drive letter in upper case, or 0.
char DriveLetter(char letter);

// Appends a line to the desktop's event log (see host::DesktopEvents).
void RecordDesktopEvent(std::string line);

// An ANSI text as the player reads it, kept in code page 932: the text itself under code
// page 932, else read in the system's code page ("" for null).
std::string ShownOfAnsi(LPCSTR text);

// What MultiByteToWideChar makes of `text` in `codePage` (CP_ACP: the system's); "" for
// null or for what does not convert.
std::u16string HeldOfAnsi(UINT codePage, LPCSTR text);
// A wide text as the system holds it ("" for null).
inline std::u16string HeldOfWide(LPCWSTR text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// The window functions over texts already as shown (code page 932), each with the text as
// the system holds it (`held`): the narrow ones read their texts in the system's code page
// first, the wide ones narrow theirs to 932. Each takes the lock itself.
int ShowBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const std::u16string& heldText,
            const std::u16string& heldCaption);
BOOL SetShownItemText(HWND dialog, int id, LPCSTR text, const std::u16string& held);
BOOL SetShownWindowText(HWND window, LPCSTR text, const std::u16string& held);

// A class as FindWindowA/W name it: any (null), an atom (an integer name, or "#" and
// decimal digits), or a name as the system holds it.
struct ClassQuery {
  bool any = true;
  std::optional<WORD> atom;
  std::u16string name;
};
// The newest top-level window of the class whose held text is `title` (any when null),
// ASCII case ignored in both.
HWND FindHeldWindow(const ClassQuery& className, const std::u16string* title);
// DialogBoxParamA (`wideDialog` false) and DialogBoxParamW (true).
INT_PTR RunWizardDialog(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam, bool wideDialog);

// The live window an HWND names, or null (stale, foreign or null handles). Lock held.
Window* FindWindowByHandle(HWND handle);
inline HWND HandleOf(Window* window) { return reinterpret_cast<HWND>(window); }

// A new visible, enabled window; a child when `parent` is given. Its held class is
// `className` read in the system's code page, as an ANSI program registers it, and its
// held text `text` read in code page 932, as the player reads it; a caller that knows
// better sets them. Lock held.
Window* NewWindow(const std::string& className, const std::string& text,
                  Window* parent = nullptr, int id = 0);

// Destroys the window and its children: their handles go stale, the focus leaves them.
// Lock held.
void DestroyWindow(Window* window);

// How the event log names a window: a control by its id, a top-level window by title.
std::string Describe(const Window* window);

// The number a resource name or class stands for: an integer one (IS_INTRESOURCE) or a
// string "#" followed by decimal digits, as the resource and window functions read them.
std::optional<WORD> IntegerName(LPCSTR name);

// `text` in double quotes, with C escapes for backslash, quote and control bytes; the
// second byte of a code page 932 character is kept as it is.
std::string Quoted(const std::string& text);

// Frees everything GlobalAlloc handed out; Reset calls it with the lock held.
void FreeAllBlocks(State& state);

}  // namespace host::detail
