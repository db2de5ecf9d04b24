// The one process-wide record of the updater's state.
//
// Fixed size, no dynamic storage; zero at process start except WindowTitle ("UPDATE").
// Texts are NUL-terminated code page 932 strings.
#pragma once

#include <cstdint>

#include "platform/win32.h"

struct Package;
struct PackageEntry;

constexpr int PathBytes = 260;     // paths, INI values, list items
constexpr int MessageBytes = 1024; // formatted messages and the window title

constexpr int MaxSetupBmps = 20;
constexpr int MaxInstallSelects = 3;
constexpr int MaxInstallFiles = 40;
constexpr int MaxShortcuts = 10;
constexpr int ShortcutItems = 3;
constexpr int DiskCheckFiles = 10;
constexpr int MaxUninstallFiles = 20;
constexpr int MaxUpdateEntries = 16;
constexpr int MaxHeldFolders = 1024;
constexpr int MaxStagedFiles = 1024;  // a run's update entries and the files of its disc copies

// The values of the installation's SETUP.INI. CompanyName, GameTitle, GameDir and
// GameClass first hold the update script's values, until the settings are loaded.
struct InstallSettingsRecord {
  char CompanyName[PathBytes];
  char GameTitle[PathBytes];
  char GameDir[PathBytes];
  char GameExe[PathBytes];
  char UninstExe[PathBytes];
  char SetupBmp[MaxSetupBmps][PathBytes];
  int32_t SetupBmpLast;
  int32_t InstallSelects;
  char InstallTitle[MaxInstallSelects][PathBytes];
  char InstallFiles[MaxInstallSelects][MaxInstallFiles][PathBytes];
  int32_t InstallFileDisc[MaxInstallSelects][MaxInstallFiles];
  int32_t SelectNeedsDisc[MaxInstallSelects];
  int32_t Shortcuts;
  char Shortcut[MaxShortcuts][ShortcutItems][PathBytes];
  char GameClass[PathBytes];
  int32_t DefaultSelect;
  uint64_t InstallSize[MaxInstallSelects];
  char DiskCheckFile[DiskCheckFiles][PathBytes];
  char ExecApp[2][PathBytes];
  uint32_t InstallDirectX;
  char InstallDXMessage[MessageBytes];
  char SelectSetupMessage[MessageBytes];
  char AdditionalUninstallFiles[MaxUninstallFiles][PathBytes];
  int32_t AdditionalUninstallFileCount;
};

enum UpdateActionKind : int32_t {
  KindPlain = 0,  // extract over the target in InstPath
  KindNewer = 1,  // extract only when newer, in InstPath
  KindData = 2,   // keep an existing target in DataPath
};

struct UpdateActionRecord {
  int32_t ActionKind;
  char TargetPath[PathBytes];
  int32_t NameOffset;  // where the package entry name begins in TargetPath
};

struct DiscCopyActionRecord {
  int32_t Disc;
  char RelativePath[PathBytes];
};

// A file staged by a run: the new bytes written complete to a temporary file beside the
// target, flushed, checked and stamped, not yet in the target's place. The handle stays
// open until the commit or the drop, sharing only moving and deleting, so that nobody
// else writes the file meanwhile.
struct StagedFile {
  HANDLE File;
  char Temporary[PathBytes];
  FILETIME Time;
};

// What a run's commit leaves to be done after it, for one update entry.
enum AfterCommitStep : int32_t {
  AfterNothing = 0,
  AfterRenewTime = 1,       // a kept data file: its last-write time becomes the run's
  AfterClearReadOnly = 2,   // a kept newer target: its read-only attribute goes
};

// What a run does with an update entry that has a delta entry, where no patch applies
// (a patch is told by its number, 0 and up).
enum PatchChoiceValue : int32_t {
  ChooseWhole = -1,       // the whole entry, as for a package without delta entries
  ChooseAlreadyNew = -2,  // the installed file is the new one: left alone
  ChooseKeepNewer = -3,   // newer-only, and the installed file is later: left alone
};

// A folder a run holds open, from InstPath (or DataPath) down to each target, by the path
// it was opened under.
struct HeldFolder {
  HANDLE Handle;
  int32_t LinkAllowed;  // the installation's (or data) folder itself, opened as it leads
  char Path[PathBytes];
};

struct UpdateSessionRecord {
  const uint8_t* PackageImage;
  uint32_t PackageImageSize;
  Package* OpenedPackage;
  PackageEntry* PackageEntries;
  // While a run keeps it (KeepDecodeBlock, from BeginExtractions to EndExtractions), the
  // window ExtractPackageFile decodes through, kept from one entry to the next: a
  // GlobalAlloc block of DecodeBlockBytes, or null.
  int32_t KeepDecodeBlock;
  uint8_t* DecodeBlock;
  uint32_t DecodeBlockBytes;
  char UpdateIniPath[PathBytes];
  // The script start-up writes and reads: held open from its creation until it has been
  // read whole, so that no other process can change it meanwhile (null when not held),
  // and the package entry's bytes it was written from (a GlobalAlloc block, or null).
  HANDLE UpdateIniFile;
  uint8_t* UpdateIniData;
  uint32_t UpdateIniDataSize;
  char GameTitleA[PathBytes];
  char UpdaterVersion[PathBytes];
  char UpdaterTitle[PathBytes];
  char InstPath[PathBytes];
  char DataPath[PathBytes];
  uint32_t InstMode;
  char SetupIniPath[PathBytes];
  char WindowTitle[MessageBytes];
  HWND WizardWindow;
  // Not a page: the number of the action the next Next takes (the wizard's WizardAction:
  // 0 the confirmation page, 1 the run, 2 the end of the dialog), one more after every
  // action taken; Back takes the action two below it, the one before the last taken.
  int32_t WizardPage;
  int32_t WizardBusy;
  int32_t KeysOptional;
  int32_t CurrentDisc;
  InstallSettingsRecord InstallSettings;
  // Section UPDATE as start-up read it for InstMode; the run uses these, never the file.
  int32_t RequiredDiskSpace;  // 0: no space check
  int32_t OverwriteOnly;      // the key's number; not 0: on
  int32_t HasUpdateEntries;   // any UpdateFile key, whether or not it applies
  int32_t HasCopyEntries;     // any CopyFile key, likewise
  UpdateActionRecord UpdateAction[MaxUpdateEntries];
  int32_t UpdateActionCount;
  DiscCopyActionRecord DiscCopyAction[MaxUpdateEntries];
  int32_t DiscCopyActionCount;
  // The run's transaction: its journal, held unshared from its creation until it is
  // deleted (null when none), the files staged so far with their targets, in table
  // order, and, per update entry, what is left for after the commit.
  HANDLE Journal;
  char JournalPath[PathBytes];
  StagedFile Staged[MaxStagedFiles];
  char StagedTarget[MaxStagedFiles][PathBytes];
  // Each staged file's existing target, held open for the commit's move (delete access,
  // every kind of sharing) from its staging on, so that no other program can take it
  // meanwhile; INVALID_HANDLE_VALUE for a new target.
  HANDLE StagedHold[MaxStagedFiles];
  int32_t StagedCount;
  int32_t AfterCommit[MaxUpdateEntries];
  // Per update entry, where the package carries a delta entry for it: what was chosen
  // once its installed file was read (PatchChoice below, or the patch's number) and that
  // file, held open from the check until the commit's move (reading and deletion shared,
  // never writing, so it stays as checked), or INVALID_HANDLE_VALUE.
  int32_t PatchChoice[MaxUpdateEntries];
  HANDLE PatchSource[MaxUpdateEntries];
  // The number the next temporary file's name carries.
  uint32_t TemporaryNumber;
  // The folders on the way to the staged files' targets, held from their staging until
  // the commit's moves are done: none can be renamed, deleted or replaced meanwhile.
  HeldFolder HeldFolders[MaxHeldFolders];
  int32_t HeldFolderCount;
  // The run's progress: the bytes it is to write (the entries', and each disc copy's once
  // its disc is in) and those written so far, the bar's control (null outside a run) and
  // the thousandths it last showed; and the player's Abort, confirmed, while it stages.
  uint64_t ProgressTotal;
  uint64_t ProgressDone;
  HWND ProgressBar;
  int32_t ProgressShown;
  DWORD ProgressDrawnAt;  // GetTickCount of the bar's last drawing
  int32_t AbortAllowed;  // 1 while the run stages and no Abort question is open
  int32_t CancelRequested;
  // The first file a run could not write, and the system's error for it (or one of the
  // Failed values of common/helpers.h), for the failed write's message; empty: none.
  char FailedFile[PathBytes];
  DWORD FailedError;
};

extern UpdateSessionRecord UpdateSession;

// Returns the record to its process-start state (for tests that run many sessions in
// one process).
void ResetUpdateSession();
