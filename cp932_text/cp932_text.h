// Our own text is code page 932 on every system: the package's entry names, the update
// script, SETUP.INI and the updater's messages. The rules here read it so, whatever the
// system's code page, for the updater and for qpk alike; never ask the system
// (IsDBCSLeadByte, CharNextA) about such text, since it answers for its own code page.
//
// They also hold the lead bytes of the other code pages a system may have here (936, and
// the single-byte ones such as 1252), so that a name the system resolves is split where
// that system splits it, by the same walk: the portable IsDBCSLeadByte and
// MultiByteToWideChar answer by these rules, and qpk's check reads a path as such a system
// does.
#pragma once

#include <cstddef>
#include <cstdint>

// How a code page splits text into characters: nonzero when `byte` begins a double-byte
// character.
typedef int (*LeadByteRule)(uint8_t byte);

// Lead byte of a code page 932 double-byte character (0x81-0x9F, 0xE0-0xFC).
inline int IsCp932LeadByte(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Lead byte of a code page 936 (Simplified Chinese) double-byte character (0x81-0xFE).
inline int IsCp936LeadByte(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

// A single-byte code page has no lead bytes.
inline int IsNoLeadByte(uint8_t) { return 0; }

// The lead-byte rule of `codePage`: IsCp932LeadByte for 932, IsCp936LeadByte for 936,
// and IsNoLeadByte for every other code page, which is taken as single-byte (1252 and the
// like). Never null.
constexpr LeadByteRule LeadByteRuleOf(uint32_t codePage) {
  return codePage == 932 ? IsCp932LeadByte : codePage == 936 ? IsCp936LeadByte : IsNoLeadByte;
}

// A text walked by characters ends at its NUL, unless the walk gives its length; then the
// text is exactly that many bytes, a zero byte among them an ordinary one.
constexpr size_t TextEndsAtNul = SIZE_MAX;

// Where the character after the one at `at` of `text` begins, read by `isLeadByte`: two
// bytes on for a lead byte followed by a byte of the text, one byte on otherwise. A lead
// byte that ends the text (its NUL, or the end of `length` bytes, follows it) stands
// alone, as a character of one byte. `at` must lie inside the text (before its NUL, or
// below `length`).
inline size_t NextCharacter(const char* text, size_t at, LeadByteRule isLeadByte,
                            size_t length = TextEndsAtNul) {
  const bool followed = length == TextEndsAtNul ? text[at + 1] != 0 : at + 1 < length;
  return isLeadByte(uint8_t(text[at])) && followed ? at + 2 : at + 1;
}

// Index of the last byte of `text` that is one of `separators` (a NUL-terminated set of
// single-byte characters) and not the second byte of a double-byte character, or -1 when
// there is none. A lead byte at the very end stands alone.
inline int32_t LastCp932Separator(const char* text, const char* separators) {
  int32_t last = -1;
  for (size_t i = 0; text[i] != 0; i = NextCharacter(text, i, IsCp932LeadByte)) {
    for (const char* s = separators; *s != 0; ++s) {
      if (text[i] == *s) last = int32_t(i);
    }
  }
  return last;
}
