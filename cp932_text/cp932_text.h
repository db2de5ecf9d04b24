// Our own text is code page 932 on every system: the package's entry names, the update
// script, SETUP.INI and the updater's messages. These two rules read it so, whatever the
// system's code page, for the updater and for qpk alike; never ask the system
// (IsDBCSLeadByte, CharNextA) about such text, since it answers for its own code page.
#pragma once

#include <cstdint>

// Lead byte of a code page 932 double-byte character (0x81-0x9F, 0xE0-0xFC).
inline int IsCp932LeadByte(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Index of the last byte of `text` that is one of `separators` (a NUL-terminated set of
// single-byte characters) and not the second byte of a double-byte character, or -1 when
// there is none. A lead byte at the very end stands alone.
inline int32_t LastCp932Separator(const char* text, const char* separators) {
  int32_t last = -1;
  for (int32_t i = 0; text[i] != 0; ++i) {
    if (IsCp932LeadByte(uint8_t(text[i])) && text[i + 1] != 0) {
      ++i;
      continue;
    }
    for (const char* s = separators; *s != 0; ++s) {
      if (text[i] == *s) last = i;
    }
  }
  return last;
}
