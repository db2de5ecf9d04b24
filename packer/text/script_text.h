// The update script as text. The updater reads its script in code page 932 on every
// system, so that is what the package holds. A publisher may write it in code page 932,
// or in UTF-8 (with or without a byte order mark, what editors on Linux write by
// default), or in UTF-16 with a byte order mark (LE or BE); qpk stores those converted.
//
// Which encoding a file is in:
// - A byte order mark says it (EF BB BF, FF FE, FE FF). None of them begins code page 932
//   text (0xEF 0xBB is no character there, 0xFE and 0xFF are no bytes of it), so a mark
//   is never a misreading. A UTF-32 mark is refused by name.
// - Without a mark, a file that is UTF-8 throughout and holds at least one multi-byte
//   sequence is UTF-8, even when its bytes also read as code page 932. Japanese code
//   page 932 text is almost never valid UTF-8: its lead bytes 0x81-0x9F (all kana and
//   most kanji) are UTF-8 continuation bytes, which cannot follow ASCII or a complete
//   sequence. UTF-8 Japanese, on the other hand, often reads as code page 932 by chance
//   (E3 81 82 E3 81 84, あい, reads as two kanji and a symbol), so "valid in both" says
//   nothing for code page 932. Only when its UTF-8 reading holds a character that code
//   page 932 cannot, which a script written for this updater does not, is a file valid in
//   both taken as code page 932 (half-width kana such as ﾃｽ, C3 BD, read as UTF-8 ý).
// - Any other file that is code page 932 text throughout (ASCII included) is kept byte
//   for byte: scripts written so far make the same packages.
// - A file that is neither, or holds a zero byte (no text file does; UTF-16 saved
//   without a mark does), is refused, naming its first bad line.
//
// A converted script keeps its lines, line ends and every character; the mark is
// dropped. A character is converted only to a form that reads back as itself
// (text_encoding.h), so the updater shows what the publisher wrote. Those that Windows
// maps one way only are refused with the character they would become: U+301C WAVE DASH
// (0x8160 reads back as U+FF5E FULLWIDTH TILDE, which code page 932 holds), U+2016
// (U+2225), U+2212 (U+FF0D), U+2014 (U+2015), U+00A2, U+00A3 and U+00AC (their
// fullwidth forms), and U+00A5 YEN SIGN and U+203E OVERLINE, whose forms 0x5C and 0x7E
// are the backslash and the tilde: a yen sign in a path would become a separator. The
// NEC and IBM duplicates of code page 932 (Ⅰ at 0x8754 and 0xFA4A, ≒ at 0x81E0 and
// 0x8790) are no loss this way: each character is stored in the one form Windows gives
// it, which reads back as itself. A code page 932 script keeps whichever it has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ScriptEncoding { Cp932, Utf8, Utf8WithMark, Utf16Le, Utf16Be };

// "code page 932", "UTF-8", "UTF-8 with a byte order mark", "UTF-16 LE", "UTF-16 BE".
const char* ScriptEncodingName(ScriptEncoding encoding);

struct ScriptText {
  ScriptEncoding encoding = ScriptEncoding::Cp932;
  bool alsoCp932 = false;      // UTF-8 without a mark whose bytes read as code page 932 too
  std::vector<uint8_t> cp932;  // the script as the package holds it
};

// The script file `file` as the package is to hold it. False, with the reason in
// `problem` ("line 3 (GameTitle): the character ..."), when it cannot be: an encoding qpk
// does not read, bytes that are text in no encoding it reads, or a character without a
// faithful code page 932 form.
bool ReadScriptText(const std::vector<uint8_t>& file, ScriptText* text, std::string* problem);

// The encoding a script that a package already holds is evidently in: Cp932 unless it
// has a byte order mark, or is UTF-8 with multi-byte sequences and no code page 932 text.
ScriptEncoding StoredScriptEncoding(const std::vector<uint8_t>& script);
