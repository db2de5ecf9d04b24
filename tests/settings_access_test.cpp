// INI key access with its missing-key messages, integer reads, and the list tokenizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/session.h"
#include "platform/host/host_control.h"
#include "settings/install_settings.h"
#include "settings/settings_access.h"
#include "tests/test_support.h"

namespace {

// One row of the tokenizer table. `discBefore` is put into `UpdateSession.CurrentDisc` before the
// list is read; `items` then gives, call by call, the text returned and the disc in force after
// it. An empty `items` means the very first call must already return 0.
struct ListCase {
  const char* name;
  std::string list;
  int32_t discBefore;
  std::vector<std::pair<std::string, int32_t>> items;  // item, CurrentDisc after it
};

// `NextListItem` moves the caller's cursor on through the text and keeps the disc in the session,
// so a prefix outlives its item: in "2:x,y,1:z,w" y still has disc 2 and w has disc 1. A bare
// empty item stops the list, so the b of "a,,b" is never reached, while "2:,b" gives an empty item
// and goes on, because the prefix makes it one. In "a\r\nb" the CR ends a and the LF then stands
// for an empty item, which ends the list.
TEST(NextListItem, SplitsItemsAndTakesDiscPrefixes) {
  const std::string hyou = "\x95\x5C";  // 表, trail byte 0x5C
  const ListCase cases[] = {
      {"blanks before an item skipped, after it kept", " a , b", 0, {{"a ", 0}, {"b", 0}}},
      {"an empty item ends the list", "a,,b", 0, {{"a", 0}}},
      {"an empty first item: no items", " ,a", 0, {}},
      {"empty text", "", 0, {}},
      {"a prefix holds until the next one", "2:x,y,1:z,w", 0, {{"x", 2}, {"y", 2}, {"z", 1}, {"w", 1}}},
      {"a letter prefix gives disc 0", "x:abc", 5, {{"abc", 0}}},
      {"a drive letter is taken as a prefix", "C:\\dir", 5, {{"\\dir", 0}}},
      {"blanks after the prefix belong to the item", "1: a", 0, {{" a", 1}}},
      {"a prefix alone is an empty item", "3:", 0, {{"", 3}}},
      {"a prefix before a comma is an empty item", "2:,b", 0, {{"", 2}, {"b", 2}}},
      {"two characters before the colon: no prefix", "12:x", 7, {{"12:x", 7}}},
      {"a tab is an ordinary character", "\ta,\tb", 0, {{"\ta", 0}, {"\tb", 0}}},
      {"CR and LF end an item", "a\rb", 0, {{"a", 0}, {"b", 0}}},
      {"CR LF leaves an empty item", "a\r\nb", 0, {{"a", 0}}},
      {"double-byte text with a 0x5C trail byte", hyou + ".dat," + hyou, 0, {{hyou + ".dat", 0}, {hyou, 0}}},
  };
  // The lists are code page 932 whatever the system's: the same items under each.
  for (const UINT codePage : kSystemCodePages) {
    const ScopedSystemCodePage system(codePage);
    for (const ListCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " under code page " << codePage);
      // The disc is global state that the previous row, or the same row under another code page,
      // has changed, so each row starts from its own value.
      UpdateSession.CurrentDisc = c.discBefore;
      const char* cursor = c.list.c_str();
      for (const auto& [item, disc] : c.items) {
        char slot[ListItemBytes];
        ASSERT_EQ(NextListItem(slot, &cursor), 1);
        EXPECT_EQ(std::string(slot), item);
        EXPECT_EQ(UpdateSession.CurrentDisc, disc);
      }
      // After the last item every call gives 0 and leaves the slot and the disc alone.
      const int32_t disc = UpdateSession.CurrentDisc;
      // Asking again must not step over the place where the list ended: for "a,,b" a later call
      // must not find b, and for an exhausted list the cursor must not run past the closing zero.
      for (int again = 0; again < 3; ++again) {
        char slot[ListItemBytes];
        // The fill makes even an empty string written to the slot visible, as its zero would
        // replace the first '#'.
        std::memset(slot, '#', sizeof slot);
        EXPECT_EQ(NextListItem(slot, &cursor), 0);
        EXPECT_EQ(slot[0], '#');
        EXPECT_EQ(UpdateSession.CurrentDisc, disc);
      }
    }
  }
  // This test has no fixture, so it puts the disc back itself; otherwise the last row's value
  // would stay in the session for tests run later in the same process.
  UpdateSession.CurrentDisc = 0;
}

// An item keeps at most 259 bytes, with the closing zero after them. After 258 single bytes a
// double-byte character would need bytes 259 and 260, so it is dropped whole, and the "d" behind
// it is not pulled forward into the gap. After 257 it ends exactly at 259 and stays.
TEST(NextListItem, ALongItemIsCutToTheWholeCharactersThatFit) {
  struct Case {
    const char* name;
    std::string item;
    std::string stored;
  } cases[] = {
      {"300 single bytes", std::string(300, 'a'), std::string(259, 'a')},
      {"exactly 259", std::string(259, 'b'), std::string(259, 'b')},
      {"a double-byte character across the limit",
       std::string(258, 'c') + "\x95\x5C" + "d", std::string(258, 'c')},
      {"a double-byte character ending at the limit",
       std::string(257, 'e') + "\x95\x5C" + "f", std::string(257, 'e') + "\x95\x5C"},
  };
  // Whole characters of code page 932, whatever the system's.
  for (const UINT codePage : kSystemCodePages) {
    const ScopedSystemCodePage system(codePage);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " under code page " << codePage);
      const std::string list = c.item + ",next";
      const char* cursor = list.c_str();
      // The eight extra bytes hold the fill pattern, so a write just past `ListItemBytes` shows up
      // instead of damaging the stack.
      char slot[ListItemBytes + 8];
      std::memset(slot, '#', sizeof slot);
      ASSERT_EQ(NextListItem(slot, &cursor), 1);
      EXPECT_EQ(std::string(slot), c.stored);
      EXPECT_EQ(slot[ListItemBytes], '#') << "nothing written beyond the slot";
      // What was cut off is skipped up to the comma; it must not come back as an item of its own.
      ASSERT_EQ(NextListItem(slot, &cursor), 1);
      EXPECT_EQ(std::string(slot), "next");
    }
  }
}

// All 256 byte values are tried, so blank, tab and the bytes from 0x80 up are shown to give 0, and
// a delimiter must give exactly 1, not just any nonzero value.
TEST(IsListDelimiter, OnlyNulLineFeedCarriageReturnAndComma) {
  for (int b = 0; b < 256; ++b) {
    const bool expected = b == 0 || b == '\n' || b == '\r' || b == ',';
    EXPECT_EQ(IsListDelimiter(uint8_t(b)), expected ? 1 : 0) << b;
  }
}

// Gives each test a `C:\Game` folder and points the session's `SetupIniPath` at the file there.
// `ReadSetupKey` and its variants take no path, so a test has to call `WriteSetup` before using
// them on keys it expects to find.
class SettingsRead : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MakeFolderAt("C:\\Game");
    lstrcpyA(UpdateSession.SetupIniPath, "C:\\Game\\SETUP.INI");
  }
  // The section header is added here, so `body` is key lines only, each with its own CR LF.
  void WriteSetup(const std::string& body) { WriteFileAt("C:\\Game\\SETUP.INI", "[SETUP]\r\n" + body); }
};

TEST_F(SettingsRead, AnEmptyValueReadsAsMissingWithTheMessage) {
  WriteSetup("SetupBmp=\r\nGameTitle=Game\r\n");
  char value[PathBytes];
  // Filled with nonzero bytes so that the check below can tell a fully cleared buffer from one
  // where only the first byte was set to zero.
  std::memset(value, 'x', sizeof value);
  EXPECT_EQ(ReadSetupKey("SetupBmp", value, sizeof value), 0);
  EXPECT_TRUE(std::all_of(value, value + sizeof value, [](char c) { return c == 0; }))
      << "the whole destination is cleared";
  EXPECT_EQ(ReadSetupKey("Missing", value, sizeof value), 0);
  ASSERT_EQ(host::MessageBoxes().size(), 2u);
  // The boxes are matched to the keys in call order: the empty value first, then the absent key,
  // both with the same wording.
  for (const auto& [box, key] : {std::pair{host::MessageBoxes()[0], "SetupBmp"},
                                 std::pair{host::MessageBoxes()[1], "Missing"}}) {
    EXPECT_EQ(box.text, Sjis(std::string("SETUP.INI : ") + key + " キーが存在しません"));
    EXPECT_EQ(box.caption, "INSTCMMN");
    EXPECT_EQ(box.style, UINT(MB_OK | MB_ICONERROR));
    EXPECT_EQ(box.owner, nullptr);
  }
  EXPECT_EQ(ReadSetupKey("GameTitle", value, sizeof value), 1);
  EXPECT_STREQ(value, "Game");
  EXPECT_EQ(host::MessageBoxes().size(), 2u);
}

TEST_F(SettingsRead, WithKeysOptionalAMissingKeyIsSilent) {
  WriteSetup("A=1\r\n");
  UpdateSession.KeysOptional = 1;
  char value[PathBytes];
  int32_t number = 5;
  EXPECT_EQ(ReadSetupKey("B", value, sizeof value), 0);
  EXPECT_EQ(ReadIniKey("SETUP", "B", value, sizeof value, "C:\\Game\\SETUP.INI"), 0);
  EXPECT_EQ(ReadSetupInt("B", &number), 0);
  // Key A does exist in the set-up file, but the path given here names no file: that counts as a
  // missing key too, and is just as silent.
  EXPECT_EQ(ReadIniKey("SETUP", "A", value, sizeof value, "C:\\NoSuchFile.ini"), 0);
  EXPECT_TRUE(host::MessageBoxes().empty());
}

// The four rows cross both settings, and `boxed` follows `missing` alone.
TEST_F(SettingsRead, ReadIniKeyAsReportsAsItsCallerSaysWhateverKeysOptionalSays) {
  WriteFileAt("C:\\TEMP\\UPDATE.INI", "[UPDATE]\r\nA=1\r\n");
  const struct {
    MissingKey missing;
    int32_t keysOptional;
    bool boxed;
  } cases[] = {
      {MissingKey::Reported, 0, true},
      {MissingKey::Reported, 1, true},
      {MissingKey::Silent, 0, false},
      {MissingKey::Silent, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.missing == MissingKey::Reported ? "reported" : "silent") +
                 ", KeysOptional " + std::to_string(c.keysOptional));
    // Boxes accumulate over the rows, so the list is emptied to make the count below this row's
    // own.
    host::ClearMessageBoxes();
    UpdateSession.KeysOptional = c.keysOptional;
    char value[PathBytes];
    EXPECT_EQ(ReadIniKeyAs(c.missing, "UPDATE", "A", value, sizeof value, "C:\\TEMP\\UPDATE.INI"), 1);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(ReadIniKeyAs(c.missing, "UPDATE", "B", value, sizeof value, "C:\\TEMP\\UPDATE.INI"), 0);
    // The buffer still held "1" from the read of A, so a missing key must empty it rather than
    // leave the old value.
    EXPECT_STREQ(value, "");
    ASSERT_EQ(host::MessageBoxes().size(), c.boxed ? 1u : 0u);
    if (c.boxed) {
      EXPECT_EQ(host::MessageBoxes()[0].text, Sjis("UPDATE : B キーが存在しません"));
    }
    EXPECT_EQ(UpdateSession.KeysOptional, c.keysOptional) << "the read leaves the flag alone";
  }
}

// Here the message begins with the section name, where `ReadSetupKey` puts "SETUP.INI", and the
// session's wizard window becomes the owner of the box.
TEST_F(SettingsRead, ReadIniKeyNamesTheSectionAndTheKey) {
  WriteFileAt("C:\\TEMP\\UPDATE.INI", "[SETUP]\r\nGameTitle=x\r\n");
  HWND wizard = host::CreateDialogWindow("wizard");
  UpdateSession.WizardWindow = wizard;
  char value[PathBytes];
  EXPECT_EQ(ReadIniKey("SETUP", "CompanyName", value, sizeof value, "C:\\TEMP\\UPDATE.INI"), 0);
  ASSERT_EQ(host::MessageBoxes().size(), 1u);
  EXPECT_EQ(host::MessageBoxes()[0].text, Sjis("SETUP : CompanyName キーが存在しません"));
  EXPECT_EQ(host::MessageBoxes()[0].caption, "INSTCMMN");
  EXPECT_EQ(host::MessageBoxes()[0].owner, wizard);
  EXPECT_EQ(ReadIniKey("SETUP", "GameTitle", value, sizeof value, "C:\\TEMP\\UPDATE.INI"), 1);
  EXPECT_STREQ(value, "x");
}

// The capacity includes the closing zero: 300 characters come back as 259. `ReadSetupKeyShort` is
// given no size, so its caller must supply `ShortValueBytes` bytes; of the 23 digits 19 are kept.
TEST_F(SettingsRead, ValuesAreCutToTheCapacity) {
  WriteSetup("Long=" + std::string(300, 'v') + "\r\nShort=12345678901234567890123\r\n");
  char value[PathBytes];
  EXPECT_EQ(ReadSetupKey("Long", value, sizeof value), 1);
  EXPECT_EQ(std::string(value), std::string(259, 'v'));
  char shortValue[ShortValueBytes + 4];
  std::memset(shortValue, '#', sizeof shortValue);
  EXPECT_EQ(ReadSetupKeyShort("Short", shortValue), 1);
  EXPECT_EQ(std::string(shortValue), "1234567890123456789");
  EXPECT_EQ(shortValue[ShortValueBytes], '#');
}

// A key that is present returns 1 even when its text holds no number: "abc" stores 0. Reading
// stops at the first character that is no digit, so "0x10" is 0, and one step beyond either end of
// the 32-bit range gives that end.
TEST_F(SettingsRead, IntegersConvertAndClamp) {
  struct Case {
    const char* value;
    int32_t number;
  } cases[] = {
      {" 42abc", 42},         {"abc", 0},
      {"-17", -17},           {"+8", 8},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"9999999999999999999999", 2147483647},  // 19 characters seen, still clamped
      {"-999999999999999999999", INT32_MIN},
      {"0x10", 0},
  };
  std::string body;
  for (size_t i = 0; i < std::size(cases); ++i) body += "N" + std::to_string(i) + "=" + cases[i].value + "\r\n";
  WriteSetup(body);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    // A start value that no row expects, so a conversion that stored nothing would be noticed,
    // also where 0 is the right answer.
    int32_t number = 12345;
    EXPECT_EQ(ReadSetupInt(("N" + std::to_string(i)).c_str(), &number), 1);
    EXPECT_EQ(number, cases[i].number);
  }
  // With the key absent the number keeps what the caller put there, unlike the text reads, which
  // clear their buffer.
  int32_t untouched = 12345;
  EXPECT_EQ(ReadSetupInt("Absent", &untouched), 0);
  EXPECT_EQ(untouched, 12345);
  EXPECT_EQ(host::MessageBoxes().size(), 1u) << "the missing key is reported";
}

// Both conversions read the same prefix; each then folds the digits its own way.
TEST(NumberPrefix, BothConversionsReadTheSamePrefix) {
  // `digitsAt` is the offset of the first digit after white space and one sign; with a
  // `digitCount` of 0 the prefix is empty and both conversions give 0, though `negative` can still
  // be 1, as for "-".
  struct Case {
    const char* text;
    int negative;
    size_t digitsAt, digitCount;
    int32_t signed32;
    uint64_t unsigned64;
  } cases[] = {
      {"\t\n\v\f\r 12", 0, 6, 2, 12, 12},  // every white space character
      {"\x0E" "12", 0, 0, 0, 0, 0},           // a control character is none
      {"-12x", 1, 1, 2, -12, uint64_t(0) - 12},
      {"+7 8", 0, 1, 1, 7, 7},
      {"+-5", 0, 1, 0, 0, 0},  // one sign only
      {"- 5", 1, 1, 0, 0, 0},  // nothing between the sign and the digits
      {"-", 1, 1, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {"007", 0, 0, 3, 7, 7},
      {"4294967296", 0, 0, 10, INT32_MAX, 4294967296ull},
      {"-4294967296", 1, 1, 10, INT32_MIN, uint64_t(0) - 4294967296ull},
      {"18446744073709551617", 0, 0, 20, INT32_MAX, 1},  // 2^64 + 1, modulo 2^64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NumberPrefix number = ScanNumberPrefix(c.text);
    // `digits` and `end` point into the scanned text itself, so they are compared as addresses and
    // are valid only as long as that text.
    EXPECT_EQ(number.negative, c.negative);
    EXPECT_EQ(number.digits, c.text + c.digitsAt);
    EXPECT_EQ(number.end, c.text + c.digitsAt + c.digitCount);
    // The signed conversion clamps and the unsigned one wraps: "-4294967296" gives `INT32_MIN`
    // here and 2^64 - 4294967296 below.
    EXPECT_EQ(ParseSigned32(c.text), c.signed32);
    EXPECT_EQ(ParseUnsigned64(c.text), c.unsigned64);
  }
}

}  // namespace
