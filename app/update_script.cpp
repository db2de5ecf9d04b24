#include "app/update_script.h"

#include "cp932_text/cp932_text.h"
#include "common/session.h"
#include "platform/win32.h"
#include "settings/settings_access.h"

namespace {

constexpr int FieldCount = 3;

// Index of the package entry name in `target`: one past its last backslash, read by code
// page 932 so that a trail byte 0x5C is not taken for one.
int32_t EntryNameOffset(const char* target) { return LastCp932Separator(target, "\\") + 1; }

// One UpdateFile line: returns 1 and the record when it applies to `installMode`.
int ReadUpdateLine(const char* line, uint32_t installMode, UpdateActionRecord* record) {
  // Zeroed so that fields the line lacks read as empty strings below.
  char fields[FieldCount][PathBytes] = {};
  const char* cursor = line;
  for (int i = 0; i < FieldCount; ++i) {
    int cut = 0;
    if (!TakeListItem(fields[i], &cursor, &cut)) break;  // an empty field ends the cutting
    if (cut) return 0;
  }

  // With installMode 2, the line "2,d,data\a.bin" sets selector to 1, finds the kind in field 1
  // and the target in field 2; "data\a.bin" alone keeps selector 0 and is itself the target.
  int selector = 0;
  // Only a field of exactly one digit is a mode: "10" is taken as a target.
  if (fields[0][0] >= '0' && fields[0][0] <= '9' && fields[0][1] == 0) {
    if (uint32_t(fields[0][0] - '0') != installMode) return 0;
    selector = 1;
  }
  const char* target = fields[selector];
  int32_t kind = KindPlain;
  if (lstrcmpiA(fields[selector], "d") == 0) kind = KindData;
  if (lstrcmpiA(fields[selector], "u") == 0) kind = KindNewer;
  if (kind != KindPlain) target = fields[selector + 1];
  record->ActionKind = kind;
  lstrcpyA(record->TargetPath, target);
  record->NameOffset = EntryNameOffset(record->TargetPath);
  return 1;
}

// One CopyFile line, read by character positions.
int ReadCopyLine(const char* line, uint32_t installMode, DiscCopyActionRecord* record) {
  const char* rest = line;
  // Whatever single character stands before the comma is compared as the mode. "1,2:a.dat" with
  // installMode 1 leaves "2:a.dat", from which the next step takes disc 2 and the path "a.dat".
  // Testing line[0] first keeps an empty line from being read past its end.
  if (line[0] != 0 && line[1] == ',') {
    if (int32_t(uint8_t(line[0])) - '0' != int32_t(installMode)) return 0;
    rest = line + 2;
  }
  record->Disc = 0;
  if (rest[0] != 0 && rest[1] == ':') {
    record->Disc = int32_t(uint8_t(rest[0])) - '0';
    rest += 2;
  }
  lstrcpyA(record->RelativePath, rest);
  return 1;
}

// A number of section UPDATE; 0 when the key is absent.
int32_t ReadUpdateNumber(const char* path, const char* key) {
  char value[UpdateNumberBytes];
  if (!ReadIniKeyAs(MissingKey::Silent, "UPDATE", key, value, sizeof value, path)) return 0;
  return ParseSigned32(value);
}

}  // namespace

void ReadUpdateSection(const char* path, uint32_t installMode) {
  UpdateSession.RequiredDiskSpace = ReadUpdateNumber(path, "RequiredDiskSpace");
  UpdateSession.OverwriteOnly = ReadUpdateNumber(path, "OverwriteOnly");
  int hasUpdateEntries = 0, hasCopyEntries = 0;
  ReadUpdateEntries(path, installMode, &hasUpdateEntries, &hasCopyEntries);
  UpdateSession.HasUpdateEntries = hasUpdateEntries;
  UpdateSession.HasCopyEntries = hasCopyEntries;
}

void ReadUpdateEntries(const char* path, uint32_t installMode, int* hasUpdateEntries,
                       int* hasCopyEntries) {
  char key[32];
  UpdateSession.UpdateActionCount = 0;
  *hasUpdateEntries = 0;
  for (int n = 0; n < MaxUpdateEntries; ++n) {
    char line[UpdateLineBytes];
    wsprintfA(key, "UpdateFile%02i", n);
    if (!ReadIniKeyAs(MissingKey::Silent, "UPDATE", key, line, sizeof line, path)) break;
    *hasUpdateEntries = 1;
    // A line that does not apply returns 0 before the record is touched, so its slot is used
    // again: if 01 of the keys 00 to 02 is for another mode, 02 lands at index 1.
    if (ReadUpdateLine(line, installMode,
                       &UpdateSession.UpdateAction[UpdateSession.UpdateActionCount])) {
      ++UpdateSession.UpdateActionCount;
    }
  }

  UpdateSession.DiscCopyActionCount = 0;
  *hasCopyEntries = 0;
  for (int n = 0; n < MaxUpdateEntries; ++n) {
    char line[CopyLineBytes];
    wsprintfA(key, "CopyFile%02i", n);
    if (!ReadIniKeyAs(MissingKey::Silent, "UPDATE", key, line, sizeof line, path)) break;
    *hasCopyEntries = 1;
    if (ReadCopyLine(line, installMode,
                     &UpdateSession.DiscCopyAction[UpdateSession.DiscCopyActionCount])) {
      ++UpdateSession.DiscCopyActionCount;
    }
  }
}
