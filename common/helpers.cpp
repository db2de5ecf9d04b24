#include "common/helpers.h"

#include "common/cp932_text.h"
#include "common/session.h"

int AppendPath(char* folder, uint32_t capacity, const char* name) {
  const uint32_t folderLength = uint32_t(lstrlenA(folder));
  const uint32_t nameLength = uint32_t(lstrlenA(name));

  // The folder ends in a separator when its last separator is its last byte, read by code
  // page 932 so that the trail byte of a double-byte character never counts.
  const int32_t last = LastCp932Separator(folder, "\\/");
  const uint32_t separator = (folderLength != 0 && last != int32_t(folderLength) - 1) ? 1 : 0;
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
