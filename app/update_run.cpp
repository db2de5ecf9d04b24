#include "app/update_run.h"

#include "app/update_journal.h"
#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "cp932_text/cp932_case.h"
#include "cp932_text/cp932_text.h"
#include "cp932_text/target_path.h"
#include "package/package.h"

namespace {

// アップデートを実行しています
const char TextRunning[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x8E\xC0\x8D\x73\x82\xB5\x82\xC4"
    "\x82\xA2\x82\xDC\x82\xB7";
const char TextNoEntries[] = "No 'UpdateFileXX' and 'CopyFileXX'";
// アップデートする必要のあるファイルはありません
const char TextNothingApplies[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xB7\x82\xE9\x95\x4B\x97\x76\x82\xCC"
    "\x82\xA0\x82\xE9\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9"
    "\x82\xF1";
// ファイルの書き込みに失敗しました
const char TextWriteFailed[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCC\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x82\xC9\x8E\xB8"
    "\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// ＣＤ－ＲＯＭドライブに「%s」ディスク %i を入れて下さい
const char TextInsertDisc[] =
    "\x82\x62\x82\x63\x81\x7C\x82\x71\x82\x6E\x82\x6C\x83\x68\x83\x89\x83\x43\x83\x75\x82\xC9"
    "\x81\x75%s\x81\x76\x83\x66\x83\x42\x83\x58\x83\x4E %i \x82\xF0\x93\xFC\x82\xEA\x82\xC4\x89"
    "\xBA\x82\xB3\x82\xA2";
// %s をコピーしています
const char TextCopying[] = "%s \x82\xF0\x83\x52\x83\x73\x81\x5B\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
// SETUP.INI : "%s" のコピーに失敗しました
const char TextCopyFailed[] =
    "SETUP.INI : \"%s\" \x82\xCC\x83\x52\x83\x73\x81\x5B\x82\xC9\x8E\xB8\x94\x73\x82\xB5\x82\xDC"
    "\x82\xB5\x82\xBD";
// アップデートは完了しました
const char TextCompleted[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xCD\x8A\xAE\x97\xB9\x82\xB5\x82\xDC"
    "\x82\xB5\x82\xBD";
// 完了
const char TextFinish[] = "\x8A\xAE\x97\xB9";

// 他のプログラムがこのファイルを使用しています
const char TextCauseHeld[] =
    "\x91\xBC\x82\xCC\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x82\xAA\x82\xB1\x82\xCC\x83\x74"
    "\x83\x40\x83\x43\x83\x8B\x82\xF0\x8E\x67\x97\x70\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
// ファイルへのアクセスが拒否されました
const char TextCauseDenied[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xD6\x82\xCC\x83\x41\x83\x4E\x83\x5A\x83\x58\x82\xAA"
    "\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD";
// ディスクの空き容量が足りません
const char TextCauseFull[] =
    "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\xCC\x8B\xF3\x82\xAB\x97\x65\x97\xCA\x82\xAA\x91\xAB"
    "\x82\xE8\x82\xDC\x82\xB9\x82\xF1";
// インストール先のフォルダの外には書き込めません
const char TextCauseOutside[] =
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x90\xE6\x82\xCC\x83\x74\x83\x48\x83\x8B"
    "\x83\x5F\x82\xCC\x8A\x4F\x82\xC9\x82\xCD\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9"
    "\x82\xF1";
// 書き込み中にエラーが発生しました
const char TextCauseOther[] =
    "\x8F\x91\x82\xAB\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83\x47\x83\x89\x81\x5B\x82\xAA\x94\xAD"
    "\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD";
// 。ゲームを終了してから [再試行] を押して下さい
const char TextRetryWhenClosed[] =
    "\x81\x42\x83\x51\x81\x5B\x83\x80\x82\xF0\x8F\x49\x97\xB9\x82\xB5\x82\xC4\x82\xA9\x82\xE7"
    "\x20\x5B\x8D\xC4\x8E\x8E\x8D\x73\x5D\x20\x82\xF0\x89\x9F\x82\xB5\x82\xC4\x89\xBA\x82\xB3"
    "\x82\xA2";
// インストールされているバージョンには、このアップデートを適用できません
const char TextNotThisVersion[] =
    "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5B\x83\x8B\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xE9"
    "\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x82\xC9\x82\xCD\x81\x41\x82\xB1\x82\xCC\x83\x41"
    "\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x93\x4B\x97\x70\x82\xC5\x82\xAB\x82\xDC"
    "\x82\xB9\x82\xF1";
// このファイルがアップデートの対象のバージョンと異なります
const char TextFileNotThisVersion[] =
    "\x82\xB1\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xAA\x83\x41\x83\x62\x83\x76\x83\x66"
    "\x81\x5B\x83\x67\x82\xCC\x91\xCE\x8F\xDB\x82\xCC\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93"
    "\x82\xC6\x88\xD9\x82\xC8\x82\xE8\x82\xDC\x82\xB7";
// The lines a failed write's message adds to its first (TextWriteFailed), by the cause.
const char* CauseOf(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case 33:  // ERROR_LOCK_VIOLATION
      return TextCauseHeld;
    case ERROR_ACCESS_DENIED:
    case 19:  // ERROR_WRITE_PROTECT
      return TextCauseDenied;
    case ERROR_DISK_FULL:
    case 39:  // ERROR_HANDLE_DISK_FULL
      return TextCauseFull;
    case FailedOutsideTheFolders:
      return TextCauseOutside;
    default:
      return TextCauseOther;
  }
}

constexpr int ComposedBytes = 1024;  // update targets, disc check paths, prompts

// 1 when the run may go on; otherwise the wizard is left in its shortage state. The
// figure is start-up's, so a run after Back and Next checks the same requirement again.
int CheckFreeSpace(HWND wizard) {
  const int32_t required = UpdateSession.RequiredDiskSpace;
  if (required == 0) return 1;
  // A negative figure is its 32 bits, unsigned. The information text breaks the line.
  char message[PathBytes];
  if (CheckFreeSpaceFor(UpdateSession.InstPath, uint32_t(required), "\r", message)) return 1;
  SetInfoText(wizard, "%s", message);
  EnableControl(wizard, ControlBack, TRUE);
  EnableControl(wizard, ControlNext, FALSE);
  EnableControl(wizard, ControlAbort, TRUE);
  return 0;
}

int IsSeparator(char c) { return c == '\\' || c == '/'; }

// The folders and targets walked below are names the system resolves: InstPath and
// DataPath as the game's installer named them on this system, joined with script paths
// the system reads by its own code page. So the walks split them where the system does
// (NextCharacter by IsSystemLeadByte) and look at the folders the system goes through:
// under code page 1252, データ\ソース.arc lies in a folder named by ソ's lead byte alone,
// where the game looks it up too, and that is the folder that is made or must be no link.

// Length of `folder` without its trailing separators (a drive's root keeps its own). The
// walk goes forwards, since a trail byte may have a separator's value.
uint32_t FolderEnd(const char* folder) {
  uint32_t end = 0;  // just after the last character that is no separator
  uint32_t length = 0;
  while (folder[length] != 0) {
    const uint32_t next = uint32_t(NextCharacter(folder, length, IsSystemLeadByte));
    if (!IsSeparator(folder[length])) end = next;
    length = next;
  }
  return end >= 3 ? end : (length < 3 ? length : 3);
}

// Whether the first `length` bytes of `path` end in a name rather than a separator.
bool EndsInName(const char* path, uint32_t length) {
  bool inName = false;
  for (uint32_t i = 0; i < length; i = uint32_t(NextCharacter(path, i, IsSystemLeadByte, length))) {
    inName = !IsSeparator(path[i]);
  }
  return inName;
}

}  // namespace

int IsWithin(const char* folder, const char* outer) {
  const uint32_t length = FolderEnd(outer);
  for (uint32_t i = 0; i < length;) {
    const uint32_t next = uint32_t(NextCharacter(outer, i, IsSystemLeadByte, length));
    if (next - i == 2) {
      if (folder[i] != outer[i] || folder[i + 1] != outer[i + 1]) return 0;
    } else if (FoldAscii(uint8_t(folder[i])) != FoldAscii(uint8_t(outer[i]))) {
      return 0;
    }
    i = next;
  }
  // Only a drive's root keeps a separator at its end (a trail byte may look like one).
  return folder[length] == 0 || IsSeparator(folder[length]) || (length == 3 && IsSeparator(outer[2]));
}

int LiesBelow(const char* folder, const char* outer) {
  if (!IsWithin(folder, outer)) return 0;
  uint32_t at = FolderEnd(outer);
  while (IsSeparator(folder[at])) ++at;
  return folder[at] != 0;
}

const char* PathBelow(const char* path, const char* outer) {
  if (!LiesBelow(path, outer)) return nullptr;
  uint32_t at = FolderEnd(outer);
  while (IsSeparator(path[at])) ++at;
  return path + at;
}

namespace {

// 1 when nothing on `path` from its first `anchor` bytes on is a link (a reparse point:
// symbolic link, junction, mount point): not the folder those bytes name, no folder
// below it on the way, not the path itself. A missing name ends the walk, since
// nothing below it exists. The drive's root is not looked at.
// A name's end is told by the walk, never by looking back: the byte before a separator
// may be a trail byte of the same value.
int NoLinkOnTheWay(char* path, uint32_t anchor) {
  bool inName = EndsInName(path, anchor);
  for (uint32_t end = anchor;; ++end) {
    const char c = path[end];
    if (c != 0 && !IsSeparator(c)) {
      end = uint32_t(NextCharacter(path, end, IsSystemLeadByte)) - 1;  // the loop steps past it
      inName = true;
      continue;
    }
    const bool ended = inName;
    inName = false;
    if (end > 2 && ended) {
      path[end] = 0;
      const DWORD attributes = GetFileAttributesA(path);
      path[end] = c;
      if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;
    }
    if (c == 0) return 1;
  }
}

}  // namespace

int NoLinkBelow(char* path, const char* outer) {
  uint32_t at = FolderEnd(outer);
  while (IsSeparator(path[at])) ++at;
  return NoLinkOnTheWay(path, at);
}

namespace {

// The folder an update entry of `kind` is written to: the data folder for data entries
// when the record names one, else the installation folder (never the current folder).
const char* FolderOf(int32_t kind) {
  const char* data = UpdateSession.DataPath;
  return kind == KindData && data[0] != 0 ? data : UpdateSession.InstPath;
}

// Where the link check for targets in `folder` starts: the installation folder when
// `folder` lies inside it, so that a link in between (a data folder replaced by a link)
// is seen too; else `folder` itself.
const char* LinkCheckAnchor(const char* folder) {
  return IsWithin(folder, UpdateSession.InstPath) ? UpdateSession.InstPath : folder;
}

// Composes `folder` joined with `relative` into `target` (ComposedBytes), when
// `relative` stays inside the folder and no link lies on the way. 1 when the target may
// be written.
int ComposeTarget(const char* folder, const char* relative, char* target) {
  if (CheckTargetPathOnSystem(relative, IsSystemLeadByte) != TargetPathInside) return 0;
  lstrcpyA(target, folder);
  if (!AppendPath(target, ComposedBytes, relative)) return 0;
  return NoLinkOnTheWay(target, FolderEnd(LinkCheckAnchor(folder)));
}

// Makes the folders on the way from `folder` to `target` (composed by ComposeTarget)
// that are missing, one at a time from the outside in. Only names below `folder` are
// made: `folder` itself and what lies above it must be there. Each name must be a plain
// folder, one found as one made: a link (planted while the folder was made, or a name
// that was taken meanwhile), a file in a folder's place or a folder that cannot be made
// fails. Once something was made, the whole way is checked for links again. 1 when the
// target's folder is there and the target may be written.
int MakeFoldersOnTheWay(char* target, const char* folder) {
  const uint32_t base = FolderEnd(folder);
  int made = 0;
  bool inName = false;  // told by the walk, as in NoLinkOnTheWay
  for (uint32_t end = base; target[end] != 0; ++end) {
    const char c = target[end];
    if (!IsSeparator(c)) {
      end = uint32_t(NextCharacter(target, end, IsSystemLeadByte)) - 1;  // the loop steps past it
      inName = true;
      continue;
    }
    if (!inName) continue;
    inName = false;
    target[end] = 0;
    DWORD attributes = GetFileAttributesA(target);
    // The journal names the folder before it is made, so that a run undone removes it.
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND && NoteFolder(target) &&
        CreateDirectoryA(target, nullptr)) {
      made = 1;
      attributes = GetFileAttributesA(target);
    }
    target[end] = c;
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return 0;
    }
  }
  return !made || NoLinkOnTheWay(target, FolderEnd(LinkCheckAnchor(folder)));
}

// Where the next folder name of `path` from `at` on ends: the separator after it, or 0
// when no separator follows a name (what is left is the target's own name). Told by the
// walk, never by looking back: the byte before a separator may be a trail byte of the
// same value.
uint32_t NextFolderEnd(const char* path, uint32_t at) {
  bool inName = false;
  while (path[at] != 0) {
    if (IsSeparator(path[at])) {
      if (inName) return at;
      ++at;
    } else {
      inName = true;
      at = uint32_t(NextCharacter(path, at, IsSystemLeadByte));
    }
  }
  return 0;
}

// The folder the way to `target` starts from: InstPath, or DataPath for a target below it
// and not below InstPath; null for a target in neither.
const char* WayAnchorOf(const char* target) {
  if (IsWithin(target, UpdateSession.InstPath)) return UpdateSession.InstPath;
  if (UpdateSession.DataPath[0] != 0 && IsWithin(target, UpdateSession.DataPath)) return UpdateSession.DataPath;
  return nullptr;
}

// 1 when the first `length` bytes of `path` name, now, the very object `held` was opened
// on (the same volume and file index): a folder on the way renamed and replaced by
// another folder or by a link since it was held is told this way on every system, also
// where the system lets a held folder be renamed. Unless `linkAllowed`, the name must be
// no link either, by a handle opened on the link itself and by its attributes (as in
// HoldFolder); the installation's folder itself may be one, and must still lead where it
// led.
int SameObject(HANDLE held, char* path, uint32_t length, int linkAllowed) {
  const char kept = path[length];
  path[length] = 0;
  HANDLE named = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | (linkAllowed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  BY_HANDLE_FILE_INFORMATION now, then;
  int same = named != INVALID_HANDLE_VALUE && GetFileInformationByHandle(named, &now) &&
             GetFileInformationByHandle(held, &then) && now.dwVolumeSerialNumber == then.dwVolumeSerialNumber &&
             now.nFileIndexHigh == then.nFileIndexHigh && now.nFileIndexLow == then.nFileIndexLow;
  if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
  if (same && !linkAllowed) {
    const DWORD attributes = GetFileAttributesA(path);
    same = !(now.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  path[length] = kept;
  return same;
}

// The folder held under exactly the first `length` bytes of `path`, or null.
HeldFolder* FindHeldFolder(const char* path, uint32_t length) {
  for (int i = 0; i < UpdateSession.HeldFolderCount; ++i) {
    HeldFolder& held = UpdateSession.HeldFolders[i];
    uint32_t at = 0;
    while (at < length && held.Path[at] == path[at]) ++at;
    if (at == length && held.Path[length] == 0) return &held;
  }
  return nullptr;
}

// Opens the folder named by the first `length` bytes of `path` and holds it, sharing
// reading and writing but never deletion: while held it cannot be renamed, deleted or
// replaced, nor can any folder above it. (The system's own rename of a file into a
// folder opens the folder for writing, so writing is shared.) Unless `linkAllowed`, a
// folder that is a link by its handle (opened as itself, never followed) is refused.
// 1 when held, now or before; HoldMissing when there is no such folder.
int HoldFolder(char* path, uint32_t length, int linkAllowed) {
  if (FindHeldFolder(path, length) != nullptr) return 1;
  if (length >= uint32_t(PathBytes) || UpdateSession.HeldFolderCount == MaxHeldFolders) return 0;
  const char kept = path[length];
  path[length] = 0;
  HANDLE folder = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (linkAllowed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  HeldFolder& held = UpdateSession.HeldFolders[UpdateSession.HeldFolderCount];
  lstrcpyA(held.Path, path);
  path[length] = kept;
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? HoldMissing : 0;
  }
  // The link is told by the handle; by the name too, for a system that opens a link's
  // target even when asked for the link itself (Wine does, for its links to folders).
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information) ||
      !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (!linkAllowed && ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                        (GetFileAttributesA(held.Path) & FILE_ATTRIBUTE_REPARSE_POINT)))) {
    CloseHandle(folder);
    return 0;
  }
  held.Handle = folder;
  held.LinkAllowed = linkAllowed;
  ++UpdateSession.HeldFolderCount;
  return 1;
}

}  // namespace

int HoldWayTo(char* target) {
  const char* folder = WayAnchorOf(target);
  if (folder == nullptr) return 0;
  // The installation (or data) folder itself is not looked at, as the target rules have
  // it; it is held all the same.
  const uint32_t base = FolderEnd(folder);
  int held = HoldFolder(target, base, 1);
  for (uint32_t end = NextFolderEnd(target, base); held == 1 && end != 0; end = NextFolderEnd(target, end)) {
    held = HoldFolder(target, end, 0);
  }
  return held;
}

void ReleaseHeldFolder(const char* path) {
  HeldFolder* held = FindHeldFolder(path, uint32_t(lstrlenA(path)));
  if (held == nullptr) return;
  CloseHandle(held->Handle);
  *held = UpdateSession.HeldFolders[--UpdateSession.HeldFolderCount];
}

void ReleaseHeldFolders() {
  for (int i = 0; i < UpdateSession.HeldFolderCount; ++i) CloseHandle(UpdateSession.HeldFolders[i].Handle);
  UpdateSession.HeldFolderCount = 0;
}

int HeldWayIsIntact() {
  for (int i = 0; i < UpdateSession.HeldFolderCount; ++i) {
    HeldFolder& held = UpdateSession.HeldFolders[i];
    if (!SameObject(held.Handle, held.Path, uint32_t(lstrlenA(held.Path)), held.LinkAllowed)) return 0;
  }
  return 1;
}

namespace {

// 1 when the way to the staged file `k` still holds, every folder on it still the one
// held, and its temporary is, by its name, the file its handle wrote: checked right
// before its moves.
int TheWayStillHolds(int k) {
  char* target = UpdateSession.StagedTarget[k];
  const char* folder = WayAnchorOf(target);
  if (folder == nullptr) return 0;
  uint32_t end = FolderEnd(folder);
  for (int anchor = 1; end != 0; anchor = 0, end = NextFolderEnd(target, end)) {
    const HeldFolder* held = FindHeldFolder(target, end);
    if (held == nullptr || !SameObject(held->Handle, target, end, anchor)) return 0;
  }
  StagedFile& staged = UpdateSession.Staged[k];
  return SameObject(staged.File, staged.Temporary, uint32_t(lstrlenA(staged.Temporary)), 0);
}

// A player's data file that exists is kept: its bytes are never rewritten. Where it
// could be read whole and written, its last-write time becomes the time of the run,
// as a write-back would leave it. Anything else (held open by another program, no
// access, read-only, another name for the same file, too large to hold, a failed
// read) leaves it exactly as it is.
void RenewKeptFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Its time belongs to the file, not to this name: a file with another name too (a hard
  // link, which may lead out of the installation) is left as it is.
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information) || information.nNumberOfLinks != 1) {
    CloseHandle(file);
    return;
  }
  uint32_t size = 0;
  if (uint8_t* whole = ReadOpenFile(file, &size)) {
    GlobalFree(whole);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, nullptr, nullptr, &now);
  }
  CloseHandle(file);
}

// What an update entry comes to, told before anything is written.
enum EntryPlan {
  PlanSkip,   // overwrite-only and no file there, or a data file that may be there unseen
  PlanKeep,   // a data file that exists: kept, its time renewed after the commit
  PlanWrite,  // written from the package (or kept by newer-only, once its time is seen)
  PlanFail,   // a target that leaves its folder or has a link on the way: a failed write
};

// The plan for `action`, its target composed into `target` (ComposedBytes).
EntryPlan PlanEntry(const UpdateActionRecord& action, int overwriteOnly, char* target) {
  if (!ComposeTarget(FolderOf(action.ActionKind), action.TargetPath, target)) return PlanFail;
  if (overwriteOnly) {
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return PlanSkip;
  }
  if (action.ActionKind == KindData) {
    // Only a data file that is not there comes from the package; a folder in its place
    // is refused by the extraction.
    const DWORD attributes = GetFileAttributesA(target);
    const DWORD error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return PlanKeep;
    if (attributes == INVALID_FILE_ATTRIBUTES && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return PlanSkip;  // there may be a file that cannot be seen: it is not replaced
    }
  }
  // A staged file's target is kept with it; the system's file functions take no longer.
  return lstrlenA(target) < PathBytes ? PlanWrite : PlanFail;
}

// The bytes update entry `i` (entry `name`) writes once its patches are chosen: the new
// file's for a patch, none for a file left alone, else the whole entry's.
uint64_t EntryBytesOfTheRun(int i, const char* name) {
  const int32_t choice = UpdateSession.PatchChoice[i];
  if (choice == ChooseAlreadyNew || choice == ChooseKeepNewer) return 0;
  DeltaView view;
  FILETIME time;
  if (choice >= 0 && FindDeltaEntry(name, &view, &time) == DeltaFound) return view.ResultSize;
  return PackageEntryBytes(name);
}

// 1 when every drive the run writes to has room for all its entries at once: each new
// file is staged beside the old one, which goes only after the commit. Counted per drive
// (the installation's and the data folder's), in 64 bits; a newer-only entry counts in
// full, since whether it is kept is told only by its decode. Otherwise the wizard is
// left in its shortage state, as for the script's own requirement.
int CheckStagedSpace(HWND wizard, int overwriteOnly) {
  char drive[2][3] = {"", ""};
  uint64_t bytes[2] = {0, 0};
  for (int i = 0; i < UpdateSession.UpdateActionCount; ++i) {
    const UpdateActionRecord& action = UpdateSession.UpdateAction[i];
    char target[ComposedBytes];
    if (PlanEntry(action, overwriteOnly, target) != PlanWrite) continue;
    int slot = 0;
    if (drive[0][0] != 0 && FoldAscii(uint8_t(drive[0][0])) != FoldAscii(uint8_t(target[0]))) slot = 1;
    drive[slot][0] = target[0];
    drive[slot][1] = target[1];
    drive[slot][2] = 0;
    bytes[slot] += EntryBytesOfTheRun(i, action.TargetPath + action.NameOffset);
  }
  UpdateSession.ProgressTotal = bytes[0] + bytes[1];
  for (int slot = 0; slot < 2; ++slot) {
    char message[PathBytes];
    if (bytes[slot] == 0 || CheckFreeSpaceFor(drive[slot], bytes[slot], "\r", message)) continue;
    SetInfoText(wizard, "%s", message);
    EnableControl(wizard, ControlBack, TRUE);
    EnableControl(wizard, ControlNext, FALSE);
    EnableControl(wizard, ControlAbort, TRUE);
    return 0;
  }
  return 1;
}

// The failed write's message: the sentence, then the file and the cause where the run
// knows them (UpdateSession.FailedFile); nothing when the player already saw the file's
// box and gave up.
void ShowWriteFailure() {
  if (UpdateSession.FailedError == FailedAlreadyTold) return;
  char message[ComposedBytes];
  lstrcpyA(message, TextWriteFailed);
  if (UpdateSession.FailedFile[0] != 0) {
    wsprintfA(message + lstrlenA(message), "\r\n%s\r\n%s", UpdateSession.FailedFile,
              CauseOf(UpdateSession.FailedError));
  }
  ShowUpdaterError(message);
}

// An existing target another program holds (a running game) cannot be replaced: found
// here, while staging, by opening it as the commit's move will, never half-way through
// the commit; the handle is kept in `held` until the move, so that no program can take
// the file meanwhile. The player is told which file and asked to close the game: Retry
// looks again, Cancel gives up. 1 when the target is free (`held` its handle) or not
// there or failing otherwise (`held` INVALID_HANDLE_VALUE: the write itself tells); 0
// when the player gave up.
// With `forReading` the target is opened to be read and held unchanged: reading and
// deletion shared, never writing, so that no program can change it until the move.
int WaitWhileHeld(HWND wizard, const char* target, HANDLE* held, int forReading = 0) {
  for (;;) {
    *held = CreateFileA(target, forReading ? GENERIC_READ | DELETE : DELETE,
                        forReading ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                   : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (*held != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) return 1;
    char message[ComposedBytes];
    wsprintfA(message, "%s\r\n%s\r\n%s%s", TextWriteFailed, target, TextCauseHeld, TextRetryWhenClosed);
    if (ShowMessageBox(wizard, message, UpdateSession.WindowTitle, MB_RETRYCANCEL | MB_ICONERROR) != IDRETRY) {
      NoteFailedFile(target, FailedAlreadyTold);
      return 0;
    }
  }
}

// Lets go of the installed files a run read for its patches and has not staged.
void ReleasePatchSources() {
  for (int i = 0; i < MaxUpdateEntries; ++i) {
    if (UpdateSession.PatchSource[i] != INVALID_HANDLE_VALUE) CloseHandle(UpdateSession.PatchSource[i]);
    UpdateSession.PatchSource[i] = INVALID_HANDLE_VALUE;
  }
}

// The box for an installed file that no patch starts from and no whole entry replaces.
void RefuseOtherVersion(HWND wizard, const char* target) {
  char message[ComposedBytes];
  wsprintfA(message, "%s\r\n%s\r\n%s", TextNotThisVersion, target, TextFileNotThisVersion);
  ShowMessageBox(wizard, message, UpdateSession.WindowTitle, MB_ICONERROR);
  NoteFailedFile(target, FailedAlreadyTold);
}

// Before anything is written: every installed file an update entry's delta entry stands
// for is read whole through a handle that then stays open, holding it unchanged, and
// its size and digest choose what the run does with it (UpdateSession.PatchChoice): the
// new file already is left alone; a file a patch starts from is patched; a later one
// stays with newer-only; any other gets the whole entry where the package carries one.
// With none, the run stops here after a box naming the file: the installation is not
// the version the update is for. 1 when every entry has its choice.
// The choices start as ChooseWhole, with no file held (RunUpdate).
int ChoosePatches(HWND wizard, int overwriteOnly) {
  for (int i = 0; i < UpdateSession.UpdateActionCount; ++i) {
    const UpdateActionRecord& action = UpdateSession.UpdateAction[i];
    char target[ComposedBytes];
    if (action.ActionKind == KindData || PlanEntry(action, overwriteOnly, target) != PlanWrite) continue;
    const char* name = action.TargetPath + action.NameOffset;
    DeltaView view;
    FILETIME time;
    const int found = FindDeltaEntry(name, &view, &time);
    if (found == DeltaDamaged) {
      ShowEntryDamaged();  // then the run's failure, as for a damaged entry
      return 0;
    }
    if (found == DeltaNone) continue;
    SetShownControlText(wizard, ControlFileText, action.TargetPath);
    PumpWizardMessages();
    if (UpdateSession.CancelRequested) return 0;
    const DWORD attributes = GetFileAttributesA(target);
    const int whole = HasWholeEntry(name);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (whole) continue;  // a folder in the file's place fails as the write of any entry
      RefuseOtherVersion(wizard, target);
      return 0;
    }
    // The way to it held first, as for a write: no folder on it is swapped meanwhile.
    if (HoldWayTo(target) != 1) {
      NoteFailedFile(target, FailedOutsideTheFolders);
      return 0;
    }
    HANDLE& source = UpdateSession.PatchSource[i];
    if (!WaitWhileHeld(wizard, target, &source, 1)) return 0;
    uint64_t size = 0, digest = 0;
    if (source == INVALID_HANDLE_VALUE || !DigestOpenFile(source, &size, &digest)) {
      if (!UpdateSession.CancelRequested) NoteFailedFile(target, GetLastError());
      return 0;
    }
    int32_t choice = ChooseWhole;
    if (size == view.ResultSize && digest == view.ResultDigest) choice = ChooseAlreadyNew;
    for (uint32_t k = 0; choice == ChooseWhole && k < view.PatchCount; ++k) {
      const DeltaPatchView patch = DeltaPatchAt(view, k);
      if (patch.SourceSize == size && patch.SourceDigest == digest) choice = int32_t(k);
    }
    FILETIME written;
    if (choice == ChooseWhole && action.ActionKind == KindNewer && GetFileTime(source, nullptr, nullptr, &written) &&
        FileTimeValue(written) > FileTimeValue(time)) {
      choice = ChooseKeepNewer;
    }
    UpdateSession.PatchChoice[i] = choice;
    if (choice < 0) {
      CloseHandle(source);
      source = INVALID_HANDLE_VALUE;
    }
    if (choice == ChooseWhole && !whole) {
      RefuseOtherVersion(wizard, target);
      return 0;
    }
  }
  return 1;
}

// Stages every update entry that is written, in table order, into the session's staged
// files; nothing in the installation changes but new folders and temporary files, each
// named in the journal first. 1 when all are staged; 0 at the first that fails, after
// any message of the extraction.
int StageUpdateEntries(HWND wizard, int overwriteOnly) {
  for (int i = 0; i < UpdateSession.UpdateActionCount; ++i) {
    const UpdateActionRecord& action = UpdateSession.UpdateAction[i];
    SetShownControlText(wizard, ControlFileText, action.TargetPath);
    PumpWizardMessages();
    if (UpdateSession.CancelRequested) return 0;
    UpdateSession.AfterCommit[i] = AfterNothing;
    char target[ComposedBytes];
    const EntryPlan plan = PlanEntry(action, overwriteOnly, target);
    if (plan == PlanSkip) continue;
    if (plan == PlanKeep) {
      UpdateSession.AfterCommit[i] = AfterRenewTime;
      continue;
    }
    const int32_t choice = UpdateSession.PatchChoice[i];
    if (choice == ChooseAlreadyNew) continue;
    if (choice == ChooseKeepNewer) {
      UpdateSession.AfterCommit[i] = AfterClearReadOnly;
      continue;
    }
    // Folders on the way are made only for an entry that is written.
    if (plan == PlanFail || !MakeFoldersOnTheWay(target, FolderOf(action.ActionKind)) || HoldWayTo(target) != 1) {
      NoteFailedFile(plan == PlanFail ? action.TargetPath : target, FailedOutsideTheFolders);
      return 0;
    }
    if (UpdateSession.StagedCount == MaxStagedFiles) return 0;
    HANDLE held = INVALID_HANDLE_VALUE;
    StagedFile* staged = &UpdateSession.Staged[UpdateSession.StagedCount];
    const char* name = action.TargetPath + action.NameOffset;
    int result;
    if (choice >= 0) {
      // Patched from the installed file held since its check, which the move then takes.
      held = UpdateSession.PatchSource[i];
      UpdateSession.PatchSource[i] = INVALID_HANDLE_VALUE;
      DeltaView view;
      FILETIME time;
      result = FindDeltaEntry(name, &view, &time) == DeltaFound
                   ? StagePatchedFile(view, uint32_t(choice), held, target, &time, NoteTemporary, staged)
                   : StageFailed;
    } else {
      if (!WaitWhileHeld(wizard, target, &held)) return 0;
      result = StagePackageFile(name, target, action.ActionKind == KindNewer, NoteTemporary, staged);
    }
    if (result != StageWritten && held != INVALID_HANDLE_VALUE) CloseHandle(held);
    if (result == StageFailed) return 0;
    if (result == StageKept) {
      UpdateSession.AfterCommit[i] = AfterClearReadOnly;
      continue;
    }
    UpdateSession.StagedHold[UpdateSession.StagedCount] = held;
    lstrcpyA(UpdateSession.StagedTarget[UpdateSession.StagedCount], target);
    ++UpdateSession.StagedCount;
  }
  return 1;
}

// Lets go of the staged file `k`'s target, once its move is done or given up.
void ReleaseStagedHold(int k) {
  if (UpdateSession.StagedHold[k] != INVALID_HANDLE_VALUE) CloseHandle(UpdateSession.StagedHold[k]);
  UpdateSession.StagedHold[k] = INVALID_HANDLE_VALUE;
}

// The commit: each staged file takes its target's place, in table order, the old file
// (where there is one) first moved aside beside it; the journal names both moves before
// they are made, and records the commit's end. 1 when every move was made.
int CommitStagedFiles() {
  for (int k = 0; k < UpdateSession.StagedCount; ++k) {
    StagedFile* staged = &UpdateSession.Staged[k];
    if (!TheWayStillHolds(k)) {
      NoteFailedFile(UpdateSession.StagedTarget[k], FailedOutsideTheFolders);
      return 0;
    }
    const char* target = UpdateSession.StagedTarget[k];
    const bool exists = GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND;
    // The old file's name beside it: the temporary's, ending in .old.
    char aside[PathBytes];
    lstrcpyA(aside, staged->Temporary);
    lstrcpyA(aside + lstrlenA(aside) - 4, ".old");
    const char* asideName = exists ? aside : nullptr;
    const int moved = NoteReplace(asideName, staged->Temporary, target) && CommitStagedFile(staged, target, asideName);
    ReleaseStagedHold(k);
    if (!moved) return 0;
  }
  return NoteCommitted();
}

// After the commit: a kept data file gets the run's time, a kept newer target loses its
// read-only attribute (where it has that one name). Then the journal is settled forward:
// the old files set aside go, and so does the journal (left for the next start when that
// cannot be done: the update itself is complete).
void FinishCommit(int overwriteOnly) {
  for (int i = 0; i < UpdateSession.UpdateActionCount; ++i) {
    if (UpdateSession.AfterCommit[i] == AfterNothing) continue;
    char target[ComposedBytes];
    if (PlanEntry(UpdateSession.UpdateAction[i], overwriteOnly, target) == PlanFail) continue;
    if (UpdateSession.AfterCommit[i] == AfterRenewTime) {
      RenewKeptFile(target);
    } else {
      const DWORD attributes = GetFileAttributesA(target);
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        ClearReadOnlyOfTheOneName(target);
      }
    }
  }
  SettleJournal();
  ReleaseHeldFolders();
  ReleasePatchSources();
  UpdateSession.StagedCount = 0;
}

// A run that stops before its commit is known to be complete: every staged file is
// dropped and the journal undoes what was done, so that the installation is as it was
// (what cannot be undone now is left, with the journal, to the next start). Where the
// journal on the disk holds the commit's end after all (its flush reported a failure),
// it goes forward instead, as the next start would: SettledForward.
SettleResult AbandonRun() {
  for (int k = 0; k < UpdateSession.StagedCount; ++k) {
    DropStagedFile(&UpdateSession.Staged[k], 1);
    ReleaseStagedHold(k);
  }
  UpdateSession.StagedCount = 0;
  ReleasePatchSources();
  const SettleResult settled = SettleJournal();
  ReleaseHeldFolders();
  return settled;
}

void ShowCopyFailure(HWND wizard, const char* relativePath);

// Ends a run that stopped before its commit was complete: everything is undone, the
// failure is told (a failed write, the copy line that failed, or nothing when the user
// gave up at the disc prompt) and the dialog ends. 0, unless the journal on the disk
// held the commit's end after all: then 1, and the run goes on as committed.
int StopRun(HWND wizard, int writeFailed, const char* copyLine) {
  SetShownControlText(wizard, ControlFileText, "");
  if (AbandonRun() == SettledForward) return 1;
  if (writeFailed) ShowWriteFailure();
  if (copyLine != nullptr) ShowCopyFailure(wizard, copyLine);
  EndDialog(wizard, -1);
  return 0;
}

void ShowCopyFailure(HWND wizard, const char* relativePath) {
  char message[ComposedBytes];
  wsprintfA(message, TextCopyFailed, relativePath);
  ShowMessageBox(wizard, message, UpdateSession.WindowTitle, MB_ICONERROR);
}

// Finds the CD-ROM drive that holds disc `disc`, asking the user until it is there.
// 1 with the drive in `discRoot`; 0 when the user gives up.
int FindDisc(HWND wizard, int32_t disc, char* discRoot) {
  for (;;) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      discRoot[0] = letter;
      discRoot[1] = ':';
      discRoot[2] = 0;
      if (GetDriveTypeA(discRoot) != DRIVE_CDROM) continue;
      char check[ComposedBytes];
      lstrcpyA(check, discRoot);
      if (AppendPath(check, sizeof check, UpdateSession.InstallSettings.DiskCheckFile[disc]) &&
          GetFileAttributesA(check) != INVALID_FILE_ATTRIBUTES) {
        return 1;
      }
    }
    char prompt[ComposedBytes];
    wsprintfA(prompt, TextInsertDisc, UpdateSession.InstallSettings.GameTitle, int(disc));
    if (ShowMessageBox(wizard, prompt, UpdateSession.WindowTitle, MB_OKCANCEL) != IDOK) {
      discRoot[0] = 0;
      return 0;
    }
  }
}

// Whether a name a folder's listing gives is "." or "..", the folder itself or its parent.
bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Stages the copy of the disc's file `source` for `target` (ComposedBytes, InstPath
// joined with the rest): the folders on the way that are missing are made (inside the
// installation only), the way is held, and the file staged beside its target. 1 when
// staged.
int StageCopiedFile(const char* source, char* target, int keepReadOnly) {
  if (UpdateSession.StagedCount == MaxStagedFiles || lstrlenA(target) >= PathBytes) return 0;
  const char* shown = PathBelow(target, UpdateSession.InstPath);
  SetShownControlText(UpdateSession.WizardWindow, ControlFileText, shown != nullptr ? shown : target);
  PumpWizardMessages();
  if (UpdateSession.CancelRequested) return 0;
  StagedFile* staged = &UpdateSession.Staged[UpdateSession.StagedCount];
  HANDLE held = INVALID_HANDLE_VALUE;
  if (!MakeFoldersOnTheWay(target, UpdateSession.InstPath) || HoldWayTo(target) != 1 ||
      !WaitWhileHeld(UpdateSession.WizardWindow, target, &held)) {
    return 0;
  }
  if (!StageFileCopy(source, target, keepReadOnly, NoteTemporary, staged)) {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return 0;
  }
  UpdateSession.StagedHold[UpdateSession.StagedCount] = held;
  lstrcpyA(UpdateSession.StagedTarget[UpdateSession.StagedCount], target);
  ++UpdateSession.StagedCount;
  return 1;
}

// Stages the copy of the disc's folder `source` into `target` (both ComposedBytes,
// changed and restored on the way): every file below it, and every folder (an empty one
// too, made where it is missing), merged into what `target` already holds. Files keep a
// read-only attribute from the disc. 1 when the whole tree is staged.
int StageCopiedFolder(char* source, char* target) {
  const int sourceLength = lstrlenA(source);
  const int targetLength = lstrlenA(target);
  // The folder itself: made where missing (the separator at the end makes the last name).
  if (targetLength + 2 > ComposedBytes || sourceLength + 3 > ComposedBytes) return 0;
  lstrcpyA(target + targetLength, "\\");
  const int made = MakeFoldersOnTheWay(target, UpdateSession.InstPath);
  target[targetLength] = 0;
  if (!made) return 0;
  lstrcpyA(source + sourceLength, "\\*");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(source, &found);
  const DWORD error = GetLastError();
  source[sourceLength] = 0;
  if (search == INVALID_HANDLE_VALUE) return error == ERROR_FILE_NOT_FOUND;  // an empty folder
  int staged = 1;
  do {
    PumpWizardMessages();
    if (UpdateSession.CancelRequested) break;
    const char* name = found.cFileName;
    if (IsDotName(name)) continue;
    staged = AppendPath(source, ComposedBytes, name) && AppendPath(target, ComposedBytes, name);
    if (staged) {
      staged = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? StageCopiedFolder(source, target)
                                                                    : StageCopiedFile(source, target, 1);
    }
    source[sourceLength] = 0;
    target[targetLength] = 0;
  } while (staged && FindNextFileA(search, &found));
  FindClose(search);
  return staged && !UpdateSession.CancelRequested;
}

// The bytes of the file or the tree of folders at `path` (ComposedBytes, changed and
// restored on the way), added to the run's total when the disc is in; what cannot be
// listed counts nothing (its copy fails).
void AddCopiedBytes(char* path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    UpdateSession.ProgressTotal += (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    return;
  }
  const int length = lstrlenA(path);
  if (length + 3 > ComposedBytes) return;
  lstrcpyA(path + length, "\\*");
  search = FindFirstFileA(path, &found);
  path[length] = 0;
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const char* name = found.cFileName;
    if (IsDotName(name)) continue;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      UpdateSession.ProgressTotal += (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    } else if (AppendPath(path, ComposedBytes, name)) {
      AddCopiedBytes(path);
      path[length] = 0;
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

enum CopyOutcome { CopiesStaged, CopyLineFailed, CopiesGivenUp };

// Stages every copy entry, in table order, after the update entries; the disc of each
// is searched for as ever. CopyLineFailed names the line in `failed`; CopiesGivenUp when
// the user cancelled the disc prompt.
CopyOutcome StageCopyEntries(HWND wizard, const char** failed) {
  char discRoot[PathBytes] = "";  // the drive of the latest disc found
  for (int i = 0; i < UpdateSession.DiscCopyActionCount; ++i) {
    PumpWizardMessages();
    if (UpdateSession.CancelRequested) return CopiesGivenUp;
    const DiscCopyActionRecord& action = UpdateSession.DiscCopyAction[i];
    *failed = action.RelativePath;
    // A disc number names one of ten check files; disc 0 means the drive found last.
    if (action.Disc < 0 || action.Disc >= DiskCheckFiles) return CopyLineFailed;
    if (action.Disc != 0 && !FindDisc(wizard, action.Disc, discRoot)) return CopiesGivenUp;
    // The path names the source below the disc's root and what arrives below InstPath:
    // one that leaves either is refused like a failed copy.
    char source[ComposedBytes];
    char target[ComposedBytes];
    lstrcpyA(source, discRoot);
    lstrcpyA(target, UpdateSession.InstPath);
    if (CheckTargetPathOnSystem(action.RelativePath, IsSystemLeadByte) != TargetPathInside || discRoot[0] == 0 ||
        !AppendPath(source, sizeof source, action.RelativePath)) {
      return CopyLineFailed;
    }
    SetInfoText(wizard, TextCopying, action.RelativePath);
    AddCopiedBytes(source);
    PumpWizardMessages();  // the text painted before the copy
    // A file arrives at InstPath joined with the line's path; a folder (and a source the
    // disc lacks, which then fails) under its own last name directly below InstPath.
    const DWORD attributes = GetFileAttributesA(source);
    int staged = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      staged = AppendPath(target, sizeof target, action.RelativePath) && StageCopiedFile(source, target, 0);
    } else if (attributes != INVALID_FILE_ATTRIBUTES) {
      const char* last = action.RelativePath;
      for (size_t at = 0; action.RelativePath[at] != 0;) {
        const size_t next = NextCharacter(action.RelativePath, at, IsSystemLeadByte);
        if (IsSeparator(action.RelativePath[at]) && action.RelativePath[next] != 0) last = action.RelativePath + next;
        at = next;
      }
      source[FolderEnd(source)] = 0;
      staged = AppendPath(target, sizeof target, last);
      if (staged) {
        target[FolderEnd(target)] = 0;
        staged = StageCopiedFolder(source, target);
      }
    }
    if (UpdateSession.CancelRequested) return CopiesGivenUp;
    if (!staged) return CopyLineFailed;
  }
  return CopiesStaged;
}

// The state of a run: Abort stays enabled while the run stages, so the player may still
// give up, with every file as it was; the bar starts empty.
void ShowRunState(HWND wizard) {
  SetInfoText(wizard, "%s", TextRunning);
  EnableControl(wizard, ControlBack, FALSE);
  EnableControl(wizard, ControlNext, FALSE);
  EnableControl(wizard, ControlAbort, TRUE);
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  UpdateSession.ProgressDone = 0;
  UpdateSession.ProgressShown = -1;
  UpdateSession.ProgressDrawnAt = GetTickCount() - ProgressDrawMs;  // the first look draws
  UpdateSession.CancelRequested = 0;
  UpdateSession.FailedFile[0] = 0;
  UpdateSession.FailedError = 0;
  UpdateSession.ProgressBar = GetDlgItem(wizard, ControlProgress);
}

}  // namespace

void RunUpdate(HWND wizard) {
  // What start-up read from the script it carried: the file itself is gone by now.
  const int overwriteOnly = UpdateSession.OverwriteOnly != 0;
  if (!CheckFreeSpace(wizard)) return;
  for (int i = 0; i < MaxUpdateEntries; ++i) {
    UpdateSession.PatchChoice[i] = ChooseWhole;
    UpdateSession.PatchSource[i] = INVALID_HANDLE_VALUE;
  }
  // A package with delta entries first reads the installed files they stand for, as the
  // run does its work (the same state, Abort allowed), before the space is counted.
  const bool patches = UpdateSession.UpdateActionCount > 0 && PackageHasDeltaEntries();
  if (patches) {
    ShowRunState(wizard);
    BeginExtractions();
    UpdateSession.AbortAllowed = 1;
    const int chosen = ChoosePatches(wizard, overwriteOnly);
    UpdateSession.AbortAllowed = 0;
    if (!chosen) {
      EndExtractions();
      StopRun(wizard, !UpdateSession.CancelRequested, nullptr);
      return;
    }
    SetShownControlText(wizard, ControlFileText, "");
  }
  if (!CheckStagedSpace(wizard, overwriteOnly)) {
    ReleasePatchSources();
    EndExtractions();
    if (patches) {
      UpdateSession.ProgressBar = nullptr;
      SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    }
    return;
  }
  if (!patches) ShowRunState(wizard);

  if (!UpdateSession.HasUpdateEntries && !UpdateSession.HasCopyEntries) {
    ShowUpdaterError(TextNoEntries);
    EndDialog(wizard, -1);
    return;
  }
  if (UpdateSession.UpdateActionCount == 0 && UpdateSession.DiscCopyActionCount == 0) {
    ShowUpdaterError(TextNothingApplies);
  } else {
    // All or nothing: the update entries, then the copy entries, are staged; only then
    // are they all committed. One decode window serves every entry and copy.
    UpdateSession.StagedCount = 0;
    BeginExtractions();
    UpdateSession.AbortAllowed = 1;
    int done = StageUpdateEntries(wizard, overwriteOnly);
    const char* copyLine = nullptr;
    CopyOutcome copies = CopiesStaged;
    if (done) {
      copies = StageCopyEntries(wizard, &copyLine);
      done = copies == CopiesStaged;
    }
    UpdateSession.AbortAllowed = 0;
    EndExtractions();
    // Abort is confirmed by the player: the run stops without another word.
    const bool cancelled = UpdateSession.CancelRequested != 0;
    if (!done) {
      const bool updates = copyLine == nullptr && !cancelled;
      const char* failedCopy = copies == CopyLineFailed && !cancelled ? copyLine : nullptr;
      if (!StopRun(wizard, updates, failedCopy)) return;
    } else {
      // The commit is short and cannot be given up half-way.
      EnableControl(wizard, ControlAbort, FALSE);
      SetShownControlText(wizard, ControlFileText, "");
      if (!CommitStagedFiles() && !StopRun(wizard, 1, nullptr)) return;
    }
    FinishCommit(overwriteOnly);
  }

  EnableControl(wizard, ControlAbort, FALSE);
  SetShownControlText(wizard, ControlFileText, "");
  UpdateSession.ProgressShown = 1000;  // the bar full: every byte is in place
  InvalidateRect(UpdateSession.ProgressBar, nullptr, FALSE);
  SetInfoText(wizard, "%s", TextCompleted);
  SetShownControlText(wizard, ControlNext, TextFinish);
  EnableControl(wizard, ControlNext, TRUE);
  SetFocus(GetDlgItem(wizard, ControlNext));
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}
