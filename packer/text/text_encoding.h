// Text as qpk meets it: UTF-8 (names and scripts on Linux, every message) read one
// character at a time, by the one UTF-8 decoder of qpk (Utf8SequenceLength), also for the
// UTF-16 texts of the version information; and the faithful code page 932 form of a
// character, for the names and the update script that the updater reads in code page 932.
//
// Faithful means that the updater, reading the code page 932 bytes back, gets the same
// character. Converting alone does not promise that: Windows (and the C library's table
// after it) maps some characters to code page 932 one way only, such as U+301C WAVE DASH
// to 0x8160, which reads back as U+FF5E FULLWIDTH TILDE, and U+00A5 YEN SIGN to 0x5C,
// which is the backslash. Those are refused, with the character they would become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the UTF-8 sequence at `text[at]`, with its code point, or 0 when none
// starts there (a stray continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view text, size_t at, uint32_t* codePoint);

// Whether `text` is UTF-8 throughout.
bool IsUtf8(std::string_view text);
// Where UTF-8 first breaks in `text`: its size when the whole is UTF-8.
size_t FirstNonUtf8(std::string_view text);

// The UTF-8 of one code point (no surrogate, at most U+10FFFF).
std::string Utf8Of(uint32_t codePoint);

// UTF-8 text as UTF-16; false for text that is not well-formed UTF-8 (as
// Utf8SequenceLength reads it).
bool Utf16FromUtf8(std::string_view utf8, std::u16string* utf16);

// "U+301C".
std::string CodePointLabel(uint32_t codePoint);

struct Cp932Form {
  enum class Kind {
    Faithful,  // `cp932` holds the character and reads back as it
    None,      // code page 932 has no form for it
    Other,     // its form reads back as another character, `back` (UTF-8)
  } kind = Kind::None;
  std::string cp932;
  std::string back;
};

// The code page 932 form of one UTF-8 character (one sequence).
Cp932Form Cp932FormOf(std::string_view utf8Character);
