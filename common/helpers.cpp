#include "common/helpers.h"

#include "cp932_text/cp932_text.h"
#include "common/session.h"

int AppendPath(char* folder, uint32_t capacity, const char* name) {
  const uint32_t folderLength = uint32_t(lstrlenA(folder));
  const uint32_t nameLength = uint32_t(lstrlenA(name));

  // Every folder joined here is a name the system resolves (the installer's folders, the
  // temporary folder), so it ends in a separator when the system reads its last character
  // as one: the walk goes by the system's lead bytes, and the trail byte of a double-byte
  // character of the system's code page never counts. (Under code page 936 the folder
  // ending in B1 5C ends in a character, where code page 932 reads a backslash.)
  uint32_t lastCharacter = 0;
  for (uint32_t i = 0; folder[i] != 0; i = uint32_t(NextCharacter(folder, i, IsSystemLeadByte))) lastCharacter = i;
  const int endsInSeparator = folderLength != 0 && lastCharacter == folderLength - 1 &&
                              (folder[lastCharacter] == '\\' || folder[lastCharacter] == '/');
  const uint32_t separator = (folderLength != 0 && !endsInSeparator) ? 1 : 0;
  if (uint64_t(folderLength) + separator + nameLength + 2 > capacity) return 0;

  char* end = folder + folderLength;
  if (separator) *end++ = '\\';
  for (uint32_t i = 0; i < nameLength; ++i) *end++ = name[i];
  end[0] = 0;
  end[1] = 0;
  return 1;
}

int IsSystemLeadByte(uint8_t byte) { return IsDBCSLeadByte(byte) != FALSE; }

void WidenCp932(const char* text, WCHAR* wide, uint32_t capacity) {
  wide[0] = 0;
  if (capacity == 0) return;
  // Whole characters that leave room for the NUL: each byte gives at most one unit.
  uint32_t length = 0;
  for (uint32_t i = 0; text[i] != 0;) {
    const uint32_t next = uint32_t(NextCharacter(text, i, IsCp932LeadByte));
    if (next > capacity - 1) break;
    i = length = next;
  }
  if (length == 0) return;
  const int units = MultiByteToWideChar(932, 0, text, int(length), wide, int(capacity - 1));
  wide[units > 0 ? units : 0] = 0;
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  WCHAR wideText[ShownTextUnits];
  WCHAR wideCaption[ShownTextUnits];
  WidenCp932(text, wideText, ShownTextUnits);
  WidenCp932(caption, wideCaption, ShownTextUnits);
  return MessageBoxW(owner, wideText, wideCaption, type);
}

void SetShownWindowText(HWND window, const char* text) {
  WCHAR wide[ShownTextUnits];
  WidenCp932(text, wide, ShownTextUnits);
  SetWindowTextW(window, wide);
}

void SetShownControlText(HWND dialog, int id, const char* text) {
  WCHAR wide[ShownTextUnits];
  WidenCp932(text, wide, ShownTextUnits);
  SetDlgItemTextW(dialog, id, wide);
}

void NoteFailedFile(const char* path, DWORD error) {
  if (UpdateSession.FailedFile[0] != 0 || path[0] == 0) return;
  // A path too long for the record is not shown at all rather than cut.
  if (lstrlenA(path) >= PathBytes) return;
  lstrcpyA(UpdateSession.FailedFile, path);
  UpdateSession.FailedError = error;
}

void ShowUpdaterError(const char* text) {
  ShowMessageBox(UpdateSession.WizardWindow, text, UpdateSession.WindowTitle, MB_OK | MB_ICONERROR);
}
