// The host emulation of what start-up and the wizard need from Windows: COM
// initialisation, the registry, the program's resources, top-level windows and the modal
// dialog with the user's input. Each case is a rule the updater relies on, where a wrong
// answer would let a host test pass that Windows would fail.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/win32.h"

namespace {

// 0x8002 is 32770, the atom behind the dialog class that "#32770" names as text. FindWindow takes
// a pointer value below 0x10000 as an atom, not as an address, so this constant must never be
// dereferenced or printed as a string.
const char* const kDialogAtom = reinterpret_cast<const char*>(uintptr_t(0x8002));

// The emulated desktop, registry and resources belong to the process, not to a test, so they are
// reset on both sides of a test and no case depends on the order of running. The aliases below
// give the groups their own suite names over this one fixture.
class HostWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { host::Reset(); }
  void TearDown() override { host::Reset(); }
};

using HostComTest = HostWindowsTest;
using HostRegistryTest = HostWindowsTest;
using HostResourceTest = HostWindowsTest;
using HostWindowTest = HostWindowsTest;

// ---- Text shown in windows ------------------------------------------------------------

std::u16string Widened(UINT codePage, const std::string& bytes, DWORD flags = 0) {
  // The output is kept as char16_t so that it compares directly with u"" literals, hence the cast
  // to LPWSTR. There is room for 64 units, ample for the short texts used here; a longer text
  // needs a larger array and a larger last argument.
  char16_t out[64] = {};
  const int units = MultiByteToWideChar(codePage, flags, bytes.data(), int(bytes.size()),
                                        reinterpret_cast<LPWSTR>(out), 64);
  // A failed conversion returns 0, so this helper gives an empty string for a failure and for an
  // empty input alike. A case that expects a failure has to look at GetLastError as well.
  return std::u16string(out, units > 0 ? size_t(units) : 0);
}

// The same bytes must change their meaning with the code page: 0x95 0x5C is one kanji in 932, but
// a bullet and a backslash in 1252. Code that looks for backslashes byte by byte would split the
// first and not the second.
TEST_F(HostWindowTest, MultiByteToWideCharReadsEachCodePageAsItsOwn) {
  struct Case {
    UINT codePage;
    // A \x escape takes in as many hex digits as follow it. The dot in "\x83\x5C.dat" ends the
    // escape; a text going on with 0-9 or a-f would have to start a new literal.
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {932, "\x95\x5C\x83\x5C.dat", u"表ソ.dat"},  // trail bytes 0x5C
      {932, "\xB1\x5C", u"ｱ\\"},                  // a half-width kana, then a backslash
      {932, "a\x81", u"a\u30FB"},                 // a lead byte cut short: the default
      {936, "\xB1\xED", u"表"},
      {1252, "\x95\x5C", u"\u2022\\"},
      {1252, "\x81", u"\u0081"},                  // undefined in 1252: its own value
  };
  for (const Case& c : cases) {
    // The trace prints the raw bytes, which a terminal may show garbled; the code page in front is
    // what identifies the row.
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ": " << c.bytes);
    EXPECT_EQ(Widened(c.codePage, c.bytes), c.wide);
  }
  // CP_ACP is the system's code page.
  EXPECT_EQ(Widened(CP_ACP, "\x95\x5C"), u"表");
  // The check above holds without any setting, so 932 is the system code page after a Reset. From
  // here CP_ACP must follow the new setting and read the same two bytes as 1252 does.
  host::SetSystemCodePage(1252);
  EXPECT_EQ(Widened(CP_ACP, "\x95\x5C"), u"\u2022\\");

  // Sizes and failures as documented.
  EXPECT_EQ(MultiByteToWideChar(932, 0, "\x95\x5Cx", -1, nullptr, 0), 3) << "with the NUL";
  // Room for one unit while "ab" needs two: the call has to return 0 and not the count of units
  // that would have fitted.
  char16_t small[1];
  EXPECT_EQ(MultiByteToWideChar(932, 0, "ab", 2, reinterpret_cast<LPWSTR>(small), 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // These are the bytes of the third table row. Without the flag the cut lead byte becomes a
  // default character; with it the whole conversion is refused, and nothing of the valid "a"
  // before it is reported.
  EXPECT_EQ(Widened(932, "a\x81", MB_ERR_INVALID_CHARS), u"");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  // One unit of room is enough for "a", so only the code page can be the reason for this failure:
  // 437 is not one the emulation reads.
  EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, reinterpret_cast<LPWSTR>(small), 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// An ANSI text is read in the system's code page, a wide one as it is; the desktop keeps
// what the player reads in code page 932.
TEST_F(HostWindowTest, AnAnsiTextIsShownAsTheSystemCodePageReadsIt) {
  // Three characters of two bytes in code page 932. Read as 1252 they are six characters: 0x83 is
  // U+0192 each time, and 0x65, 0x58 and 0x67 are e, X and g. Going back to 932, U+0192 turns into
  // a question mark, which gives "?e?X?g".
  const std::string test = "\x83\x65\x83\x58\x83\x67";  // テスト
  const char16_t wideTest[] = u"テスト";
  const LPCWSTR wide = reinterpret_cast<LPCWSTR>(wideTest);
  struct Case {
    UINT codePage;
    std::string ansiShown;  // what the ANSI form of テスト reads as
  } cases[] = {
      {932, test},
      {1252, "?e?X?g"},  // ƒeƒXƒg: U+0192 has no code page 932 form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage);
    // Without this the dialog and the message boxes of the previous row would still be there, and
    // the count of two boxes below would be wrong on the second pass.
    host::Reset();
    host::SetSystemCodePage(c.codePage);
    HWND dialog = host::CreateDialogWindow("x");
    SetWindowTextA(dialog, test.c_str());
    EXPECT_EQ(host::WindowText(dialog), c.ansiShown);
    // The title and the search text pass through the same code page, so they match under 1252 too,
    // although the text shown there is full of question marks. The comparison is therefore made on
    // the converted text and not on what WindowText returns.
    EXPECT_EQ(FindWindowA(kDialogAtom, test.c_str()), dialog) << "read alike both times";
    SetWindowTextW(dialog, wide);
    EXPECT_EQ(host::WindowText(dialog), test);
    EXPECT_EQ(FindWindowW(reinterpret_cast<LPCWSTR>(kDialogAtom), wide), dialog);
    // The title was now set as wide text. Under 1252 the ANSI search text still turns into six
    // characters and cannot equal the three of the title; under 932 both are the same three.
    EXPECT_EQ(FindWindowA(kDialogAtom, test.c_str()), c.codePage == 932 ? dialog : nullptr);
    SetDlgItemTextA(dialog, 1, test.c_str());
    EXPECT_EQ(host::ControlText(dialog, 1), c.ansiShown);
    SetDlgItemTextW(dialog, 1, wide);
    EXPECT_EQ(host::ControlText(dialog, 1), test);
    MessageBoxA(nullptr, test.c_str(), test.c_str(), MB_OK);
    MessageBoxW(nullptr, wide, wide, MB_OK);
    // An assertion that stops the test, because the lines below index the list. The records stand
    // in the order of the calls: 0 is the ANSI box, 1 the wide one.
    ASSERT_EQ(host::MessageBoxes().size(), 2u);
    EXPECT_EQ(host::MessageBoxes()[0].text, c.ansiShown);
    EXPECT_EQ(host::MessageBoxes()[0].caption, c.ansiShown);
    EXPECT_EQ(host::MessageBoxes()[1].text, test);
    EXPECT_EQ(host::MessageBoxes()[1].caption, test);
  }
}

// ---- COM ------------------------------------------------------------------------------

TEST_F(HostComTest, FirstCallOnEachThreadSucceedsLaterOnesReportAlreadyDone) {
  // COM is initialised per thread, so the S_OK or S_FALSE answer depends on the calling thread's
  // own history, while the call count is shared by all threads.
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  // Starts as a failure code, so a thread that never stored its answer cannot pass for S_OK. The
  // join on the next line makes the value readable here without a lock.
  HRESULT onOtherThread = E_INVALIDARG;
  std::thread([&] { onOtherThread = CoInitialize(nullptr); }).join();
  EXPECT_EQ(S_OK, onOtherThread);
  int reserved = 0;
  // The argument is reserved and must be null. A refused call counts all the same: S_OK, S_FALSE,
  // the other thread's S_OK and this E_INVALIDARG make the four calls expected below.
  EXPECT_EQ(E_INVALIDARG, CoInitialize(&reserved));
  EXPECT_EQ(4, host::CoInitializeCalls());

  // Reset has to forget the thread's initialisation along with the count. If it cleared only the
  // count, the next call on this thread would answer S_FALSE, and a later test would see state
  // left by an earlier one.
  host::Reset();
  EXPECT_EQ(0, host::CoInitializeCalls());
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
}

// ---- Registry -------------------------------------------------------------------------

const char kGameKey[] = "Software\\Company\\Game";

// Runs a table of paths through RegOpenKeyExA and builds the expected log alongside, so that the
// log can be compared as a whole at the end, failed opens included.
TEST_F(HostRegistryTest, OpensKeysIgnoringCaseAndRecordsEveryOpen) {
  host::SetRegistryString(kGameKey, "InstPath", "C:\\Game");
  // This path has three levels: Software, the kanji and Data. Splitting it at each 0x5C byte would
  // cut the kanji in two and create a key named by its lead byte alone, which the last table row
  // checks for.
  host::SetRegistryString("Software\\\x95\x5C\\Data", "x", "y");  // 表: trail byte 0x5C
  struct Case {
    const char* path;
    LONG result;
  };
  const Case cases[] = {
      {"Software\\Company\\Game", ERROR_SUCCESS},
      {"SOFTWARE\\company\\gAmE", ERROR_SUCCESS},
      {"Software\\Company", ERROR_SUCCESS},  // the keys above a value's key exist
      {"Software\\Company\\Other", ERROR_FILE_NOT_FOUND},
      {"Software\\Company\\Game\\Deeper", ERROR_FILE_NOT_FOUND},
      {"Software\\\\Company", ERROR_FILE_NOT_FOUND},
      {"Software\\Company\\Game\\", ERROR_FILE_NOT_FOUND},
      {"Software\\\x95\x5C\\Data", ERROR_SUCCESS},
      {"Software\\\x95", ERROR_FILE_NOT_FOUND},  // the lead byte alone is not a key
  };
  std::vector<host::RegistryOpenRecord> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A marker value that no open returns here, so the failing rows can show that the output
    // handle was not written.
    HKEY key = reinterpret_cast<HKEY>(uintptr_t(0x77));
    EXPECT_EQ(c.result, RegOpenKeyExA(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &key));
    // The log keeps the path with the caller's upper and lower case, not the stored spelling:
    // "SOFTWARE\\company\\gAmE" is expected as it was passed.
    expected.push_back({c.path, KEY_READ, c.result});
    if (c.result == ERROR_SUCCESS) {
      // The handle count has to go up by one on success and back to zero after the close, so a
      // leaked handle shows in the row that caused it.
      EXPECT_EQ(1, host::OpenRegistryKeys());
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    } else {
      EXPECT_EQ(reinterpret_cast<HKEY>(uintptr_t(0x77)), key) << "left alone on failure";
    }
    EXPECT_EQ(0, host::OpenRegistryKeys());
  }

  // A key opened below an open key is recorded by its whole path.
  HKEY company = nullptr;
  HKEY game = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Company", 0, KEY_READ, &company));
  // The subkey is opened relative to the handle of its parent. The log is expected to join the
  // parent's path with the name as given here, "Software\\Company\\GAME", and to hold the access
  // right of this open, not the parent's.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(company, "GAME", 0, KEY_QUERY_VALUE, &game));
  expected.push_back({"Software\\Company", KEY_READ, ERROR_SUCCESS});
  expected.push_back({"Software\\Company\\GAME", KEY_QUERY_VALUE, ERROR_SUCCESS});
  EXPECT_NE(company, game);
  EXPECT_EQ(2, host::OpenRegistryKeys());
  DWORD size = 0;
  // With no data buffer the call only reports the size needed: seven characters of "C:\\Game" and
  // the NUL make 8.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(game, "InstPath", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(8u, size);
  RegCloseKey(game);
  RegCloseKey(company);

  // The nine table rows and the two nested opens make eleven records. The sizes are asserted first
  // because the loop indexes both lists with one counter.
  const auto opens = host::RegistryOpens();
  ASSERT_EQ(expected.size(), opens.size());
  for (size_t i = 0; i < opens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].path, opens[i].path);
    EXPECT_EQ(expected[i].access, opens[i].access);
    EXPECT_EQ(expected[i].result, opens[i].result);
  }
}

// One row per combination of value, capacity and outcome. A value that does not fit still has its
// type and full size reported, but nothing is copied; a missing value leaves size, type and buffer
// as they were.
TEST_F(HostRegistryTest, QueriesFollowTheDocumentedSizeRules) {
  host::SetRegistryString(kGameKey, "InstPath", "C:\\Game");  // 8 bytes with the NUL
  // The digits all differ so that byte order shows: the value is stored little-endian and read
  // back as 04 03 02 01.
  host::SetRegistryDword(kGameKey, "InstMode", 0x01020304);
  // A REG_SZ value need not end in a NUL. The query returns exactly the four stored bytes, so a
  // reader that wants a C string has to add the terminator itself.
  host::SetRegistryValue(kGameKey, "DataPath", REG_SZ, "D:\\S");  // stored without its NUL
  host::SetRegistryValue(kGameKey, "Empty", REG_BINARY, "");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kGameKey, 0, KEY_READ, &key));

  const std::string untouched(16, 'x');
  struct Case {
    const char* name;
    // No capacity and a capacity of 0 are different calls: the first passes a null pointer and
    // asks for the size, the second passes a real buffer with no room, which is enough only for
    // the empty value.
    std::optional<DWORD> capacity;  // empty: no data buffer
    LONG result;
    DWORD sizeAfter;
    DWORD typeAfter;            // 99: not written
    std::string bufferAfter;    // the first 16 bytes
  };
  // The rows with a NUL inside give the length 16 explicitly, since a std::string built from the
  // bare literal would stop at the NUL. "C:\\Game", the NUL and eight x make the 16 bytes; the x
  // left over show that nothing was written past the value.
  const Case cases[] = {
      {"InstPath", 16, ERROR_SUCCESS, 8, REG_SZ, std::string("C:\\Game\0xxxxxxxx", 16)},
      {"instpath", 8, ERROR_SUCCESS, 8, REG_SZ, std::string("C:\\Game\0xxxxxxxx", 16)},
      {"InstPath", 7, ERROR_MORE_DATA, 8, REG_SZ, untouched},
      {"InstPath", std::nullopt, ERROR_SUCCESS, 8, REG_SZ, untouched},
      {"InstMode", 4, ERROR_SUCCESS, 4, REG_DWORD, std::string("\x04\x03\x02\x01xxxxxxxxxxxx", 16)},
      {"InstMode", 3, ERROR_MORE_DATA, 4, REG_DWORD, untouched},
      {"DataPath", 16, ERROR_SUCCESS, 4, REG_SZ, "D:\\Sxxxxxxxxxxxx"},  // no NUL added
      {"Empty", 0, ERROR_SUCCESS, 0, REG_BINARY, untouched},
      {"Missing", 16, ERROR_FILE_NOT_FOUND, 16, 99, untouched},
      {"", 16, ERROR_FILE_NOT_FOUND, 16, 99, untouched},  // no default value was set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " into " + (c.capacity ? std::to_string(*c.capacity) : "null"));
    char buffer[16];
    std::memcpy(buffer, untouched.data(), sizeof buffer);
    // The null-buffer row also starts at 16, so the 8 expected afterwards must have been written
    // by the call.
    DWORD size = c.capacity.value_or(16);
    DWORD type = 99;
    EXPECT_EQ(c.result, RegQueryValueExA(key, c.name, nullptr, &type,
                                         c.capacity ? reinterpret_cast<BYTE*>(buffer) : nullptr, &size));
    EXPECT_EQ(c.sizeAfter, size);
    EXPECT_EQ(c.typeAfter, type);
    EXPECT_EQ(c.bufferAfter, std::string(buffer, sizeof buffer));
  }
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

// Walks through the ways a query, open or close can be refused, and tells bad arguments, dead
// handles and missing rights apart by their error codes.
TEST_F(HostRegistryTest, RefusesStaleHandlesMissingRightsAndBadArguments) {
  host::SetRegistryString(kGameKey, "InstPath", "C:\\Game");
  host::SetRegistryString("Software", "", "default");
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kGameKey, 0, KEY_READ, &key));
  BYTE buffer[16];
  DWORD size = sizeof buffer;
  DWORD reserved = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "InstPath", &reserved, nullptr, buffer, &size));
  // A data buffer without a size is an error because the call could not know how much fits. With
  // both of them null, as in the next line, the call is valid and only tells whether the value
  // exists.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "InstPath", nullptr, nullptr, buffer, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "InstPath", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // The second close must fail, and the query after it too: a closed handle no longer names the
  // key, although the key itself still exists.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(key, "InstPath", nullptr, nullptr, buffer, &size));

  HKEY writeOnly = nullptr;
  // Opening for KEY_SET_VALUE succeeds; the right is checked when the handle is used. A query
  // through it is denied even though the value is there and another handle could read it.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kGameKey, 0, KEY_SET_VALUE, &writeOnly));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExA(writeOnly, "InstPath", nullptr, nullptr, buffer, &size));
  RegCloseKey(writeOnly);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExA(HKEY_CURRENT_USER, kGameKey, 1, KEY_READ, &key));

  // The predefined key itself can be queried, here for a default value, and "closed".
  size = sizeof buffer;
  // The error must be "not found" and not "invalid handle": the predefined key is accepted for
  // queries but has no default value here. Since a missing value leaves the size alone, `size`
  // still holds 16 for the query below.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(HKEY_CURRENT_USER, "", nullptr, nullptr, buffer, &size));
  HKEY software = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "software", 0, KEY_READ, &software));
  // A null name means the default value, the same one that was stored under the empty name. The
  // stored text includes its NUL, so the buffer can be read as a C string in the next line.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(software, nullptr, nullptr, nullptr, buffer, &size));
  EXPECT_EQ("default", std::string(reinterpret_cast<char*>(buffer)));
  // This close succeeds without an earlier open. `software` is deliberately still open here, so
  // that the Reset below has a live handle to drop.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));

  // A handle from before Reset names nothing afterwards, not even a key opened since.
  host::Reset();
  EXPECT_EQ(0, host::OpenRegistryKeys());
  EXPECT_TRUE(host::RegistryOpens().empty());
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
  host::SetRegistryString("Software", "", "again");
  // Opened after the Reset so that there is a live handle the old one could be mistaken for. The
  // old one must still be invalid, which means that handle values are not handed out again.
  HKEY fresh = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &fresh));
  size = sizeof buffer;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExA(software, "", nullptr, nullptr, buffer, &size));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(software));
  RegCloseKey(fresh);

  // An empty path component is refused when a key is created. That agrees with the opening side,
  // where a doubled backslash finds nothing.
  EXPECT_THROW(host::SetRegistryString("Software\\\\x", "v", "t"), std::invalid_argument);
}

// ---- Resources ------------------------------------------------------------------------

TEST_F(HostResourceTest, FindsIntegerNamesUnderStringOrIntegerTypes) {
  host::SetResource("UPDATE", 102, 1041, "package");
  host::SetResource(10, 7, 1041, "rcdata");
  // A valid module that is not the program. It must not see the program's resources, and its
  // error, ERROR_RESOURCE_DATA_NOT_FOUND, differs from that of an unknown type or name.
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  struct Case {
    HMODULE module;
    LPCSTR name;
    LPCSTR type;
    const char* bytes;  // null: not found
    DWORD error;
  };
  // The type is looked up before the name, and the error tells which was missing: 102 under
  // RT_RCDATA fails on the name because that type exists with only 7 in it. A string starting with
  // # is read as a number, so "#10" is RT_RCDATA while "10" is a type named by two characters and
  // is not found.
  const Case cases[] = {
      {host::ProgramInstance(), MAKEINTRESOURCEA(102), "UPDATE", "package", 0},
      {host::ProgramInstance(), MAKEINTRESOURCEA(102), "upDate", "package", 0},
      {nullptr, "#102", "UPDATE", "package", 0},  // a null module is the program's
      {host::ProgramInstance(), MAKEINTRESOURCEA(7), RT_RCDATA, "rcdata", 0},
      {host::ProgramInstance(), MAKEINTRESOURCEA(7), "#10", "rcdata", 0},
      {host::ProgramInstance(), MAKEINTRESOURCEA(103), "UPDATE", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {host::ProgramInstance(), "UPDATE", "UPDATE", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {host::ProgramInstance(), MAKEINTRESOURCEA(102), "UPDATES", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {host::ProgramInstance(), MAKEINTRESOURCEA(7), "10", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {host::ProgramInstance(), MAKEINTRESOURCEA(102), RT_RCDATA, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {kernel32, MAKEINTRESOURCEA(102), "UPDATE", nullptr, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Names and types may be numbers carried in a pointer, so they are tested with IS_INTRESOURCE
    // before being read as text; reading such a pointer would crash the test.
    SCOPED_TRACE(std::string(IS_INTRESOURCE(c.name) ? std::to_string(LOWORD(c.name)) : c.name) + " of " +
                 (IS_INTRESOURCE(c.type) ? std::to_string(LOWORD(c.type)) : c.type));
    // Clears the code left by the previous row, which could otherwise make a lookup that fails
    // without setting an error look right.
    SetLastError(0);
    HRSRC found = FindResourceA(c.module, c.name, c.type);
    if (!c.bytes) {
      EXPECT_EQ(nullptr, found);
      EXPECT_EQ(c.error, GetLastError());
      continue;
    }
    ASSERT_NE(nullptr, found);
    const DWORD size = SizeofResource(c.module, found);
    HGLOBAL loaded = LoadResource(c.module, found);
    ASSERT_NE(nullptr, loaded);
    const void* bytes = LockResource(loaded);
    ASSERT_NE(nullptr, bytes);
    // The string is built with the reported size, since resource bytes have no terminator to rely
    // on.
    EXPECT_EQ(c.bytes, std::string(static_cast<const char*>(bytes), size));
  }

  // The bytes are used in place: every lookup gives the same address.
  const void* first = LockResource(LoadResource(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(102), "UPDATE")));
  // A lookup that copied the bytes would return a second address here. Callers may therefore keep
  // the pointer instead of loading the resource again.
  const void* again = LockResource(LoadResource(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(102), "UPDATE")));
  EXPECT_EQ(first, again);
  FreeLibrary(kernel32);
}

TEST_F(HostResourceTest, PrefersJapaneseThenNeutralAndKeepsReplacedBytesInPlace) {
  // English is stored first and must still lose to the neutral entry, so the choice depends on the
  // language and not on the order of storing.
  host::SetResource("UPDATE", 102, 1033, "english");
  host::SetResource("UPDATE", 102, 0, "neutral");
  auto bytesFound = [] {
    HRSRC found = FindResourceA(host::ProgramInstance(), MAKEINTRESOURCEA(102), "UPDATE");
    const void* bytes = LockResource(LoadResource(host::ProgramInstance(), found));
    return std::string(static_cast<const char*>(bytes), SizeofResource(host::ProgramInstance(), found));
  };
  EXPECT_EQ("neutral", bytesFound());
  // The type is spelled in lower case on purpose: it has to join the entries under "UPDATE" as a
  // further language. A separate type would leave the lookup on "neutral".
  host::SetResource("update", 102, 1041, "japanese");
  EXPECT_EQ("japanese", bytesFound());

  HRSRC old = FindResourceA(host::ProgramInstance(), MAKEINTRESOURCEA(102), "UPDATE");
  const char* oldBytes = static_cast<const char*>(LockResource(LoadResource(host::ProgramInstance(), old)));
  // Both texts are eight bytes long, so overwriting in place would show up as "replaced" when the
  // old pointer is read. The new bytes must get storage of their own while the old ones stay
  // readable.
  host::SetResource("UPDATE", 102, 1041, "replaced");
  EXPECT_EQ("replaced", bytesFound());
  EXPECT_EQ("japanese", std::string(oldBytes, 8)) << "bytes in use stay where they are";
}

// One language exactly, or the fallback FindResourceA gives; and every language of one
// resource, in ascending order, until the callback says stop.
TEST_F(HostResourceTest, ByLanguageAndEveryLanguageOfOneResource) {
  host::SetResource("UPDATE", 102, 1033, "english");
  host::SetResource("UPDATE", 102, 1041, "japanese");
  host::SetResource("UPDATE", 103, 0, "neutral");
  HINSTANCE program = host::ProgramInstance();
  auto bytesOf = [&](HRSRC found) {
    const void* bytes = LockResource(LoadResource(program, found));
    return std::string(static_cast<const char*>(bytes), SizeofResource(program, found));
  };
  EXPECT_EQ("english", bytesOf(FindResourceExA(program, "UPDATE", MAKEINTRESOURCEA(102), 1033)));
  EXPECT_EQ("japanese", bytesOf(FindResourceExA(program, "update", MAKEINTRESOURCEA(102), 1041)));
  EXPECT_EQ("neutral", bytesOf(FindResourceExA(program, "UPDATE", MAKEINTRESOURCEA(103), 1041)))
      << "falls back as FindResourceA does";
  EXPECT_EQ(nullptr, FindResourceExA(program, "UPDATE", MAKEINTRESOURCEA(104), 1041));

  struct Seen {
    std::vector<WORD> languages;
    size_t stopAfter;
  };
  auto note = [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) -> BOOL {
    Seen* seen = reinterpret_cast<Seen*>(param);
    seen->languages.push_back(language);
    return seen->languages.size() < seen->stopAfter;
  };
  Seen all{{}, 10};
  EXPECT_TRUE(EnumResourceLanguagesA(program, "UPDATE", MAKEINTRESOURCEA(102), note, LONG_PTR(&all)));
  EXPECT_EQ(all.languages, (std::vector<WORD>{1033, 1041}));
  Seen first{{}, 1};
  EXPECT_FALSE(EnumResourceLanguagesA(program, "UPDATE", MAKEINTRESOURCEA(102), note, LONG_PTR(&first)));
  EXPECT_EQ(first.languages, std::vector<WORD>{1033});
  Seen none{{}, 10};
  SetLastError(0);
  EXPECT_FALSE(EnumResourceLanguagesA(program, "UPDATE", MAKEINTRESOURCEA(104), note, LONG_PTR(&none)));
  EXPECT_EQ(DWORD(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
  EXPECT_FALSE(EnumResourceLanguagesA(program, "NOSUCH", MAKEINTRESOURCEA(102), note, LONG_PTR(&none)));
  EXPECT_EQ(DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
  EXPECT_TRUE(none.languages.empty());
}

// An empty resource is a success at each step: a size of 0, but handles and an address that are
// not null. Callers can then tell it from a resource that failed to load.
TEST_F(HostResourceTest, EmptyResourcesAndFailuresOfEachStep) {
  host::SetResource("UPDATE", 102, 1041, "");
  HINSTANCE program = host::ProgramInstance();
  HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(102), "UPDATE");
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(0u, SizeofResource(program, found));
  HGLOBAL loaded = LoadResource(program, found);
  ASSERT_NE(nullptr, loaded);
  EXPECT_NE(nullptr, LockResource(loaded));

  // The switch affects LoadResource alone. The lookup goes on working, and once the switch is off
  // the same resource gives the same handle again.
  host::SetLoadResourceFails(true);
  EXPECT_NE(nullptr, FindResourceA(program, MAKEINTRESOURCEA(102), "UPDATE"));
  EXPECT_EQ(nullptr, LoadResource(program, found));
  host::SetLoadResourceFails(false);
  EXPECT_EQ(loaded, LoadResource(program, found));

  // Handles of the wrong kind are refused rather than followed.
  HRSRC bogus = reinterpret_cast<HRSRC>(&found);
  EXPECT_EQ(0u, SizeofResource(program, bogus));
  EXPECT_EQ(nullptr, LoadResource(program, bogus));
  EXPECT_EQ(nullptr, LoadResource(program, nullptr));
  // A find handle is not a loaded handle. Refusing it here exposes code that skips LoadResource
  // and passes the result of FindResource straight to LockResource.
  EXPECT_EQ(nullptr, LockResource(reinterpret_cast<HGLOBAL>(found)));
  EXPECT_EQ(nullptr, LockResource(nullptr));

  // After Reset the type itself is gone, hence the type error and not the name error. The loaded
  // handle from before no longer gives an address either.
  host::Reset();
  EXPECT_EQ(nullptr, FindResourceA(program, MAKEINTRESOURCEA(102), "UPDATE"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, LockResource(loaded));
}

// ---- Top-level windows ----------------------------------------------------------------

TEST_F(HostWindowTest, FindWindowSeesPlacedWindowsAndDialogsByClassAndTitle) {
  HWND game = host::AddTopLevelWindow("GameClass", "My Game");
  HWND dialog = host::CreateDialogWindow("Updater 1.0");
  struct Case {
    LPCSTR className;
    LPCSTR title;
    HWND expected;
  };
  // Class and title are matched whole and without regard to case, and null matches anything. "My
  // Game 2" therefore finds nothing, and neither does a search for an empty title, as no window
  // here has one.
  const Case cases[] = {
      {"GameClass", "My Game", game},
      {"GAMECLASS", "my game", game},
      {nullptr, "My Game", game},
      {"GameClass", nullptr, game},
      {"GameClass", "My Game 2", nullptr},
      {"Other", "My Game", nullptr},
      {kDialogAtom, "My Game", nullptr},
      {kDialogAtom, "Updater 1.0", dialog},
      {"#32770", "UPDATER 1.0", dialog},
      {reinterpret_cast<LPCSTR>(uintptr_t(0x8001)), "Updater 1.0", nullptr},
      {"Button", nullptr, nullptr},  // controls are not top-level windows
      {nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(IS_INTRESOURCE(c.className) ? "atom" : c.className ? c.className : "null") +
                 " / " + (c.title ? c.title : "null"));
    EXPECT_EQ(c.expected, FindWindowA(c.className, c.title));
  }

  EXPECT_FALSE(host::RemoveTopLevelWindow(dialog)) << "the program's windows are not the test's to take";
  EXPECT_TRUE(host::RemoveTopLevelWindow(game));
  EXPECT_EQ(nullptr, FindWindowA("GameClass", "My Game"));
  EXPECT_FALSE(host::RemoveTopLevelWindow(game));
  EXPECT_FALSE(ShowWindow(game, SW_SHOW)) << "a removed window's handle is stale";
  EXPECT_NE(game, host::AddTopLevelWindow("GameClass", "My Game")) << "and is not reused";
}

TEST_F(HostWindowTest, MessageBoxIsFoundByItsCaptionOnlyWhileOpen) {
  HWND dialog = host::CreateDialogWindow("UPDATE");
  std::vector<HWND> foundInside;
  // The answerer runs while the box is open, the one moment at which the box can be found. It
  // stands in for the user, and its return value is the button pressed. Control 0xFFFF is the text
  // inside the box.
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord& box) {
    foundInside.push_back(FindWindowA(kDialogAtom, box.caption.c_str()));
    EXPECT_EQ(box.text, host::ControlText(box.window, 0xFFFF));
    return IDOK;
  });
  MessageBoxA(nullptr, "Insert disc 2", "Game Updater", MB_OKCANCEL);
  MessageBoxA(dialog, "Failed", "UPDATE", MB_OK);  // over a dialog of the same title
  ASSERT_EQ(2u, foundInside.size());
  // The records outlive the boxes, so their window handles can still be compared after the calls
  // have returned. The windows themselves are gone, as the two searches at the end show.
  const auto& boxes = host::MessageBoxes();
  EXPECT_EQ(boxes[0].window, foundInside[0]);
  EXPECT_NE(nullptr, foundInside[0]);
  EXPECT_EQ(boxes[1].window, foundInside[1]) << "the box is above the dialog";
  EXPECT_EQ(nullptr, FindWindowA(kDialogAtom, "Game Updater"));
  EXPECT_EQ(dialog, FindWindowA(kDialogAtom, "UPDATE"));
}

// A game's window as the system holds it: an ANSI game's class and title are its code page
// 932 bytes read in the system's code page, a Unicode game's the UTF-16 texts it gave. The
// ANSI functions read what is held in the system's code page, the wide ones give it as it
// is, and FindWindowA and FindWindowW compare their names, read so, with it.
TEST_F(HostWindowTest, AWindowsTitleAndClassAreReadAsTheSystemHoldsThem) {
  const std::string title = "\x90\xAF\x8D\x7E\x82\xE9\x96\xE9\x82\xCC\x95\xA8\x8C\xEA";  // 星降る夜の物語
  const std::string windowClass = "\x83\x51\x81\x5B\x83\x80\x91\x8B";                      // ゲーム窓
  const std::u16string wideTitle = u"星降る夜の物語", wideClass = u"ゲーム窓";
  // Those bytes read in 1252, its five undefined bytes (0x81, 0x8D, 0x90 here) as the
  // control characters of their value.
  const std::u16string title1252 = u"\u0090\u00AF\u008D~\u201A\u00E9\u2013\u00E9\u201A\u00CC\u2022\u00A8\u0152\u00EA";
  const std::u16string class1252 = u"\u0192Q\u0081[\u0192\u20AC\u2018\u2039";
  struct Case {
    UINT codePage;
    bool unicodeGame;
    std::string ansiTitle, ansiClass;       // GetWindowTextA, GetClassNameA
    std::u16string heldTitle, heldClass;    // GetWindowTextW, GetClassNameW
    bool foundByAnsiNames, foundByWideNames;
  };
  const Case cases[] = {
      {932, false, title, windowClass, wideTitle, wideClass, true, true},
      {1252, false, title, windowClass, title1252, class1252, true, false},
      {932, true, title, windowClass, wideTitle, wideClass, true, true},
      {1252, true, "???????", "????", wideTitle, wideClass, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage << (c.unicodeGame ? ", Unicode" : ", ANSI"));
    host::Reset();
    host::SetSystemCodePage(c.codePage);
    HWND game = nullptr;
    if (c.unicodeGame) {
      game = host::AddUnicodeTopLevelWindow(wideClass, wideTitle);
    } else {
      game = host::AddTopLevelWindow(windowClass, "");
      ASSERT_TRUE(SetWindowTextA(game, title.c_str()));  // as the ANSI game names its window
    }
    char ansi[64];
    char16_t wide[64];
    const auto w = reinterpret_cast<LPWSTR>(wide);
    EXPECT_EQ(GetWindowTextA(game, ansi, sizeof ansi), int(c.ansiTitle.size()));
    EXPECT_EQ(ansi, c.ansiTitle);
    EXPECT_EQ(GetWindowTextW(game, w, 64), int(c.heldTitle.size()));
    EXPECT_EQ(std::u16string(wide), c.heldTitle);
    EXPECT_EQ(GetClassNameA(game, ansi, sizeof ansi), int(c.ansiClass.size()));
    EXPECT_EQ(ansi, c.ansiClass);
    EXPECT_EQ(GetClassNameW(game, w, 64), int(c.heldClass.size()));
    EXPECT_EQ(std::u16string(wide), c.heldClass);
    EXPECT_EQ(FindWindowA(windowClass.c_str(), title.c_str()), c.foundByAnsiNames ? game : nullptr);
    EXPECT_EQ(FindWindowW(reinterpret_cast<LPCWSTR>(wideClass.c_str()), reinterpret_cast<LPCWSTR>(wideTitle.c_str())),
              c.foundByWideNames ? game : nullptr);
    if (c.unicodeGame || c.codePage == 932) {
      EXPECT_EQ(host::WindowText(game), title) << "as the player reads it";
    }
  }
}

// The emulation's own windows hold their class and title too, and the text functions cut
// what does not fit their buffer and fail on a handle that names no window.
TEST_F(HostWindowTest, TextFunctionsCutToTheirBufferAndFailOnStaleHandles) {
  HWND dialog = host::CreateDialogWindow("Updater 1.0");
  char ansi[8] = "xxxxxxx";
  char16_t wide[8] = u"xxxxxxx";
  const auto w = reinterpret_cast<LPWSTR>(wide);
  EXPECT_EQ(GetClassNameA(dialog, ansi, sizeof ansi), 6);
  EXPECT_STREQ(ansi, "#32770");
  EXPECT_EQ(GetClassNameA(GetDlgItem(dialog, 1), ansi, sizeof ansi), 6);
  EXPECT_STREQ(ansi, "Button");
  EXPECT_EQ(GetWindowTextA(dialog, ansi, 5), 4) << "cut, and terminated";
  EXPECT_STREQ(ansi, "Upda");
  EXPECT_EQ(GetWindowTextW(dialog, w, 8), 7);
  EXPECT_EQ(std::u16string(wide), u"Updater");
  EXPECT_EQ(GetWindowTextW(dialog, w, 0), 0);
  EXPECT_EQ(std::u16string(wide), u"Updater") << "no room: nothing written";
  SetWindowTextW(dialog, nullptr);
  EXPECT_EQ(GetWindowTextW(dialog, w, 8), 0);
  EXPECT_EQ(std::u16string(wide), u"");

  HWND gone = host::AddTopLevelWindow("GameClass", "My Game");
  ASSERT_TRUE(host::RemoveTopLevelWindow(gone));
  for (HWND stale : {gone, HWND(nullptr)}) {
    std::strcpy(ansi, "x");
    SetLastError(0);
    EXPECT_EQ(GetWindowTextA(stale, ansi, sizeof ansi), 0);
    EXPECT_STREQ(ansi, "");
    EXPECT_EQ(GetLastError(), 1400u) << "ERROR_INVALID_WINDOW_HANDLE";
    SetLastError(0);
    EXPECT_EQ(GetClassNameW(stale, w, 8), 0);
    EXPECT_EQ(GetLastError(), 1400u);
  }
}

struct Enumerated {
  std::vector<HWND> windows;
  std::function<BOOL(HWND)> then = [](HWND) { return TRUE; };
};

BOOL CALLBACK NoteWindow(HWND window, LPARAM param) {
  auto* seen = reinterpret_cast<Enumerated*>(param);
  seen->windows.push_back(window);
  return seen->then(window);
}

// Every top-level window, newest first as FindWindowA takes them, hidden ones too but no
// controls; the callback may stop the enumeration, and a window it destroys is not
// reported after that.
TEST_F(HostWindowTest, EnumWindowsGoesThroughTheTopLevelWindowsNewestFirst) {
  HWND dialog = host::CreateDialogWindow("Updater 1.0");
  HWND game = host::AddTopLevelWindow("GameClass", "My Game");
  HWND unicodeGame = host::AddUnicodeTopLevelWindow(u"GameClass", u"星降る夜の物語");
  ShowWindow(game, SW_HIDE);
  Enumerated all;
  EXPECT_TRUE(EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&all)));
  EXPECT_EQ(all.windows, (std::vector<HWND>{unicodeGame, game, dialog}));

  Enumerated first;
  first.then = [](HWND) { return FALSE; };
  EXPECT_FALSE(EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&first))) << "stopped by the callback";
  EXPECT_EQ(first.windows, std::vector<HWND>{unicodeGame});

  Enumerated closing;
  closing.then = [&](HWND window) {
    if (window == unicodeGame) host::RemoveTopLevelWindow(game);
    return TRUE;
  };
  EXPECT_TRUE(EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&closing)));
  EXPECT_EQ(closing.windows, (std::vector<HWND>{unicodeGame, dialog}));
}

// lstrcmpiW takes two texts as equal as lstrcmpiA does their code page 932 forms: ASCII
// and the full-width Latin, Greek and Cyrillic letters without regard to case, but never
// a half-width letter for a full-width one.
TEST_F(HostWindowTest, LstrcmpiWComparesIgnoringCaseAsTheSystemDoes) {
  struct Case {
    std::u16string a, b;
    bool equal;
  } cases[] = {
      {u"GameWindow", u"gamewindow", true},
      {u"ＧａｍｅＷｉｎｄｏｗ", u"ｇａｍｅｗｉｎｄｏｗ", true},
      {u"ΩΜΕΓΑ", u"ωμεγα", true},
      {u"ΑΒΓ", u"αβγ", true},
      {u"ДОМ", u"дом", true},
      {u"星降る夜の物語", u"星降る夜の物語", true},
      {u"GameWindow", u"ＧａｍｅＷｉｎｄｏｗ", false},
      {u"星降る夜の物語", u"星降る夜の物語2", false},
      {u"星降る夜の物語", u"星降る夜の物", false},
      {u"ゲーム", u"ケーム", false},
      {u"", u"", true},
      {u"a", u"", false},
  };
  for (const Case& c : cases) {
    const auto a = reinterpret_cast<LPCWSTR>(c.a.c_str()), b = reinterpret_cast<LPCWSTR>(c.b.c_str());
    EXPECT_EQ(lstrcmpiW(a, b) == 0, c.equal) << testing::PrintToString(c.a) << " / " << testing::PrintToString(c.b);
    EXPECT_EQ(lstrcmpiW(b, a) == 0, c.equal);
    if (!c.equal) {
      EXPECT_EQ(lstrcmpiW(a, b) < 0, lstrcmpiW(b, a) > 0) << "one order, either way round";
    }
  }
}

TEST_F(HostWindowTest, ShowAndForegroundAreRecordedOnExistingWindows) {
  HWND game = host::AddTopLevelWindow("GameClass", "My Game");
  // ShowWindow returns whether the window was visible before, not whether the call worked. Hiding
  // a visible window gives TRUE and showing a hidden one gives FALSE.
  EXPECT_TRUE(ShowWindow(game, SW_HIDE)) << "it was visible";
  EXPECT_FALSE(host::WindowVisible(game));
  EXPECT_EQ(game, FindWindowA("GameClass", "My Game")) << "hidden windows are found too";
  EXPECT_FALSE(ShowWindow(game, SW_SHOW)) << "it was hidden";
  EXPECT_TRUE(host::WindowVisible(game));
  EXPECT_TRUE(SetForegroundWindow(game));
  HWND stale = reinterpret_cast<HWND>(&game);
  EXPECT_FALSE(ShowWindow(stale, SW_SHOW));
  EXPECT_FALSE(SetForegroundWindow(stale));

  // Five calls were made, but the two on a handle that names no window leave no record, so three
  // are expected.
  const auto calls = host::WindowCalls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("ShowWindow", calls[0].function);
  EXPECT_EQ(SW_HIDE, calls[0].command);
  EXPECT_EQ(SW_SHOW, calls[1].command);
  EXPECT_EQ("SetForegroundWindow", calls[2].function);
  for (const auto& call : calls) {
    EXPECT_EQ(game, call.window);
    EXPECT_EQ("My Game", call.title);
  }
  // The numbers at the end of the show events are the commands: 0 is SW_HIDE and 5 is SW_SHOW.
  EXPECT_EQ((std::vector<std::string>{R"(show window "My Game" 0)", R"(show window "My Game" 5)",
                                      R"(foreground window "My Game")"}),
            host::DesktopEvents());
}

// ---- Modal dialogs --------------------------------------------------------------------

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What the dialog procedure below received, and how it answers (FALSE when unset).
std::vector<Message> received;
// A dialog procedure is a plain function pointer and cannot carry captures. Tests put a lambda
// here, and RecordingProc passes its messages on to it.
std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> reaction;

INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Recorded before the reaction runs, so a message that arrives while another is being handled
  // stands after it in the list.
  received.push_back({message, wParam, lParam});
  const auto react = reaction;  // a reaction may replace itself
  return react ? react(dialog, message, wParam, lParam) : FALSE;
}

// For a button click the high word of wParam is BN_CLICKED, which is 0, so the values returned
// here are simply the button ids.
std::vector<WPARAM> Commands() {
  std::vector<WPARAM> commands;
  for (const Message& m : received)
    if (m.message == WM_COMMAND) commands.push_back(m.wParam);
  return commands;
}

// Adds the two globals above to what is reset around a test: the message list and the reaction,
// which the host's own Reset does not know about.
class HostDialogTest : public HostWindowsTest {
 protected:
  void SetUp() override {
    HostWindowsTest::SetUp();
    received.clear();
    reaction = nullptr;
  }
  void TearDown() override {
    // The reaction may hold references to locals of the test body, and those are gone by now, so
    // it must not stay callable.
    reaction = nullptr;
    HostWindowsTest::TearDown();
  }

  // Opens template 101 and returns only when the dialog has ended, with the value given to
  // EndDialog or -1. The driver plays the user: the modal loop calls it whenever it waits for
  // input. `param` reaches the procedure as the lParam of WM_INITDIALOG.
  static INT_PTR Run(std::function<void(HWND)> driver, LPARAM param = 0) {
    host::SetDialogDriver(std::move(driver));
    return DialogBoxParamA(host::ProgramInstance(), MAKEINTRESOURCEA(101), nullptr, RecordingProc, param);
  }
};

// The procedure ends the dialog with `result` on command `id`.
void EndOnCommand(WPARAM id, INT_PTR result) {
  // Captured by copy because `id` and `result` are gone when the reaction runs. EndDialog only
  // marks the dialog as ended; the procedure still returns normally and the window stays until the
  // loop is left.
  reaction = [=](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_COMMAND && wParam == id) EndDialog(dialog, result);
    return FALSE;
  };
}

TEST_F(HostDialogTest, Template101OpensWithItsControlsAndEndsWithTheEndDialogResult) {
  EndOnCommand(IDCANCEL, 42);
  HWND seen = nullptr;
  int driverCalls = 0;
  const INT_PTR result = Run(
      [&](HWND dialog) {
        ++driverCalls;
        seen = dialog;
        EXPECT_EQ("UPDATE", host::WindowText(dialog));
        EXPECT_EQ(dialog, FindWindowA(kDialogAtom, "UPDATE"));
        // The labels are written as code page 932 bytes, the form in which the host reports texts.
        const std::pair<int, const char*> controls[] = {
            {1, "\x8E\x9F\x82\xD6"}, {2, "\x92\x86\x8E\x7E"}, {4, "\x96\xDF\x82\xE9"}, {1001, "Info"}};
        for (const auto& [id, text] : controls) {
          EXPECT_EQ(text, host::ControlText(dialog, id)) << id;
          EXPECT_TRUE(host::ControlEnabled(dialog, id)) << id;
          EXPECT_TRUE(host::WindowVisible(GetDlgItem(dialog, id))) << id;
        }
        EXPECT_TRUE(host::ClickButton(dialog, 2));
        // Ended, but readable until DialogBoxParamA returns; it takes no more input.
        EXPECT_EQ(std::optional<INT_PTR>(42), host::DialogResult(dialog));
        EXPECT_EQ("Info", host::ControlText(dialog, 1001));
        EXPECT_EQ(dialog, FindWindowA(kDialogAtom, "UPDATE"));
        // Were this click delivered, a second WM_COMMAND would follow and the count of two
        // messages below would fail.
        EXPECT_FALSE(host::ClickButton(dialog, 1));
      },
      1234);
  EXPECT_EQ(42, result);
  // The loop must not call the driver again after EndDialog, so one call is enough to finish.
  EXPECT_EQ(1, driverCalls);
  ASSERT_EQ(2u, received.size());
  EXPECT_EQ(static_cast<UINT>(WM_INITDIALOG), received[0].message);
  EXPECT_EQ(1234, received[0].lParam);
  EXPECT_EQ(static_cast<UINT>(WM_COMMAND), received[1].message);
  // The wParam of a click carries the button id and the notification, and its lParam the button's
  // window. In WM_INITDIALOG it is the wParam that holds a window, the control proposed for the
  // focus.
  EXPECT_EQ(MAKEWPARAM(2, BN_CLICKED), received[1].wParam);
  EXPECT_NE(0, received[1].lParam);
  EXPECT_NE(received[0].wParam, static_cast<WPARAM>(received[1].lParam)) << "focus goes to 1, the click is 2";

  // Gone once DialogBoxParamA has returned.
  EXPECT_EQ(nullptr, FindWindowA(kDialogAtom, "UPDATE"));
  EXPECT_EQ(nullptr, GetDlgItem(seen, 1));
  EXPECT_FALSE(host::DialogEnded(seen));
  EXPECT_EQ(nullptr, host::FocusedWindow()) << "the focus left with the dialog";
  // WM_INITDIALOG answered FALSE: the first tab stop takes the focus as the dialog is
  // activated, and a clicked button takes it as the mouse goes down (as under Wine).
  EXPECT_EQ((std::vector<std::string>{R"(open dialog "UPDATE")", "focus 1", "click 2", "focus 2",
                                      R"(end dialog "UPDATE" 42)", R"(close dialog "UPDATE")"}),
            host::DesktopEvents());
  EXPECT_TRUE(host::DesktopErrors().empty());
}

TEST_F(HostDialogTest, InitDialogAnsweringTrueGivesTheFocusToTheFirstControl) {
  HWND first = nullptr;
  // The procedure is offered the first control in wParam and accepts it by returning TRUE. `first`
  // is set while the dialog opens, before the driver reads it.
  reaction = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message != WM_INITDIALOG) return FALSE;
    first = GetDlgItem(dialog, 1);
    EXPECT_EQ(first, reinterpret_cast<HWND>(wParam));
    return TRUE;
  };
  Run([&](HWND dialog) {
    EXPECT_EQ(first, host::FocusedWindow());
    EndDialog(dialog, 0);
  });
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(nullptr, host::FocusedWindow()) << "the focus leaves with the destroyed dialog";
}

TEST_F(HostDialogTest, OtherTemplatesModulesOrFailedCreationGiveMinusOneWithoutTheProcedure) {
  struct Case {
    const char* what;
    HINSTANCE instance;
    LPCSTR templateName;
    HWND owner;
    bool creationFails;
    INT_PTR result;
  };
  HWND stale = reinterpret_cast<HWND>(&received);
  // An owner that is no window gives 0, whereas the other failures give -1, so a caller testing
  // only for -1 would miss it.
  const Case cases[] = {
      {"template 102", host::ProgramInstance(), MAKEINTRESOURCEA(102), nullptr, false, -1},
      {"named template", host::ProgramInstance(), "WIZARD", nullptr, false, -1},
      {"null module", nullptr, MAKEINTRESOURCEA(101), nullptr, false, -1},
      {"creation fails", host::ProgramInstance(), MAKEINTRESOURCEA(101), nullptr, true, -1},
      {"owner is no window", host::ProgramInstance(), MAKEINTRESOURCEA(101), stale, false, 0},
  };
  // If a row opened a dialog by mistake, this driver would end it with 5, and the row would fail
  // on the result instead of looping.
  host::SetDialogDriver([](HWND dialog) { EndDialog(dialog, 5); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set in each row, so that the failure switched on for one row does not carry over to the
    // next.
    host::SetDialogCreationFails(c.creationFails);
    EXPECT_EQ(c.result, DialogBoxParamA(c.instance, c.templateName, c.owner, RecordingProc, 0));
    EXPECT_TRUE(received.empty());
  }
  host::SetDialogCreationFails(false);
  // The counterpart to the failing rows: the same driver and procedure with the template named as
  // "#101" do open, so the -1 results came from the arguments.
  EXPECT_EQ(5, DialogBoxParamA(host::ProgramInstance(), "#101", nullptr, RecordingProc, 0));
  EXPECT_TRUE(host::DesktopErrors().empty());
}

// The template's texts are UTF-16: DialogBoxParamW shows them as they are on every
// system, DialogBoxParamA through the system's code page (次へ reads "??" under 1252).
TEST_F(HostDialogTest, TheWideDialogKeepsItsLabelsOnEverySystem) {
  const std::string next = "\x8E\x9F\x82\xD6";  // 次へ
  struct Case {
    UINT codePage;
    bool wide;
    std::string label;
  } cases[] = {
      {932, false, next}, {932, true, next}, {936, false, next},
      {936, true, next},  {1252, false, "??"}, {1252, true, next},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code page " << c.codePage << (c.wide ? " W" : " A"));
    host::SetSystemCodePage(c.codePage);
    std::string label;
    // Reads the label while the dialog exists, since the control is gone once the call returns.
    // Under 1252 neither character of the label has a form, so the ANSI call gives one question
    // mark for each; code page 936 has both and loses nothing.
    host::SetDialogDriver([&](HWND dialog) {
      label = host::ControlText(dialog, 1);
      EndDialog(dialog, 5);
    });
    const INT_PTR ended =
        c.wide ? DialogBoxParamW(host::ProgramInstance(), MAKEINTRESOURCEW(101), nullptr, RecordingProc, 0)
               : DialogBoxParamA(host::ProgramInstance(), MAKEINTRESOURCEA(101), nullptr, RecordingProc, 0);
    EXPECT_EQ(ended, 5);
    EXPECT_EQ(label, c.label);
  }
}

TEST_F(HostDialogTest, DisabledHiddenOrMissingButtonsGiveNoCommand) {
  // Only a command from button 1 ends the dialog, so the refused clicks before it cannot finish
  // the test early.
  EndOnCommand(1, 0);
  Run([](HWND dialog) {
    EnableWindow(GetDlgItem(dialog, 4), FALSE);
    EXPECT_FALSE(host::ClickButton(dialog, 4));
    EnableWindow(GetDlgItem(dialog, 4), TRUE);
    ShowWindow(GetDlgItem(dialog, 4), SW_HIDE);
    EXPECT_FALSE(host::ClickButton(dialog, 4));
    EXPECT_FALSE(host::ClickButton(dialog, 1001)) << "a static is no button";
    EXPECT_FALSE(host::ClickButton(dialog, 3));
    EXPECT_FALSE(host::ClickButton(reinterpret_cast<HWND>(&received), 1));
    EnableWindow(dialog, FALSE);
    EXPECT_FALSE(host::ClickButton(dialog, 1)) << "a disabled dialog takes no input";
    EnableWindow(dialog, TRUE);
    EXPECT_TRUE(host::ClickButton(dialog, 1));
  });
  // Checks the procedure's side as well: a refused click must send no message, not merely return
  // false.
  EXPECT_EQ(std::vector<WPARAM>{1}, Commands());
}

TEST_F(HostDialogTest, EnterClicksTheFocusedOrDefaultButtonOnlyWhenEnabled) {
  struct Case {
    const char* what;
    int focus;     // 0: none
    int disabled;  // 0: none
    std::optional<WPARAM> command;
  };
  const Case cases[] = {
      {"default button", 0, 0, 1},
      {"default button disabled", 0, 1, std::nullopt},
      {"other button disabled", 0, 4, 1},
      {"focus on Abort", 2, 0, 2},
      // A disabled window loses the focus: Enter then presses the default button.
      {"focus on Abort, then Abort disabled", 2, 2, 1},
      {"focus on the static", 1001, 0, 1},
  };
  // `received` is cleared by hand because host::Reset does not touch it; otherwise the commands of
  // earlier rows would be counted again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Reset();
    received.clear();
    bool delivered = false;
    Run([&](HWND dialog) {
      // Focus is set before the button is disabled. In the row that does both to button 2,
      // disabling takes the focus away, and Enter falls back to button 1.
      if (c.focus) SetFocus(GetDlgItem(dialog, c.focus));
      if (c.disabled) EnableWindow(GetDlgItem(dialog, c.disabled), FALSE);
      delivered = host::PressEnter(dialog);
      // Ends the dialog directly, because in some rows Enter delivers nothing and no command would
      // ever end it.
      EndDialog(dialog, 0);
    });
    EXPECT_EQ(c.command.has_value(), delivered);
    EXPECT_EQ(c.command ? std::vector<WPARAM>{*c.command} : std::vector<WPARAM>{}, Commands());
  }
}

TEST_F(HostDialogTest, CloseAndEscapeBecomeIdCancel) {
  enum Input { Close, Escape };
  struct Case {
    const char* what;
    Input input;
    INT_PTR closeAnswer;  // what the procedure returns for WM_CLOSE
    bool cancelDisabled;
    bool commandExpected;
  };
  const Case cases[] = {
      {"close", Close, FALSE, false, true},
      // As under Wine: a disabled IDCANCEL button stops neither the close box nor Esc.
      {"close with Abort disabled", Close, FALSE, true, true},
      {"close handled by the procedure", Close, TRUE, false, false},
      {"escape", Escape, FALSE, false, true},
      {"escape with Abort disabled", Escape, FALSE, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Reset();
    received.clear();
    // Only WM_CLOSE gets the row's answer. Returning TRUE marks it as handled, which stops the
    // default step that turns it into an IDCANCEL command.
    reaction = [&](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
      return message == WM_CLOSE ? c.closeAnswer : FALSE;
    };
    HWND cancel = nullptr;
    Run([&](HWND dialog) {
      cancel = GetDlgItem(dialog, IDCANCEL);
      if (c.cancelDisabled) EnableWindow(cancel, FALSE);
      // Input counts as taken even when the procedure handles WM_CLOSE itself, so the result is
      // true in that row too, although no command follows.
      EXPECT_TRUE(c.input == Close ? host::CloseWindow(dialog) : host::PressEscape(dialog));
      EndDialog(dialog, 0);
    });
    // Message 0 is WM_INITDIALOG. The close box sends WM_CLOSE as message 1, while Esc goes to the
    // command directly without it.
    EXPECT_EQ(c.input == Close, received.size() > 1 && received[1].message == WM_CLOSE);
    EXPECT_EQ(c.commandExpected ? std::vector<WPARAM>{IDCANCEL} : std::vector<WPARAM>{}, Commands());
    if (c.commandExpected) {
      EXPECT_EQ(reinterpret_cast<LPARAM>(cancel), received.back().lParam);
    }
  }
}

TEST_F(HostDialogTest, InputFromAMessageBoxAnswererEntersTheProcedureAgain) {
  // Counts how many message boxes the procedure is inside of, so the log below shows which
  // commands came in while an earlier one was still being handled.
  int depth = 0;
  std::vector<std::pair<WPARAM, int>> commandsAtDepth;
  reaction = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message != WM_COMMAND) return FALSE;
    commandsAtDepth.emplace_back(wParam, depth);
    if (wParam == 1 && depth == 0) {  // a busy procedure drops a nested Next
      ++depth;
      MessageBoxA(dialog, "Insert disc 2", "UPDATE", MB_OKCANCEL);
      --depth;
      EndDialog(dialog, 7);
    }
    return FALSE;
  };
  std::vector<bool> clicks;
  // Acts on the box's owner while the procedure is still waiting in MessageBoxA. Both inputs have
  // to arrive at once as nested calls, not after the box has closed.
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord& box) {
    HWND dialog = box.owner;
    EXPECT_EQ(box.window, FindWindowA(kDialogAtom, "UPDATE")) << "the box is found before the dialog";
    clicks.push_back(host::ClickButton(dialog, 2));
    clicks.push_back(host::PressEnter(dialog));
    return IDOK;
  });
  // The driver only clicks button 1; the 7 comes from the EndDialog that follows the box. That the
  // dialog ends at all shows that the outer call went on after the nested ones.
  EXPECT_EQ(7, Run([](HWND dialog) { host::ClickButton(dialog, 1); }));
  EXPECT_EQ((std::vector<bool>{true, true}), clicks);
  // Enter presses the button that has the focus: 2, which the click gave it.
  const std::vector<std::pair<WPARAM, int>> expected = {{1, 0}, {2, 1}, {2, 1}};
  EXPECT_EQ(expected, commandsAtDepth);
}

TEST_F(HostDialogTest, MouseOverSetsTheArrowUnlessTheProcedureSetsACursor) {
  for (const bool procedureSetsCursor : {true, false}) {
    SCOPED_TRACE(procedureSetsCursor ? "procedure sets the wait cursor" : "procedure declines");
    // Runs with the wait cursor first, so the second pass also shows that the arrow is set anew
    // and the earlier cursor does not linger.
    host::Reset();
    received.clear();
    reaction = [&](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
      if (message != WM_SETCURSOR || !procedureSetsCursor) return FALSE;
      SetCursor(LoadCursorA(nullptr, IDC_WAIT));
      return TRUE;
    };
    HWND seen = nullptr;
    Run([&](HWND dialog) {
      seen = dialog;
      EXPECT_TRUE(host::MoveMouseOver(dialog));
      EndDialog(dialog, 0);
    });
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(static_cast<UINT>(WM_SETCURSOR), received[1].message);
    EXPECT_EQ(reinterpret_cast<WPARAM>(seen), received[1].wParam);
    // The low word of lParam tells which part of the window the mouse is over, the high word which
    // mouse message caused the question.
    EXPECT_EQ(HTCLIENT, LOWORD(received[1].lParam));
    EXPECT_EQ(WM_MOUSEMOVE, HIWORD(received[1].lParam));
    // 32514 is IDC_WAIT and 32512 is IDC_ARROW. Returning TRUE keeps the procedure's cursor, FALSE
    // lets the dialog put the arrow back.
    EXPECT_EQ(procedureSetsCursor ? 32514 : 32512, host::CurrentCursor());
  }
}

// A real modal loop would wait for ever here. The host cuts it off instead, so a faulty test fails
// with a message and does not hang.
TEST_F(HostDialogTest, ALoopWithoutInputEndsWithMinusOneAndAnError) {
  // No driver at all.
  EXPECT_EQ(-1, DialogBoxParamA(host::ProgramInstance(), MAKEINTRESOURCEA(101), nullptr, RecordingProc, 0));
  ASSERT_EQ(1u, host::DesktopErrors().size());
  EXPECT_NE(std::string::npos, host::DesktopErrors()[0].find("no dialog driver"));
  EXPECT_EQ(1u, received.size()) << "only WM_INITDIALOG";
  EXPECT_EQ(nullptr, FindWindowA(kDialogAtom, "UPDATE"));

  // A driver whose only input never reaches the dialog (a disabled button).
  struct Case {
    const char* what;
    int inputEvery;  // 0: never
    int inputs;      // how many times it gives input
    // Input starts the count of idle waits again. With input at calls 500, 1000 and 1500 the last
    // 1000 idle waits end at call 2500; the input due at 2000 is left out because only three are
    // allowed.
    int callsBeforeTheCut;
  };
  const Case cases[] = {
      {"idle driver", 0, 0, 1000},
      {"input now and then resets the count", 500, 3, 1500 + 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Reset();
    int calls = 0;
    EXPECT_EQ(-1, Run([&](HWND dialog) {
                ++calls;
                EnableWindow(GetDlgItem(dialog, 4), FALSE);
                // A refused click is not input, so it must not restart the count; otherwise the
                // idle driver would run past 1000 calls.
                EXPECT_FALSE(host::ClickButton(dialog, 4));
                if (c.inputEvery && calls % c.inputEvery == 0 && calls / c.inputEvery <= c.inputs)
                  host::MoveMouseOver(dialog);
              }));
    EXPECT_EQ(c.callsBeforeTheCut, calls);
    ASSERT_EQ(1u, host::DesktopErrors().size());
    EXPECT_NE(std::string::npos, host::DesktopErrors()[0].find("no input in 1000 waits"));
  }

  // A driver that gives input forever without ending the dialog.
  host::Reset();
  // Here input arrives on each wait, so the idle limit is never reached. A second limit on the
  // total number of waits has to end the loop.
  int calls = 0;
  EXPECT_EQ(-1, Run([&](HWND dialog) {
              ++calls;
              host::MoveMouseOver(dialog);
            }));
  EXPECT_EQ(100000, calls);
  ASSERT_EQ(1u, host::DesktopErrors().size());
  EXPECT_NE(std::string::npos, host::DesktopErrors()[0].find("did not end in 100000 waits"));
}

}  // namespace
