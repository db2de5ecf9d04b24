#include "app/update_journal.h"

#include "app/update_run.h"
#include "common/helpers.h"
#include "common/session.h"
#include "cp932_text/cp932_text.h"
#include "cp932_text/target_path.h"
#include "package/package.h"

namespace {

constexpr int RecordBytes = 4 * PathBytes + 8;  // a kind, three paths, tabs, CR LF
// The most a run's journal can hold: a header, a folder record for every held folder,
// and a T and an R record for each staged file (each a record of three paths at most).
constexpr uint32_t JournalMostBytes = uint32_t(MaxHeldFolders + 2 * MaxStagedFiles + 2) * RecordBytes;

// The journal's full path in `path` (PathBytes); 0 when it does not fit.
int JournalPathInto(char* path) {
  lstrcpyA(path, UpdateSession.InstPath);
  return AppendPath(path, PathBytes, JournalName);
}

int WriteRecord(const char* record) {
  const DWORD length = DWORD(lstrlenA(record));
  DWORD written = 0;
  return WriteFile(UpdateSession.Journal, record, length, &written, nullptr) && written == length &&
         FlushFileBuffers(UpdateSession.Journal);
}

// The journal, made new at its first record. CREATE_NEW: a journal that is there is
// another run's, held or left to be repaired, and never overwritten.
int OpenJournal() {
  if (UpdateSession.Journal != nullptr) return 1;
  if (!JournalPathInto(UpdateSession.JournalPath)) return 0;
  HANDLE file = CreateFileA(UpdateSession.JournalPath, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  UpdateSession.Journal = file;
  char header[64];
  wsprintfA(header, "%s\r\n", JournalHeader);
  if (WriteRecord(header)) return 1;
  // Nothing was changed yet: a journal that cannot be written goes at once.
  FILE_DISPOSITION_INFO discard = {TRUE};
  SetFileInformationByHandle(file, FileDispositionInfo, &discard, sizeof discard);
  CloseHandle(file);
  UpdateSession.Journal = nullptr;
  return 0;
}

int Note(const char* format, const char* a, const char* b, const char* c) {
  if (!OpenJournal()) return 0;
  if (lstrlenA(a) >= PathBytes || lstrlenA(b) >= PathBytes || lstrlenA(c) >= PathBytes) return 0;
  char record[RecordBytes];
  wsprintfA(record, format, a, b, c);
  return WriteRecord(record);
}

// One record read back: its kind and up to three fields, each a NUL-terminated string
// inside the journal's buffer.
struct Record {
  char kind;
  int fields;
  char* field[3];
};

// Splits one line (NUL-terminated, CR LF removed) into `record`; 0 when it is not a
// record of a known kind with its number of fields.
int ParseRecord(char* line, Record* record) {
  record->kind = line[0];
  record->fields = 0;
  if (line[0] == 0 || (line[1] != 0 && line[1] != '\t')) return 0;
  char* at = line + 1;
  while (*at == '\t') {
    if (record->fields == 3) return 0;
    *at++ = 0;
    record->field[record->fields++] = at;
    while (*at != 0 && *at != '\t') ++at;
  }
  switch (record->kind) {
    case 'F': return record->fields == 1;
    case 'T': return record->fields == 2;
    case 'R': return record->fields == 3;
    case 'E': return record->fields == 0;
    default: return 0;
  }
}

// Whether `path` lies below InstPath or DataPath by a way the target rules accept and
// with no link on it: the only paths the journal may make the updater touch.
int IsInstallationPath(const char* path) {
  const char* outer = nullptr;
  if (LiesBelow(path, UpdateSession.InstPath)) {
    outer = UpdateSession.InstPath;
  } else if (UpdateSession.DataPath[0] != 0 && LiesBelow(path, UpdateSession.DataPath)) {
    outer = UpdateSession.DataPath;
  } else {
    return 0;
  }
  if (lstrlenA(path) >= PathBytes) return 0;
  const char* below = PathBelow(path, outer);
  if (below == nullptr || CheckTargetPathOnSystem(below, IsSystemLeadByte) != TargetPathInside) return 0;
  char walked[PathBytes];
  lstrcpyA(walked, path);
  const char* anchor = IsWithin(outer, UpdateSession.InstPath) ? UpdateSession.InstPath : outer;
  return NoLinkBelow(walked, anchor);
}

// Byte for byte: the journal's names are a run's own, never compared as text.
int SameBytes(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

int IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Whether `file` is a run's own file beside `target`: in the same folder, named
// "~upd" + 8 hex digits + "_" + 4 hex digits + `suffix` (".tmp" or ".old").
int IsRunFileBeside(const char* file, const char* target, const char* suffix) {
  const uint32_t folder = FolderPartLength(target);
  if (folder == 0 || FolderPartLength(file) != folder) return 0;
  for (uint32_t i = 0; i < folder; ++i) {
    if (file[i] != target[i]) return 0;
  }
  const char* name = file + folder;
  if (uint32_t(lstrlenA(name)) != TemporaryNameBytes || name[0] != '~' || name[1] != 'u' || name[2] != 'p' ||
      name[3] != 'd' || name[12] != '_') {
    return 0;
  }
  for (int i = 4; i < 17; ++i) {
    if (i != 12 && !IsHexDigit(name[i])) return 0;
  }
  return SameBytes(name + 17, suffix);
}

int IsSoundRecord(const Record& r) {
  switch (r.kind) {
    case 'F': return IsInstallationPath(r.field[0]);
    case 'T': return IsInstallationPath(r.field[1]) && IsRunFileBeside(r.field[0], r.field[1], ".tmp");
    case 'R':
      return IsInstallationPath(r.field[2]) && IsRunFileBeside(r.field[1], r.field[2], ".tmp") &&
             (SameBytes(r.field[0], "-") || IsRunFileBeside(r.field[0], r.field[2], ".old"));
    default: return 1;
  }
}

int Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Undoes one R record, whatever part of it was done: the old file moved back over the
// target; without an old file, a target the temporary had become is deleted.
int UndoReplace(const Record& r) {
  const char* aside = r.field[0];
  const char* temporary = r.field[1];
  const char* target = r.field[2];
  if (!SameBytes(aside, "-")) {
    if (!Exists(aside)) {  // never moved aside
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return MoveFileExA(aside, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (Exists(temporary)) return 1;  // never moved: deleted with its T record
  return DeleteFileByHandle(target);
}

// The lines of the journal in `text` (`size` bytes), NUL-terminated in place, their
// starts in `lines`; the count of whole lines after the header, or -1 when the header is
// not there.
int SplitLines(char* text, uint32_t size, char** lines, int capacity) {
  int count = -1;
  uint32_t start = 0;
  for (uint32_t i = 0; i + 1 < size; ++i) {
    if (text[i] != '\r' || text[i + 1] != '\n') continue;
    text[i] = 0;
    if (count < 0) {
      if (!SameBytes(text + start, JournalHeader)) return -1;
      count = 0;
    } else if (count < capacity) {
      lines[count++] = text + start;
    } else {
      return -1;
    }
    start = i + 2;
    ++i;
  }
  if (count >= 0) return count;
  // No whole header: the run was stopped while writing it, before any change, so long
  // as what is there is the start of one.
  for (uint32_t i = 0; i < size; ++i) {
    if (JournalHeader[i] == 0) return i == size - 1 && text[i] == '\r' ? 0 : -1;
    if (text[i] != JournalHeader[i]) return -1;
  }
  return 0;
}

// Settles the journal held in UpdateSession.Journal (read from its start), then deletes
// it; the handle is closed either way.
SettleResult SettleHeldJournal() {
  HANDLE journal = UpdateSession.Journal;
  UpdateSession.Journal = nullptr;
  uint32_t size = 0;
  uint8_t* text = nullptr;
  // A run writes at most a few records of a few paths for each file it stages: a journal
  // larger than that is none of a run's making (and its tables are not made).
  DWORD high = 0;
  const DWORD length = GetFileSize(journal, &high);
  if (high == 0 && length <= JournalMostBytes && SetFilePointer(journal, 0, nullptr, FILE_BEGIN) == 0) {
    text = ReadOpenFile(journal, &size);
  }
  // A line holds at least a kind and its CR LF: room for every line there can be.
  char** lines = text != nullptr ? static_cast<char**>(GlobalAlloc(GMEM_FIXED, (size / 3 + 1) * sizeof(char*))) : nullptr;
  const int count = lines != nullptr ? SplitLines(reinterpret_cast<char*>(text), size, lines, int(size / 3 + 1)) : -1;
  Record* records = count > 0 ? static_cast<Record*>(GlobalAlloc(GMEM_FIXED, count * sizeof(Record))) : nullptr;
  int settled = count == 0 || (count > 0 && records != nullptr);
  int parsed = 0;
  bool committed = false;
  // Only whole lines count: what follows the last CR LF (a record cut by the kill, or
  // what the crash left after it) was never acted on. Every whole line must be a record
  // a run writes, naming only what a run may touch, or nothing at all is done.
  for (int i = 0; settled && i < count; ++i) {
    if (!ParseRecord(lines[i], &records[parsed]) || !IsSoundRecord(records[parsed])) settled = 0;
    if (records[parsed].kind == 'E') committed = true;
    ++parsed;
  }
  settled = settled && count >= 0;
  // Every folder on the way to what the records name is held before anything is done,
  // and looked at by its handle: a link planted on the way refuses the journal. A folder
  // that is not there holds nothing to settle.
  for (int i = 0; settled && i < parsed; ++i) {
    const Record& r = records[i];
    char* named = r.kind == 'F' ? r.field[0] : r.kind == 'T' ? r.field[1] : r.kind == 'R' ? r.field[2] : nullptr;
    if (named != nullptr && HoldWayTo(named) == 0) settled = 0;
  }
  if (settled && committed) {
    // Forward: every target holds its new file. The old ones set aside go.
    for (int i = 0; i < parsed; ++i) {
      const Record& r = records[i];
      if (r.kind == 'R' && !SameBytes(r.field[0], "-") && !DeleteFileByHandle(r.field[0])) settled = 0;
    }
  } else if (settled) {
    // Back: the moves undone last to first, then the temporaries and the new folders go.
    for (int i = parsed - 1; i >= 0; --i) {
      if (records[i].kind == 'R' && !UndoReplace(records[i])) settled = 0;
    }
  }
  if (settled) {
    for (int i = 0; i < parsed; ++i) {
      if (records[i].kind == 'T' && !DeleteFileByHandle(records[i].field[0])) settled = 0;
    }
  }
  if (settled && !committed) {
    // A folder that holds anything now (another program's file) stays.
    for (int i = parsed - 1; i >= 0; --i) {
      if (records[i].kind != 'F') continue;
      ReleaseHeldFolder(records[i].field[0]);
      RemoveDirectoryA(records[i].field[0]);
    }
  }
  if (records != nullptr) GlobalFree(records);
  if (lines != nullptr) GlobalFree(lines);
  if (text != nullptr) GlobalFree(text);
  if (settled) {
    FILE_DISPOSITION_INFO discard = {TRUE};
    settled = SetFileInformationByHandle(journal, FileDispositionInfo, &discard, sizeof discard);
  }
  CloseHandle(journal);
  if (!settled) return SettleFailed;
  return committed ? SettledForward : SettledBack;
}

}  // namespace

int NoteFolder(const char* folder) { return Note("F\t%s\r\n", folder, "", ""); }

int NoteTemporary(const char* temporary, const char* target) {
  return Note("T\t%s\t%s\r\n", temporary, target, "");
}

int NoteReplace(const char* aside, const char* temporary, const char* target) {
  return Note("R\t%s\t%s\t%s\r\n", aside != nullptr ? aside : "-", temporary, target);
}

int NoteCommitted() {
  // A run that changed nothing has no journal to end.
  return UpdateSession.Journal == nullptr || Note("E\r\n", "", "", "");
}

SettleResult SettleJournal() {
  if (UpdateSession.Journal == nullptr) return SettledBack;
  return SettleHeldJournal();
}

RepairResult RepairInstallation() {
  char path[PathBytes];
  if (!JournalPathInto(path)) return RepairNone;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? RepairNone : RepairFailed;
  }
  // A link or a folder in the journal's place is none of a run's making.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return RepairFailed;
  HANDLE journal = CreateFileA(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (journal == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? RepairHeld : RepairFailed;
  }
  UpdateSession.Journal = journal;
  lstrcpyA(UpdateSession.JournalPath, path);
  const SettleResult settled = SettleHeldJournal();
  ReleaseHeldFolders();
  return settled != SettleFailed ? RepairDone : RepairFailed;
}
