// The comparison of code page 932 names that the updater's lstrcmpiA makes and qpk holds
// entry names to. Wine's own answers for every character are compared with these in
// tests/qpk_wine_test.cpp; these cases name the kinds of character one by one.
#include <gtest/gtest.h>

#include <string>

#include "cp932_text/cp932_case.h"

namespace {

struct Case {
  const char* label;
  const char* a;
  const char* b;
  bool equal;
};

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(Cp932Case, ComparesAsWindowsDoesOnAJapaneseSystem) {
  const Case cases[] = {
      {"ASCII letters", "Update.Ini", "UPDATE.INI", true},
      {"a longer string", "abc", "ab", false},
      {"full-width Latin A and a", "\x82\x60", "\x82\x81", true},
      {"full-width Z and z", "\x82\x79", "\x82\x9A", true},
      {"full-width A is not ASCII A", "\x82\x60", "A", false},
      {"Greek Alpha and alpha", "\x83\x9F", "\x83\xBF", true},
      {"Greek Omega and omega", "\x83\xB6", "\x83\xD6", true},
      {"Greek Alpha is not Beta", "\x83\x9F", "\x83\xC0", false},
      {"Cyrillic A and a", "\x84\x40", "\x84\x70", true},
      {"Cyrillic Io and io", "\x84\x46", "\x84\x76", true},
      // The lower-case row skips the trail byte 0x7F: Ya is 0x8460, ya 0x8491.
      {"Cyrillic Ya and ya, across the trail byte 0x7F", "\x84\x60", "\x84\x91", true},
      {"Cyrillic O and o, the first after the gap", "\x84\x4F", "\x84\x80", true},
      {"Cyrillic N and o differ", "\x84\x4E", "\x84\x80", false},
      {"Roman numeral one, NEC and small NEC-selected IBM", "\x87\x54", "\xEE\xEF", true},
      {"Roman numeral ten, small IBM", "\x87\x5D", "\xFA\x49", true},
      {"Roman numeral ten, IBM", "\x87\x5D", "\xFA\x53", true},
      {"Roman numerals one and two differ", "\x87\x54", "\xFA\x4B", false},
      {"first kanji of the IBM extensions and its NEC-selected twin", "\xFA\x5C", "\xED\x40", true},
      {"last kanji of the IBM extensions and its twin", "\xFC\x4B", "\xEE\xEC", true},
      {"row 13 sign and its row 2 twin (square root)", "\x87\x95", "\x81\xE3", true},
      {"because, three times", "\xFA\x5B", "\x87\x9A", true},
      {"unassigned code and the middle dot", "\x82\x40", "\x81\x45", true},
      {"two unassigned codes", "\x85\x40", "\xEF\xFC", true},
      {"a lead byte that ends the string is the middle dot", "a\x81", "a\x81\x45", true},
      {"a lead byte before a non-trail byte is the middle dot", "\x81\x20", "\x81\x45", true},
      {"half-width and full-width voiced sound mark", "\xDE", "\x81\x4A", true},
      {"prolonged sound mark, full- and half-width", "\xB0", "\x81\x5B", true},
      {"hiragana a and katakana a differ", "\x82\xA0", "\x83\x41", false},
      {"small and large hiragana a differ", "\x82\x9F", "\x82\xA0", false},
      {"half-width and full-width katakana a differ", "\xB1", "\x83\x41", false},
      // A trail byte is never folded, nor taken for the letter it equals as a byte.
      {"trail bytes A and a", "\x83\x41", "\x83\x61", false},
      {"trail byte 0x5C then a letter", "\x95\x5C" "a", "\x95\x5C" "A", true},
      {"the EUDC area is not unassigned", "\xF0\x40", "\x81\x45", false},
      {"the empty string", "", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int forward = Sign(CompareCp932IgnoringCase(c.a, c.b));
    EXPECT_EQ(c.equal, forward == 0);
    EXPECT_EQ(-forward, Sign(CompareCp932IgnoringCase(c.b, c.a)));  // an order, both ways
  }
  // Punctuation between 'Z' and 'a' sorts before the letters, as Windows sorts it.
  EXPECT_LT(CompareCp932IgnoringCase("_", "A"), 0);
  EXPECT_EQ(0, CompareCp932IgnoringCase(nullptr, nullptr));
  EXPECT_EQ(-1, Sign(CompareCp932IgnoringCase(nullptr, "")));
}

TEST(Cp932Case, FoldsEachCharacterToOneCode) {
  struct Fold {
    const char* text;
    uint32_t code;
    uint32_t length;
  };
  const Fold folds[] = {
      {"A", 'a', 1},           {"z", 'z', 1},
      {"\x82\x60", 0x8281, 2},  // full-width A as a
      {"\x82\x81", 0x8281, 2},
      {"\x81", 0x8145, 1},      // a lead byte alone
      {"\xFA\x5C", 0xED40, 2},
      {"\x95\x5C", 0x955C, 2},  // a kanji stands for itself
      {"", 0, 0},
  };
  for (const Fold& f : folds) {
    SCOPED_TRACE(f.text);
    uint32_t length = 99;
    EXPECT_EQ(f.code, FoldCp932Character(f.text, &length));
    EXPECT_EQ(f.length, length);
  }
}

// The one folding of the ASCII letters: to lower case, every other byte as it is. The
// direction shows where a letter sorts against the punctuation between 'Z' and 'a'.
TEST(FoldAscii, GivesEachLetterItsLowerCaseAndLeavesTheRest) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const int expected = (b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b;
    EXPECT_EQ(FoldAscii(uint8_t(b)), expected);
  }
  EXPECT_LT(Sign(CompareCp932IgnoringCase("_", "A")), 0);
  EXPECT_LT(Sign(CompareCp932IgnoringCase("_", "a")), 0);
}

}  // namespace
