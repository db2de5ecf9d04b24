// The update script read as text: which encoding a file is taken for (the ambiguous cases
// among them), the code page 932 bytes the package then holds, and each refusal with its
// line and character. Expected bytes come from the C library's converters, independent of
// the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/text/script_text.h"
#include "tests/test_support.h"

namespace {

const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kLeMark = "\xFF\xFE";
const std::string kBeMark = "\xFE\xFF";

// A script with Japanese in a value, a 0x5C trail byte (表), a half-width kana, an NEC
// special character and a line end of each kind.
const std::string kScript =
    "[SETUP]\r\nCompanyName=Example\r\nGameTitle=星の物語 ①\r\nGameClass=Star\nGameDir=表ｶﾅ\r"
    "UpdaterVersion=1.01\r\n[UPDATE]\r\nUpdateFile00=data\\音楽.dat\r\n";

struct Read {
  bool ok;
  ScriptText text;
  std::string problem;
};

Read ReadText(const std::string& file) {
  Read r;
  r.ok = ReadScriptText(BytesOf(file), &r.text, &r.problem);
  return r;
}

TEST(ScriptText, EachEncodingGivesTheCodePage932Script) {
  const std::string cp932 = Sjis(kScript);
  struct Case {
    const char* label;
    std::string file;
    ScriptEncoding encoding;
    bool alsoCp932;
  } cases[] = {
      {"code page 932, kept byte for byte", cp932, ScriptEncoding::Cp932, false},
      {"UTF-8", kScript, ScriptEncoding::Utf8, false},
      {"UTF-8 with a byte order mark", kUtf8Mark + kScript, ScriptEncoding::Utf8WithMark, false},
      {"UTF-16 LE", kLeMark + InEncoding(kScript, "UTF-16LE"), ScriptEncoding::Utf16Le, false},
      {"UTF-16 BE", kBeMark + InEncoding(kScript, "UTF-16BE"), ScriptEncoding::Utf16Be, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Read r = ReadText(c.file);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.text.encoding, c.encoding);
    EXPECT_EQ(r.text.alsoCp932, c.alsoCp932);
    EXPECT_EQ(TextOf(r.text.cp932), cp932);
  }
}

// Files whose bytes read in both encodings, or in neither, and what each is taken for.
TEST(ScriptText, TheAmbiguousCases) {
  const std::string title = "[SETUP]\r\nGameTitle=";
  struct Case {
    const char* label;
    std::string file;
    ScriptEncoding encoding;
    bool alsoCp932;
    std::string stored;  // the package's bytes
  } cases[] = {
      {"ASCII is the same in both: kept", title + "Star\\Saga~\r\n", ScriptEncoding::Cp932, false,
       title + "Star\\Saga~\r\n"},
      // あい in UTF-8 (E3 81 82 E3 81 84) reads as code page 932 too, as 縺ゅ＞: UTF-8 it is.
      {"UTF-8 Japanese that reads as code page 932 by chance", title + "あい\r\n", ScriptEncoding::Utf8,
       true, Sjis(title + "あい\r\n")},
      // ﾃｽ in code page 932 (C3 BD) reads as UTF-8 too, as ý, which code page 932 cannot
      // hold: code page 932 it is.
      {"code page 932 kana that read as UTF-8 by chance", Sjis(title + "ﾃｽ\r\n"), ScriptEncoding::Cp932,
       false, Sjis(title + "ﾃｽ\r\n")},
      {"code page 932 Japanese, which is never UTF-8", Sjis(title + "アップデート\r\n"),
       ScriptEncoding::Cp932, false, Sjis(title + "アップデート\r\n")},
      // Both forms of an NEC/IBM duplicate stay as written in a code page 932 script.
      {"code page 932 duplicates kept as written", title + "\x87\x54\xFA\x4A\r\n", ScriptEncoding::Cp932,
       false, title + "\x87\x54\xFA\x4A\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Read r = ReadText(c.file);
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.text.encoding, c.encoding);
    EXPECT_EQ(r.text.alsoCp932, c.alsoCp932);
    EXPECT_EQ(TextOf(r.text.cp932), c.stored);
  }
}

TEST(ScriptText, RefusalsNameTheLineAndWhatIsWrong) {
  const std::string head = "[SETUP]\r\nCompanyName=Example\r\n";
  const std::string faithless = "has no form of its own in code page 932, in which the updater reads its script";
  struct Case {
    const char* label;
    std::string file;
    std::string problem;
  } cases[] = {
      {"a wave dash, which comes back as a fullwidth tilde", head + "GameTitle=星〜\r\n",
       "line 3 (GameTitle): the character \"〜\" (U+301C) " + faithless +
           ": it would come back as \"～\" (U+FF5E)"},
      {"a double vertical line, which comes back as a parallel sign", kUtf8Mark + head + "\nGameTitle=‖\r\n",
       "line 4 (GameTitle): the character \"‖\" (U+2016) " + faithless + ": it would come back as \"∥\" (U+2225)"},
      {"a character code page 932 lacks", InEncoding(head, "UTF-16LE").insert(0, kLeMark) +
                                              InEncoding("GameTitle=é\r\n", "UTF-16LE"),
       "line 3 (GameTitle): the character \"é\" (U+00E9) has no form in code page 932, in which the "
       "updater reads its script"},
      {"outside the BMP", kBeMark + InEncoding(head + "GameDir=x\r\nGameTitle=😀", "UTF-16BE"),
       "line 4 (GameTitle): the character \"😀\" (U+1F600) has no form in code page 932, in which the "
       "updater reads its script"},
      {"a UTF-16 surrogate alone", kLeMark + InEncoding(head, "UTF-16LE") + std::string("G\0=\0\x3D\xD8!\0", 8),
       "line 3 (G): a UTF-16 surrogate U+D83D without its other half: the file is damaged"},
      {"UTF-16 cut in half a character", kLeMark + InEncoding(head + "A=b", "UTF-16LE") + "c",
       "line 3 (A): the file ends in half a UTF-16 character (it has an odd number of bytes): it is cut short"},
      {"a UTF-8 mark before bytes that are no UTF-8", kUtf8Mark + head + "GameTitle=" + Sjis("星"),
       "line 3 (GameTitle): the bytes \\x90\\xAF are no UTF-8, although the file begins with a UTF-8 "
       "byte order mark"},
      {"a UTF-32 mark", std::string("\xFF\xFE\0\0[\0\0\0", 8),
       "the file begins with a UTF-32 byte order mark; qpk reads update scripts in UTF-8, UTF-16 and "
       "code page 932: save it as UTF-8"},
      {"UTF-16 without its mark", InEncoding(head, "UTF-16LE"),
       "line 1: holds a zero byte, which no text in UTF-8 or code page 932 has (UTF-16 saved without a "
       "byte order mark?); save it as UTF-8 or code page 932"},
      {"a zero byte after a key that is no UTF-8 (code page 932 ﾃﾃ)", head + std::string("\xC3\xC3=\0", 4),
       "line 3 (ﾃﾃ): holds a zero byte, which no text in UTF-8 or code page 932 has (UTF-16 saved "
       "without a byte order mark?); save it as UTF-8 or code page 932"},
      {"a zero character in UTF-8 with a mark", kUtf8Mark + head + std::string("A=\0", 3),
       "line 3 (A): holds the character U+0000, which has no place in an update script"},
      // Line 3 reads as code page 932 but not as UTF-8; line 4's 0xFD is neither.
      {"neither UTF-8 nor code page 932", head + Sjis("GameTitle=星\r\n") + "GameDir=\xFD\r\n",
       "the file is neither UTF-8 nor code page 932 text: line 3 (GameTitle) is no UTF-8 (at the bytes "
       "\\x90\\xAF), line 4 (GameDir) no code page 932 (at \\xFD); save it as one of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Read r = ReadText(c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.problem, c.problem);
  }
}

// Windows reads the single byte 0x80 as U+0080 and writes U+0080 so, where the C
// library's table has neither; a trail byte 0x80 (÷ is 81 80) is part of its character.
TEST(ScriptText, TheByte0x80AsWindowsReadsIt) {
  const Read utf8 = ReadText("A=÷\u0080\r\n");
  ASSERT_TRUE(utf8.ok) << utf8.problem;
  EXPECT_EQ(TextOf(utf8.text.cp932), "A=\x81\x80\x80\r\n");
  const Read cp932 = ReadText("A=\x81\x80\x80\r\n");
  ASSERT_TRUE(cp932.ok) << cp932.problem;
  EXPECT_EQ(cp932.text.encoding, ScriptEncoding::Cp932);
}

// In a script a package holds already, only evident text of another encoding counts.
TEST(ScriptText, TheEncodingOfAStoredScript) {
  struct Case {
    std::string script;
    ScriptEncoding found;
  } cases[] = {
      {Sjis(kScript), ScriptEncoding::Cp932},
      {kScript, ScriptEncoding::Utf8},
      {kUtf8Mark + "[SETUP]\r\n", ScriptEncoding::Utf8WithMark},
      {kLeMark + InEncoding("[SETUP]", "UTF-16LE"), ScriptEncoding::Utf16Le},
      {kBeMark + InEncoding("[SETUP]", "UTF-16BE"), ScriptEncoding::Utf16Be},
      {"GameTitle=あい", ScriptEncoding::Cp932},  // valid in both: as the updater reads it
      {"A=\x80\xFF", ScriptEncoding::Cp932},       // in neither: nothing evident
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(StoredScriptEncoding(BytesOf(c.script)), c.found);
  }
}

}  // namespace
