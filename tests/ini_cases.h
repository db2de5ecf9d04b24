// The INI reading cases that the host's GetPrivateProfileStringA must answer as Windows
// does: the files, the questions and the answers. One table for both sides: the host
// tests ask the host emulation, tests/win/ini_probe.cpp asks the real function (under
// Wine), and the Wine test holds both to the same answers.
//
// Texts are code page 932 bytes. The double-byte characters are spelled as escapes,
// named in the comments; 表 (95 5C) and ソ (83 5C) end in '\', ポ (83 7C) in '|',
// ゾ (83 5D) in ']'.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace ini_cases {

struct File {
  std::string name;
  std::string content;
};

struct Case {
  std::string label;          // unique, no tab or line end
  std::string file;           // a File's name, or one that no File has
  std::string section;
  std::string key;
  const char* defaultValue;   // may be null
  uint32_t capacity;          // bytes of the result buffer
  std::string expected;       // the bytes returned; the count is their number
  // Where Wine departs from what Windows promises: Wine's answer as DescribeAnswer
  // shows it (the host keeps the promise). Null elsewhere.
  const char* wineAnswer = nullptr;
};

// CP932 characters used below.
#define INI_HYO "\x95\x5C"            // 表
#define INI_JI "\x8E\xA6"             // 示
#define INI_SO "\x83\x5C"             // ソ
#define INI_PO "\x83\x7C"             // ポ
#define INI_ZO "\x83\x5D"             // ゾ: its trail byte is ']'
#define INI_GEEMU "\x83\x51\x81\x5B\x83\x80"  // ゲーム
#define INI_A_KANA "\x83\x41"         // ア: its trail byte is 'A'
#define INI_DI_KANA "\x83\x61"        // ヂ: its trail byte is 'a'
#define INI_WIDE_ABC "\x82\x60\x82\x61\x82\x62"  // ＡＢＣ
#define INI_WIDE_abc "\x82\x81\x82\x82\x82\x83"  // ａｂｃ
#define INI_WIDE_SPACE "\x81\x40"     // the ideographic space

// The value of a line "KEY=VALUE" of `length` bytes where KEY has `keyLength` bytes:
// digits, except that around the line offsets where a reader that splits long lines
// into blocks would start a new line (1024, 4096, 32768 and 65536 bytes) the line reads
// "<blanks>Trap=caught", so that such a block would hold a key "Trap".
inline std::string LongValue(size_t keyLength, size_t length) {
  std::string line(keyLength + 1, '=');
  for (size_t i = 0; i < length; ++i) line += static_cast<char>('0' + i % 10);
  for (size_t block : {size_t{1024}, size_t{4096}, size_t{32768}, size_t{65536}}) {
    if (block + 31 > line.size()) continue;
    line.replace(block - 40, 60, std::string(60, ' '));
    line.replace(block + 20, 11, "Trap=caught");
  }
  return line.substr(keyLength + 1);
}

inline std::vector<File> Files() {
  return {
      {"basic.ini",
       "[SETUP]\r\n"
       "GameTitle=Example Game\r\n"
       "CompanyName = Example \r\n"
       "\tTabbed\t=\t value \t\r\n"
       "Spaced Key = inner  spaces kept \r\n"
       "Equals=a=b\r\n"
       "Comment=value ; after the value\r\n"
       ";Hidden=commented out\r\n"
       "  ;Indented=commented out after blanks\r\n"
       "#Hash=hash starts no comment\r\n"
       "No equals sign\r\n"
       "Bare\r\n"
       "Bare=after a bare line\r\n"
       "Empty=\r\n"
       "Blanks= \t \r\n"
       "Repeated=first\r\n"
       "REPEATED=second\r\n"
       "Trailing=blanks after\t \r\n"
       "Vertical=\vtab and feed\f\r\n"
       "Wide=" INI_WIDE_SPACE "wide blanks" INI_WIDE_SPACE "\r\n"
       "\vVertKey\f=around a key\r\n"
       "=no key\r\n"
       "BlankQuotes=\"  \"\r\n"
       "\r\n"
       "[setup]\r\n"
       "GameTitle=from the second section\r\n"
       "OnlySecond=only in the second section\r\n"
       "\r\n"
       "[Other]\r\n"
       "GameTitle=other section\r\n"},
      {"quotes.ini",
       "[Q]\n"
       "Double=\"quoted value\"\n"
       "Single='quoted value'\n"
       "Padded =  \" blanks inside \"  \n"
       "OpenOnly=\"open\n"
       "CloseOnly=close\"\n"
       "Mixed1=\"mixed'\n"
       "Mixed2='mixed\"\n"
       "Inner=a \"quoted\" word\n"
       "InnerEnds=\"a \"b\" c\"\n"
       "EmptyQuotes=\"\"\n"
       "LoneQuote=\"\n"
       "Doubled=\"\"x\"\"\n"
       "QuotedCut=\"0123456789\"\n"},
      {"sections.ini",
       "Before=before any section\r\n"
       "\r\n"
       "[ SETUP ]\r\n"
       "Padded=blanks around the name\r\n"
       "  [Indented]\r\n"
       "Key=indented section\r\n"
       "[Trailing] ; text after the bracket\r\n"
       "Key=text after the bracket\r\n"
       "[Unclosed\r\n"
       "Key=unclosed section\r\n"
       "AfterUnclosed=after an unclosed section\r\n"
       "[]\r\n"
       "Key=empty section name\r\n"
       "[Empty]\r\n"
       "[Bracket]s]\r\n"
       "Key=second bracket\r\n"
       "[Last]\r\n"
       "Key=last section\r\n"},
      {"lf.ini", "[A]\nKey=lf\nLast=no line end"},
      {"crlf-noeol.ini", "[A]\r\nKey=crlf\r\nLast=no line end"},
      {"cr.ini", "[A]\rKey=cr only\rNext=after cr\r"},
      {"empty.ini", ""},
      {"blank-lines.ini", "[E]\r\n\r\n  \r\n\t\r\n=after blank lines\r\n"},
      {"sjis.ini",
       "[SETUP]\r\n"
       "GameDir=" INI_HYO INI_JI "\\" INI_GEEMU "\r\n"
       "Path=C:\\" INI_GEEMU "\\" INI_HYO "\\\r\n"
       "Pipes=" INI_PO "|" INI_PO "\r\n"
       "Quoted=\"" INI_HYO "\"\r\n"
       "Cut=" INI_HYO INI_HYO INI_HYO "\r\n"
       INI_PO "=key ending in 7C\r\n"
       INI_HYO "=key ending in 5C\r\n"
       INI_A_KANA "=kana whose trail byte is A\r\n"
       INI_WIDE_ABC "=wide letters\r\n"
       "\r\n"
       "[" INI_HYO INI_JI "]\r\n"
       "Key=section ending in 5C\r\n"
       "[" INI_SO "]\r\n"
       "Key=section of one character ending in 5C\r\n"
       "[" INI_ZO "]\r\n"
       "Key=section ending in 5D\r\n"},
      {"long.ini",
       "[L]\n"
       "Long1100=" + LongValue(8, 1100) + "\n"
       "Long70000=" + LongValue(9, 70000) + "\n"
       "After=after the long lines\n"},
  };
}

inline std::vector<Case> Cases() {
  const std::string long1100 = LongValue(8, 1100);
  const std::string long70000 = LongValue(9, 70000);
  return {
      // Names compare without regard to ASCII case. The first section of a name is the
      // only one: a repeated section adds nothing. In it the first key of a name wins.
      {"exact names", "basic.ini", "SETUP", "GameTitle", "", 260, "Example Game"},
      {"section and key in other case", "basic.ini", "setup", "GAMETITLE", "", 260,
       "Example Game"},
      {"repeated key: the first", "basic.ini", "SETUP", "repeated", "", 260, "first"},
      {"key only in a repeated section", "basic.ini", "SETUP", "OnlySecond", "", 260, ""},
      {"another section", "basic.ini", "OTHER", "GameTitle", "", 260, "other section"},

      // Blanks (space, tab, vertical tab, form feed) around names and values are
      // trimmed, in the file and in the question; inner blanks stay.
      {"blanks around key and value", "basic.ini", "SETUP", "CompanyName", "", 260, "Example"},
      {"tabs around key and value", "basic.ini", "SETUP", "Tabbed", "", 260, "value"},
      {"blanks inside kept", "basic.ini", "SETUP", "Spaced Key", "", 260, "inner  spaces kept"},
      {"trailing blanks and tab", "basic.ini", "SETUP", "Trailing", "", 260, "blanks after"},
      {"vertical tab and form feed", "basic.ini", "SETUP", "Vertical", "", 260, "tab and feed"},
      {"vertical tab and form feed around a key", "basic.ini", "SETUP", "VertKey", "", 260,
       "around a key"},
      {"ideographic spaces are no blanks", "basic.ini", "SETUP", "Wide", "", 260,
       INI_WIDE_SPACE "wide blanks" INI_WIDE_SPACE},
      {"lookup key with blanks", "basic.ini", "SETUP", " CompanyName ", "", 260, "Example"},
      {"lookup key with tabs", "basic.ini", "SETUP", "\tCompanyName\t", "", 260, "Example"},
      {"lookup section with blanks", "basic.ini", " SETUP\t", "GameTitle", "", 260,
       "Example Game"},

      // The shape of a line. A value runs from the first '=' to the line end; ';' and '#'
      // mean nothing special, so a "comment" line is a key whose name starts with ';'.
      // A line without '=' is a key without a value: it answers the default and hides
      // a later line of the same key.
      {"second equals sign in the value", "basic.ini", "SETUP", "Equals", "", 260, "a=b"},
      {"semicolon after a value", "basic.ini", "SETUP", "Comment", "", 260,
       "value ; after the value"},
      {"comment line, its key", "basic.ini", "SETUP", "Hidden", "", 260, ""},
      {"comment line, asked with the semicolon", "basic.ini", "SETUP", ";Hidden", "", 260,
       "commented out"},
      {"comment line after blanks", "basic.ini", "SETUP", "Indented", "", 260, ""},
      {"hash line", "basic.ini", "SETUP", "#Hash", "", 260, "hash starts no comment"},
      {"line without equals sign", "basic.ini", "SETUP", "No equals sign", "", 260, ""},
      {"bare line, then the key", "basic.ini", "SETUP", "Bare", "", 260, ""},
      {"bare line, default", "basic.ini", "SETUP", "Bare", "fallback", 260, "fallback"},
      {"empty key name", "basic.ini", "SETUP", "", "", 260, "no key"},
      {"blank lines are no keys", "blank-lines.ini", "E", "", "", 260, "after blank lines"},
      {"empty value", "basic.ini", "SETUP", "Empty", "", 260, ""},
      {"blank value", "basic.ini", "SETUP", "Blanks", "", 260, ""},
      {"empty value, default", "basic.ini", "SETUP", "Empty", "fallback", 260, ""},

      // Quotes: one matching pair around the whole (trimmed) value is removed.
      {"double quotes", "quotes.ini", "Q", "Double", "", 260, "quoted value"},
      {"single quotes", "quotes.ini", "Q", "Single", "", 260, "quoted value"},
      {"blanks inside quotes", "quotes.ini", "Q", "Padded", "", 260, " blanks inside "},
      {"only blanks inside quotes", "basic.ini", "SETUP", "BlankQuotes", "", 260, "  "},
      {"opening quote only", "quotes.ini", "Q", "OpenOnly", "", 260, "\"open"},
      {"closing quote only", "quotes.ini", "Q", "CloseOnly", "", 260, "close\""},
      {"double then single", "quotes.ini", "Q", "Mixed1", "", 260, "\"mixed'"},
      {"single then double", "quotes.ini", "Q", "Mixed2", "", 260, "'mixed\""},
      {"quotes inside", "quotes.ini", "Q", "Inner", "", 260, "a \"quoted\" word"},
      {"quotes inside and around", "quotes.ini", "Q", "InnerEnds", "", 260, "a \"b\" c"},
      {"empty quotes", "quotes.ini", "Q", "EmptyQuotes", "", 260, ""},
      {"lone quote", "quotes.ini", "Q", "LoneQuote", "", 260, "\""},
      {"doubled quotes", "quotes.ini", "Q", "Doubled", "", 260, "\"x\""},
      {"quoted value cut", "quotes.ini", "Q", "QuotedCut", "", 5, "0123"},

      // Sections. Keys before the first section belong to a section named "". A
      // section line starts with '[' after blanks; its name runs to the last ']' of the
      // line and is trimmed. A line with no ']' is no section line.
      {"key before any section", "sections.ini", "", "Before", "", 260, "before any section"},
      {"key before any section, first section", "sections.ini", "SETUP", "Before", "", 260, ""},
      {"empty section name: the first one", "sections.ini", "", "Key", "", 260, ""},
      {"blanks around the section name", "sections.ini", "SETUP", "Padded", "", 260,
       "blanks around the name"},
      {"section name asked with its blanks", "sections.ini", " SETUP ", "Padded", "", 260,
       "blanks around the name"},
      {"indented section", "sections.ini", "Indented", "Key", "", 260, "indented section"},
      {"text after the bracket", "sections.ini", "Trailing", "Key", "", 260,
       "text after the bracket"},
      {"unclosed section", "sections.ini", "Unclosed", "Key", "", 260, ""},
      {"key after an unclosed section", "sections.ini", "Trailing", "AfterUnclosed", "", 260,
       "after an unclosed section"},
      {"empty section", "sections.ini", "Empty", "Key", "", 260, ""},
      {"two closing brackets", "sections.ini", "Bracket", "Key", "", 260, ""},
      {"two closing brackets, to the last", "sections.ini", "Bracket]s", "Key", "", 260,
       "second bracket"},
      {"section after an empty one", "sections.ini", "Last", "Key", "", 260, "last section"},

      // Line ends: CR LF, LF or CR alone; the last line may have none.
      {"lf", "lf.ini", "A", "Key", "", 260, "lf"},
      {"lf, last line without line end", "lf.ini", "A", "Last", "", 260, "no line end"},
      {"crlf", "crlf-noeol.ini", "A", "Key", "", 260, "crlf"},
      {"crlf, last line without line end", "crlf-noeol.ini", "A", "Last", "", 260,
       "no line end"},
      {"cr only, first key", "cr.ini", "A", "Key", "", 260, "cr only"},
      {"cr only, second key", "cr.ini", "A", "Next", "", 260, "after cr"},

      // Capacity: the value is cut to capacity - 1 bytes and terminated; the count is
      // that of the bytes written before the NUL. Capacity 0 writes nothing.
      {"capacity 0", "basic.ini", "SETUP", "GameTitle", "", 0, ""},
      {"capacity 1", "basic.ini", "SETUP", "GameTitle", "", 1, ""},
      {"capacity 2", "basic.ini", "SETUP", "GameTitle", "", 2, "E"},
      {"capacity 12 (one short)", "basic.ini", "SETUP", "GameTitle", "", 12, "Example Gam"},
      {"capacity 13 (exact)", "basic.ini", "SETUP", "GameTitle", "", 13, "Example Game"},
      {"capacity 20", "basic.ini", "SETUP", "Spaced Key", "", 20, "inner  spaces kept"},
      {"capacity 20, longer value", "long.ini", "L", "Long1100", "", 20, long1100.substr(0, 19)},
      {"capacity 260, long value", "long.ini", "L", "Long1100", "", 260, long1100.substr(0, 259)},

      // Absent things answer the default: trailing spaces removed (not tabs), then one
      // matching pair of quotes around it; then cut like a value. A null default is "".
      {"missing file", "absent.ini", "SETUP", "GameTitle", "", 260, ""},
      {"empty file", "empty.ini", "SETUP", "GameTitle", "", 260, ""},
      {"missing section", "basic.ini", "NoSuchSection", "GameTitle", "", 260, ""},
      {"missing key", "basic.ini", "SETUP", "NoSuchKey", "", 260, ""},
      {"missing key, default", "basic.ini", "SETUP", "NoSuchKey", "fallback", 260, "fallback"},
      {"missing file, default", "absent.ini", "SETUP", "GameTitle", "fallback", 260, "fallback"},
      {"missing key, null default", "basic.ini", "SETUP", "NoSuchKey", nullptr, 260, ""},
      {"default cut", "basic.ini", "SETUP", "NoSuchKey", "fallback", 4, "fal"},
      {"default cut after a blank", "basic.ini", "SETUP", "NoSuchKey", "fall back", 6, "fall "},
      {"default with trailing blanks", "basic.ini", "SETUP", "NoSuchKey", "fall back  ", 260,
       "fall back"},
      {"default with a trailing tab", "basic.ini", "SETUP", "NoSuchKey", "fallback\t", 260,
       "fallback\t"},
      {"default with leading blanks", "basic.ini", "SETUP", "NoSuchKey", " \tfallback", 260,
       " \tfallback"},
      {"default of blanks", "basic.ini", "SETUP", "NoSuchKey", "   ", 260, "",
       // Wine keeps the first blank; Windows promises to strip trailing blanks.
       R"(1 " ")"},
      {"default of one character", "basic.ini", "SETUP", "NoSuchKey", "x", 260, "x"},
      {"default with quotes", "basic.ini", "SETUP", "NoSuchKey", "\"fallback\"", 260,
       "fallback"},
      {"default with single quotes", "basic.ini", "SETUP", "NoSuchKey", "'fallback'", 260,
       "fallback"},
      {"default with an opening quote", "basic.ini", "SETUP", "NoSuchKey", "\"fallback", 260,
       "\"fallback"},
      {"default with a blank after quotes", "basic.ini", "SETUP", "NoSuchKey", "\"fall\" ", 260,
       "fall"},
      {"default with blanks around quotes", "basic.ini", "SETUP", "NoSuchKey", " \"fall\" ", 260,
       " \"fall\""},
      {"default of empty quotes", "basic.ini", "SETUP", "NoSuchKey", "\"\"", 260, ""},
      {"default of one quote", "basic.ini", "SETUP", "NoSuchKey", "'", 260, "'"},

      // Code page 932: values and names are bytes; a trail byte is never a separator,
      // a bracket or a letter to fold.
      {"trail byte 5C in a value", "sjis.ini", "SETUP", "GameDir", "", 260,
       INI_HYO INI_JI "\\" INI_GEEMU},
      {"path ending in a backslash", "sjis.ini", "SETUP", "Path", "", 260,
       "C:\\" INI_GEEMU "\\" INI_HYO "\\"},
      {"trail byte 7C and a bar", "sjis.ini", "SETUP", "Pipes", "", 260, INI_PO "|" INI_PO},
      {"quoted double-byte value", "sjis.ini", "SETUP", "Quoted", "", 260, INI_HYO},
      {"cut after a double-byte character", "sjis.ini", "SETUP", "Cut", "", 5, INI_HYO INI_HYO},
      {"cut inside a double-byte character", "sjis.ini", "SETUP", "Cut", "", 4,
       INI_HYO "\x95",
       // Wine counts the cut character's lead byte but leaves that byte of the buffer
       // unwritten (A5 is the buffer's fill); Windows promises the value cut to
       // capacity - 1 characters, which for the A function are bytes.
       R"(3 "\x95\x5C\xA5")"},
      {"key ending in 7C", "sjis.ini", "SETUP", INI_PO, "", 260, "key ending in 7C"},
      {"key ending in 5C", "sjis.ini", "SETUP", INI_HYO, "", 260, "key ending in 5C"},
      {"trail byte not folded", "sjis.ini", "SETUP", INI_DI_KANA, "", 260, ""},
      {"trail byte itself", "sjis.ini", "SETUP", INI_A_KANA, "", 260,
       "kana whose trail byte is A"},
      {"wide letters not folded", "sjis.ini", "SETUP", INI_WIDE_abc, "", 260, ""},
      {"wide letters themselves", "sjis.ini", "SETUP", INI_WIDE_ABC, "", 260, "wide letters"},
      {"section ending in 5C", "sjis.ini", INI_HYO INI_JI, "Key", "", 260,
       "section ending in 5C"},
      {"one-character section ending in 5C", "sjis.ini", INI_SO, "Key", "", 260,
       "section of one character ending in 5C"},
      {"section ending in 5D", "sjis.ini", INI_ZO, "Key", "", 260, "section ending in 5D"},

      // Long lines are whole lines, however long.
      {"line over 1024 bytes", "long.ini", "L", "Long1100", "", 2000, long1100},
      {"line over 65535 bytes", "long.ini", "L", "Long70000", "", 80000, long70000},
      {"no key inside a long line", "long.ini", "L", "Trap", "", 260, ""},
      {"key after long lines", "long.ini", "L", "After", "", 260, "after the long lines"},
  };
}

// How an answer is shown and compared: the count, the bytes before the count (printable
// ASCII as is, others as \xNN), and any fault of the buffer: no NUL at the count, or a
// byte changed at or past the capacity.
inline std::string DescribeAnswer(uint32_t count, const std::string& buffer, uint32_t capacity,
                                  bool guardIntact) {
  std::string text = std::to_string(count) + " \"";
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < count && i < buffer.size(); ++i) {
    const auto b = static_cast<unsigned char>(buffer[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      text += static_cast<char>(b);
    } else {
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
  }
  text += '"';
  if (count >= capacity || count >= buffer.size() || buffer[count] != '\0') text += " unterminated";
  if (!guardIntact) text += " overrun";
  return text;
}

inline std::string DescribeExpected(const Case& c) {
  const auto count = static_cast<uint32_t>(c.expected.size());
  return DescribeAnswer(count, c.expected + '\0', c.capacity, true);
}

// Asks GetPrivateProfileStringA the case's question about its file in `folder` (a
// Windows path), in a buffer with guard bytes past the capacity, and describes the answer.
inline std::string Ask(const Case& c, const std::string& folder) {
  constexpr uint32_t kGuardBytes = 16;
  constexpr char kUntouched = '\xA5';
  const std::string path = folder + "\\" + c.file;
  std::string buffer(c.capacity + kGuardBytes, kUntouched);
  const DWORD count = GetPrivateProfileStringA(c.section.c_str(), c.key.c_str(), c.defaultValue,
                                               buffer.data(), c.capacity, path.c_str());
  const bool guardIntact = buffer.find_first_not_of(kUntouched, c.capacity) == std::string::npos;
  return DescribeAnswer(count, buffer.substr(0, c.capacity), c.capacity, guardIntact);
}

}  // namespace ini_cases
