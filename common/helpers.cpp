#include "common/helpers.h"

#include "common/session.h"

int AppendPath(char* folder, uint32_t capacity, const char* name) {
  const uint32_t folderLength = uint32_t(lstrlenA(folder));
  const uint32_t nameLength = uint32_t(lstrlenA(name));

  // The last character of the folder, taken whole when it is a double-byte one.
  char last = 0;
  for (uint32_t i = 0; i < folderLength;) {
    if (IsDBCSLeadByte(BYTE(folder[i])) && i + 1 < folderLength) {
      last = 0;
      i += 2;
    } else {
      last = folder[i];
      i += 1;
    }
  }
  const uint32_t separator = (folderLength != 0 && last != '\\' && last != '/') ? 1 : 0;
  if (uint64_t(folderLength) + separator + nameLength + 2 > capacity) return 0;

  char* end = folder + folderLength;
  if (separator) *end++ = '\\';
  for (uint32_t i = 0; i < nameLength; ++i) *end++ = name[i];
  end[0] = 0;
  end[1] = 0;
  return 1;
}

void ShowUpdaterError(const char* text) {
  MessageBoxA(UpdateSession.WizardWindow, text, UpdateSession.WindowTitle, MB_OK | MB_ICONERROR);
}
