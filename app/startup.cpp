// Start-up, in its fixed order: the package, the update script (read whole and deleted
// before the wizard opens), the installation (its registry record and SETUP.INI), the
// window title, the single-instance and running-game tests, then the wizard. Every stop shows why (or, for a found twin, shows the twin) and
// ends through ReleasePackage with 0.
#include "app/startup.h"

#include "app/update_journal.h"
#include "app/update_run.h"

#include "app/update_script.h"
#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "cp932_text/cp932_case.h"
#include "cp932_text/target_path.h"
#include "package/package.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_resource.h"
#include "settings/install_settings.h"
#include "settings/settings_access.h"

namespace {

const char TextNoPackage[] = "UPDATE.QPK not found";
const char TextPackageUnreadable[] = "RESOURCE READ ERROR";
// アップデートファイルが壊れています。もう一度ダウンロードして下さい
const char TextPackageDamaged[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA"
    "\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42\x82\xE0\x82\xA4\x88\xEA\x93\x78"
    "\x83\x5F\x83\x45\x83\x93\x83\x8D\x81\x5B\x83\x68\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2";
const char TextNoScript[] = "UPDATE.INI not found at UPDATE.QPK";
// 「%s」がインストールされていません
const char TextNotInstalled[] =
    "\x81\x75%s\x81\x76\x82\xAA\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x82\xB3\x82\xEA"
    "\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
// インストール先に "SETUP.INI" ファイルが見つかりません
const char TextNoSetupIni[] =
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x90\xE6\x82\xC9 \"SETUP.INI\" \x83\x74\x83"
    "\x40\x83\x43\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// %s アップデータ %s
const char TextTitle[] = "%s \x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x5E %s";
// 「%s」が実行中です。アップデートを続行する場合はゲームを終了してから [OK] を、
// アップデートを中止する場合は [キャンセル] を押して下さい
const char TextGameRunning[] =
    "\x81\x75%s\x81\x76\x82\xAA\x8E\xC0\x8D\x73\x92\x86\x82\xC5\x82\xB7\x81\x42\x83\x41\x83\x62"
    "\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x91\xB1\x8D\x73\x82\xB7\x82\xE9\x8F\xEA\x8D\x87\x82"
    "\xCD\x83\x51\x81\x5B\x83\x80\x82\xF0\x8F\x49\x97\xB9\x82\xB5\x82\xC4\x82\xA9\x82\xE7 [OK] "
    "\x82\xF0\x81\x41\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x92\x86\x8E\x7E\x82"
    "\xB7\x82\xE9\x8F\xEA\x8D\x87\x82\xCD [\x83\x4C\x83\x83\x83\x93\x83\x5A\x83\x8B] \x82\xF0\x89"
    "\x9F\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2";
// アップデートが中断されました
const char TextInterrupted[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xAA\x92\x86\x92\x66\x82\xB3\x82\xEA\x82"
    "\xDC\x82\xB5\x82\xBD";
// 前回中断されたアップデートの修復に失敗しました
const char TextRepairFailed[] =
    "\x91\x4F\x89\xF1\x92\x86\x92\x66\x82\xB3\x82\xEA\x82\xBD\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B"
    "\x83\x67\x82\xCC\x8F\x43\x95\x9C\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD";

// The class atom of the system's dialog boxes: the wizard and every message box.
const char* const DialogClass = reinterpret_cast<const char*>(uintptr_t(0x8002));

// "「%s」がインストールされていません" with the update script's GameTitle.
void ShowNotInstalled() {
  char message[MessageBytes];
  wsprintfA(message, TextNotInstalled, UpdateSession.InstallSettings.GameTitle);
  ShowUpdaterError(message);
}

// What one value of the installation's record gave.
enum RecordValue { ValueRead, ValueAbsent, ValueUnusable };

// Reads one value of the open registry key into `buffer`: ValueRead when it is of `type`
// and fits; ValueAbsent when the key has no such value; ValueUnusable for a value of
// another type, one too long for the buffer, or one that cannot be read.
RecordValue QueryValue(HKEY key, const char* name, DWORD type, void* buffer, DWORD capacity) {
  DWORD size = capacity;
  DWORD found = REG_NONE;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, &found, static_cast<BYTE*>(buffer), &size);
  if (status == ERROR_FILE_NOT_FOUND) return ValueAbsent;
  return status == ERROR_SUCCESS && found == type ? ValueRead : ValueUnusable;
}

// Whether the record's DataPath is a folder the run may write data files to with the
// administrator's rights: the installation folder or one below it, or a folder below the
// player's own profile folder as the system reports it (never the environment, which any
// program can set), with no link from the profile down. Anyone who runs as the player can
// write the record, so another folder (the Windows folder, another program's) is refused.
int IsDataFolderAllowed(const char* dataPath) {
  if (IsWithin(dataPath, UpdateSession.InstPath)) return 1;
  char profile[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile) != S_OK) return 0;
  profile[MAX_PATH - 1] = 0;
  if (profile[0] == 0 || !LiesBelow(dataPath, profile)) return 0;
  char walked[PathBytes];
  lstrcpyA(walked, dataPath);
  return NoLinkBelow(walked, profile);
}

// The installation's registry record: InstPath (REG_SZ) and InstMode (REG_DWORD)
// required, DataPath (REG_SZ) optional. A value of another type or too long for its
// buffer names no installation; only an absent DataPath is taken as empty.
int FindInstallation() {
  InstallSettingsRecord& s = UpdateSession.InstallSettings;
  char keyPath[MessageBytes];
  wsprintfA(keyPath, "Software\\%s\\%s", s.CompanyName, s.GameDir);
  HKEY key = nullptr;
  int found = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    if (QueryValue(key, "InstPath", REG_SZ, UpdateSession.InstPath, PathBytes) == ValueRead) {
      const RecordValue data = QueryValue(key, "DataPath", REG_SZ, UpdateSession.DataPath, PathBytes);
      if (data != ValueRead) UpdateSession.DataPath[0] = 0;
      found = data != ValueUnusable &&
              QueryValue(key, "InstMode", REG_DWORD, &UpdateSession.InstMode, sizeof UpdateSession.InstMode) ==
                  ValueRead;
    }
    RegCloseKey(key);
  }
  // Registry strings need not be NUL-terminated; a value that fills its buffer is cut.
  UpdateSession.InstPath[PathBytes - 1] = 0;
  UpdateSession.DataPath[PathBytes - 1] = 0;
  // Anyone who runs as the player can change the record, and the run writes below these
  // folders with the administrator's rights: one that is not an absolute local folder (a
  // drive letter and a backslash, no "..", no UNC, device or stream form) names no
  // installation, and nor does a data folder outside the installation and the player's
  // profile. An empty DataPath stays empty: data entries then go below InstPath.
  // They are read as the system reads them, since its installer named them there.
  if (found && (!IsAbsoluteLocalPath(UpdateSession.InstPath, IsSystemLeadByte) ||
                (UpdateSession.DataPath[0] != 0 &&
                 (!IsAbsoluteLocalPath(UpdateSession.DataPath, IsSystemLeadByte) ||
                  !IsDataFolderAllowed(UpdateSession.DataPath))))) {
    found = 0;
  }
  if (!found) ShowNotInstalled();
  return found;
}

// Whether the SETUP.INI found under InstPath is this game's: where it names a CompanyName
// and a GameDir, both must be the update script's (compared as names, ignoring case). A
// record pointed at another game's folder must not have the update written over that
// game. A SETUP.INI that lacks either key is left to LoadInstallSettings, which says so.
int IsThisGamesSetupIni() {
  const InstallSettingsRecord& s = UpdateSession.InstallSettings;
  const char* const keys[] = {"CompanyName", "GameDir"};
  const char* const expected[] = {s.CompanyName, s.GameDir};
  for (int i = 0; i < 2; ++i) {
    char value[PathBytes];
    GetPrivateProfileStringA("SETUP", keys[i], "", value, PathBytes, UpdateSession.SetupIniPath);
    if (value[0] != 0 && lstrcmpiA(value, expected[i]) != 0) return 0;
  }
  return 1;
}

// A window's title names the game as `sought` when it is `sought`, or `sought` and then a
// space (ASCII or U+3000) and more, as a version: "星降る夜の物語 Ver1.00" names 星降る夜の物語,
// "星降る夜の物語2" does not. Letters compare without regard to case, as FindWindowA's do.

// The title's ANSI reading: for an ANSI game the code page 932 bytes it named its window
// with, on any system (they read back as they were given).
int AnsiTitleNamesGame(const char* title, const char* sought) {
  while (*sought != 0) {
    uint32_t titleLength = 0, soughtLength = 0;
    if (FoldCp932Character(title, &titleLength) != FoldCp932Character(sought, &soughtLength)) return 0;
    title += titleLength;
    sought += soughtLength;
  }
  return title[0] == 0 || title[0] == ' ' || (uint8_t(title[0]) == 0x81 && uint8_t(title[1]) == 0x40);
}

// The title's wide reading, for a Unicode game, against `sought` converted from code page
// 932: the system compares them. `title` is the caller's buffer, cut for the comparison
// and then restored.
int WideTitleNamesGame(WCHAR* title, const WCHAR* sought) {
  uint32_t length = 0;
  for (; sought[length] != 0; ++length) {
    if (title[length] == 0) return 0;
  }
  const WCHAR next = title[length];
  title[length] = 0;
  const int same = lstrcmpiW(title, sought) == 0;
  title[length] = next;
  return same && (next == 0 || next == 0x20 || next == 0x3000);
}

// One title sought, in code page 932 and converted from it.
struct SoughtTitle {
  const char* text;
  WCHAR wide[PathBytes];
};

struct GameWindowSearch {
  WCHAR wideClass[PathBytes];
  SoughtTitle title;
  // The title searched next, when it is longer: a window that names it too is left to
  // that search, as the more particular name ("The Game (window)" is GameTitleA's when
  // GameTitle is "The Game").
  SoughtTitle later;
  HWND found;
};

// Room for a class or title of the longest a setting holds, and the character after it.
constexpr int WindowNameRoom = PathBytes + 2;

int TitleNamesGame(char* title, WCHAR* wideTitle, const SoughtTitle& sought) {
  return AnsiTitleNamesGame(title, sought.text) || WideTitleNamesGame(wideTitle, sought.wide);
}

// A window of the game's class, by its ANSI or its wide class name, whose title read
// either way names the game.
BOOL CALLBACK NoteGameWindow(HWND window, LPARAM param) {
  GameWindowSearch* search = reinterpret_cast<GameWindowSearch*>(param);
  char name[WindowNameRoom];
  WCHAR wideName[WindowNameRoom];
  const int ofGameClass =
      (GetClassNameA(window, name, WindowNameRoom) > 0 &&
       lstrcmpiA(name, UpdateSession.InstallSettings.GameClass) == 0) ||
      (GetClassNameW(window, wideName, WindowNameRoom) > 0 && lstrcmpiW(wideName, search->wideClass) == 0);
  if (!ofGameClass) return TRUE;
  if (GetWindowTextA(window, name, WindowNameRoom) <= 0) name[0] = 0;
  if (GetWindowTextW(window, wideName, WindowNameRoom) <= 0) wideName[0] = 0;
  if (!TitleNamesGame(name, wideName, search->title) ||
      (search->later.text != nullptr && TitleNamesGame(name, wideName, search->later))) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

void Seek(SoughtTitle* sought, const char* text) {
  sought->text = text;
  WidenCp932(text, sought->wide, PathBytes);
}

// The game's window under `title`: the one FindWindowA finds by its class and that very
// title, as ever; else any top-level window of the class whose title names the game, read
// ANSI or wide, and does not name `later` (searched next) as well. An ANSI game names its
// window in code page 932 bytes, which FindWindowA matches on any system, but a Unicode
// game's title only the wide reading matches where the system's code page is not 932, and
// a title that goes on after the game's name neither.
HWND FindGameWindow(const char* title, const char* later) {
  const char* gameClass = UpdateSession.InstallSettings.GameClass;
  if (HWND game = FindWindowA(gameClass, title)) return game;
  GameWindowSearch search;
  WidenCp932(gameClass, search.wideClass, PathBytes);
  Seek(&search.title, title);
  search.later.text = nullptr;
  if (later != nullptr && lstrlenA(later) > lstrlenA(title)) Seek(&search.later, later);
  search.found = nullptr;
  EnumWindows(NoteGameWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits, with the user's consent, until no window of the game under `title` is open (but
// for those left to `later`, the title waited for next, or null).
int WaitForGameToClose(const char* title, const char* later) {
  for (;;) {
    HWND game = FindGameWindow(title, later);
    if (game == nullptr) return 1;
    char message[MessageBytes];
    wsprintfA(message, TextGameRunning, title);
    if (ShowMessageBox(nullptr, message, UpdateSession.WindowTitle, MB_OKCANCEL) != IDOK) {
      ShowWindow(game, SW_SHOW);
      SetForegroundWindow(game);
      return 0;
    }
  }
}

// The updater runs elevated and does what its script says, and the user's temporary
// folder is open to every program of the user: the script there must be the package's.
// So it is created new (a file found under its name may be anyone's) and written through
// a handle that shares only reading; then, held by a handle that only reads and shares
// only reading (ScriptHoldAccess, ScriptHoldSharing), so that no other process can write,
// replace, rename or delete it, it is read whole by the INI functions before the wizard
// opens, compared with the entry (which shows a change made between the two handles), and
// deleted.
constexpr int ScriptNameAttempts = 16;

// Closes and deletes the script when this process made it, and frees the entry's bytes.
void ReleaseScript() {
  if (UpdateSession.UpdateIniFile != nullptr) {
    CloseHandle(UpdateSession.UpdateIniFile);
    UpdateSession.UpdateIniFile = nullptr;
  }
  if (UpdateSession.UpdateIniPath[0] != 0) {
    DeleteFileA(UpdateSession.UpdateIniPath);
    UpdateSession.UpdateIniPath[0] = 0;
  }
  if (UpdateSession.UpdateIniData != nullptr) {
    GlobalFree(UpdateSession.UpdateIniData);
    UpdateSession.UpdateIniData = nullptr;
    UpdateSession.UpdateIniDataSize = 0;
  }
}

// The package's script written to a new file of this process's own in the temporary
// folder, and held (UpdateIniFile). 0 after the message; what was made is left for
// ReleasePackage.
int CarryScript() {
  char folder[PathBytes];
  const DWORD length = GetTempPathA(PathBytes, folder);
  if (length == 0 || length >= DWORD(PathBytes)) {  // none, or longer than the buffer
    ShowUpdaterError(TextNoScript);
    return 0;
  }
  UpdateSession.UpdateIniData = LoadPackageFile("UPDATE.INI", &UpdateSession.UpdateIniDataSize);
  if (UpdateSession.UpdateIniData == nullptr) {
    ShowUpdaterError(TextNoScript);
    return 0;
  }
  const unsigned process = unsigned(GetCurrentProcessId());
  for (int attempt = 0; attempt < ScriptNameAttempts; ++attempt) {
    char name[32];
    if (attempt == 0) {
      wsprintfA(name, "UPD%08X.INI", process);
    } else {
      wsprintfA(name, "UPD%08X_%02i.INI", process, attempt);
    }
    lstrcpyA(UpdateSession.UpdateIniPath, folder);
    if (!AppendPath(UpdateSession.UpdateIniPath, PathBytes, name)) break;
    HANDLE file = CreateFileA(UpdateSession.UpdateIniPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      const BOOL complete = WriteFile(file, UpdateSession.UpdateIniData, UpdateSession.UpdateIniDataSize,
                                      &written, nullptr) &&
                            written == UpdateSession.UpdateIniDataSize;
      CloseHandle(file);
      // Refused while another process has it open for writing.
      if (complete) {
        file = CreateFileA(UpdateSession.UpdateIniPath, ScriptHoldAccess, ScriptHoldSharing, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      }
      if (complete && file != INVALID_HANDLE_VALUE) {
        UpdateSession.UpdateIniFile = file;
        return 1;
      }
      ShowUpdaterError(TextNoScript);
      return 0;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  UpdateSession.UpdateIniPath[0] = 0;  // no file of ours to delete
  ShowUpdaterError(TextNoScript);
  return 0;
}

// 1 when the file the INI functions read by the script's name holds exactly the entry's
// bytes, read here once they are done with it.
int ScriptFileIsTheEntry() {
  HANDLE file = CreateFileA(UpdateSession.UpdateIniPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const uint8_t* expected = UpdateSession.UpdateIniData;
  const uint32_t size = UpdateSession.UpdateIniDataSize;
  uint32_t compared = 0;
  int same = 0;
  for (;;) {
    uint8_t block[512];
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, nullptr)) break;
    if (got == 0) {
      same = compared == size;
      break;
    }
    if (got > size - compared) break;
    DWORD i = 0;
    while (i < got && block[i] == expected[compared + i]) ++i;
    if (i != got) break;
    compared += got;
  }
  CloseHandle(file);
  return same;
}

// Start-up up to the wizard, in this order: the package (held to its digest, then
// opened), its script carried and read, the installation's record and SETUP.INI, the
// window title, then no other updater of that title, no running game, and the journal
// of an earlier run settled. 1 when the
// wizard may open; else 0, once the user has seen why (a message, or the updater or the
// game that is open brought to the front).
int PrepareUpdate(HINSTANCE instance) {
  InstallSettingsRecord& s = UpdateSession.InstallSettings;
  // A package or digest in another language is one the system might pick over the
  // publisher's on some system: a program that carries one is not as qpk made it.
  if (!CarriesNoOtherLanguage(instance, PackageResourceId, PackageResourceType) ||
      !CarriesNoOtherLanguage(instance, PackageDigestResourceId, PackageResourceType)) {
    ShowUpdaterError(TextPackageDamaged);
    return 0;
  }
  uint32_t imageSize = 0;
  const uint8_t* image = LoadUpdateResource(instance, PackageResourceId, PackageResourceType, &imageSize);
  if (image == nullptr) {
    ShowUpdaterError(TextNoPackage);
    return 0;
  }
  // A package that carries a digest is used only when it matches it, before anything
  // reaches the disk. One without (another tool's embedding) is taken as it is.
  uint32_t digestSize = 0;
  if (const uint8_t* digest = LoadUpdateResource(instance, PackageDigestResourceId,
                                                 PackageResourceType, &digestSize)) {
    if (CheckPackageDigest(image, imageSize, digest, digestSize) != DigestFault::None) {
      ShowUpdaterError(TextPackageDamaged);
      return 0;
    }
  }
  if (!UsePackage(image, imageSize)) {
    ShowUpdaterError(TextPackageUnreadable);
    return 0;
  }

  if (!CarryScript()) return 0;

  const char* script = UpdateSession.UpdateIniPath;
  const MissingKey required = MissingKey::Reported, optional = MissingKey::Silent;
  if (!ReadIniKeyAs(required, "SETUP", "CompanyName", s.CompanyName, PathBytes, script) ||
      !ReadIniKeyAs(required, "SETUP", "GameTitle", s.GameTitle, PathBytes, script) ||
      !ReadIniKeyAs(required, "SETUP", "GameClass", s.GameClass, PathBytes, script) ||
      !ReadIniKeyAs(required, "SETUP", "GameDir", s.GameDir, PathBytes, script)) {
    return 0;
  }
  // From here on every key the process reads is optional, and the session says so.
  UpdateSession.KeysOptional = 1;
  ReadIniKeyAs(optional, "SETUP", "GameTitleA", UpdateSession.GameTitleA, PathBytes, script);
  ReadIniKeyAs(optional, "SETUP", "UpdaterVersion", UpdateSession.UpdaterVersion, PathBytes, script);
  ReadIniKeyAs(optional, "SETUP", "UpdaterTitle", UpdateSession.UpdaterTitle, PathBytes, script);

  if (!FindInstallation()) return 0;
  // The mode is known: the rest of the script, then the file is done with.
  ReadUpdateSection(script, UpdateSession.InstMode);
  const int readAsCarried = ScriptFileIsTheEntry();
  ReleaseScript();
  if (!readAsCarried) {
    ShowUpdaterError(TextNoScript);
    return 0;
  }

  lstrcpyA(UpdateSession.SetupIniPath, UpdateSession.InstPath);
  if (!AppendPath(UpdateSession.SetupIniPath, PathBytes, "SETUP.INI") ||
      GetFileAttributesA(UpdateSession.SetupIniPath) == INVALID_FILE_ATTRIBUTES) {
    ShowUpdaterError(TextNoSetupIni);
    return 0;
  }
  if (!IsThisGamesSetupIni()) {
    ShowNotInstalled();
    return 0;
  }
  if (!LoadInstallSettings()) return 0;

  if (UpdateSession.UpdaterTitle[0] != 0) {
    lstrcpyA(UpdateSession.WindowTitle, UpdateSession.UpdaterTitle);
  } else {
    wsprintfA(UpdateSession.WindowTitle, TextTitle, s.GameTitle, UpdateSession.UpdaterVersion);
  }

  // Our own wizard is found by the wide title it shows (the game's window, by contrast,
  // by the ANSI names the game itself uses).
  WCHAR wideTitle[ShownTextUnits];
  WidenCp932(UpdateSession.WindowTitle, wideTitle, ShownTextUnits);
  if (HWND twin = FindWindowW(reinterpret_cast<LPCWSTR>(DialogClass), wideTitle)) {
    ShowWindow(twin, SW_SHOW);
    SetForegroundWindow(twin);
    return 0;
  }
  const char* titleA = UpdateSession.GameTitleA[0] != 0 ? UpdateSession.GameTitleA : nullptr;
  if (!WaitForGameToClose(s.GameTitle, titleA)) return 0;
  if (titleA != nullptr && !WaitForGameToClose(titleA, nullptr)) return 0;
  // A run that was stopped half-way (killed, or the power gone) left its journal: the
  // installation is taken back to where it was, or forward where its commit was
  // complete, before this run may begin. A journal another process holds is a run
  // going on: this start stops as for a second updater.
  const RepairResult repaired = RepairInstallation();
  if (repaired == RepairHeld) return 0;
  if (repaired == RepairFailed) {
    ShowUpdaterError(TextRepairFailed);
    return 0;
  }
  return 1;
}

}  // namespace

namespace {

// What EnumResourceLanguagesA reported of one resource.
struct ResourceLanguages {
  int japanese;
  int other;
};

BOOL CALLBACK NoteResourceLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
  ResourceLanguages* seen = reinterpret_cast<ResourceLanguages*>(param);
  if (language == PackageResourceLanguage) {
    seen->japanese = 1;
  } else {
    seen->other = 1;
  }
  return TRUE;
}

// The languages are read from the callback's record only: the function's result when
// there is no resource at all differs between systems.
ResourceLanguages LanguagesOf(HINSTANCE instance, int id, const char* type) {
  ResourceLanguages seen = {0, 0};
  EnumResourceLanguagesA(instance, type, MAKEINTRESOURCEA(id), NoteResourceLanguage,
                         reinterpret_cast<LONG_PTR>(&seen));
  return seen;
}

}  // namespace

int CarriesNoOtherLanguage(HINSTANCE instance, int id, const char* type) {
  return !LanguagesOf(instance, id, type).other;
}

const uint8_t* LoadUpdateResource(HINSTANCE instance, int id, const char* type, uint32_t* size) {
  if (!LanguagesOf(instance, id, type).japanese) return nullptr;
  HRSRC found = FindResourceExA(instance, type, MAKEINTRESOURCEA(id), PackageResourceLanguage);
  if (found == nullptr) return nullptr;
  const DWORD bytes = SizeofResource(instance, found);
  if (bytes == 0) return nullptr;
  HGLOBAL loaded = LoadResource(instance, found);
  if (loaded == nullptr) return nullptr;
  *size = bytes;
  return static_cast<const uint8_t*>(LockResource(loaded));
}

void ReleasePackage() {
  ReleaseOpenedPackage();
  ReleaseScript();
}

int RunUpdater(HINSTANCE instance) {
  CoInitialize(nullptr);
  int exitCode = 0;
  if (PrepareUpdate(instance)) {
    const INT_PTR ended = DialogBoxParamW(instance, MAKEINTRESOURCEW(WizardTemplateResourceId),
                                          nullptr, WizardProc, 0);
    UpdateSession.WizardWindow = nullptr;
    if (ended == 0) {
      exitCode = 1;
    } else {
      ShowUpdaterError(TextInterrupted);
    }
  }
  ReleasePackage();
  return exitCode;
}
