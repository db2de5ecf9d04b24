// The shared helpers: path joining, the error box, the info text, control states.
#include <gtest/gtest.h>

#include <string>

#include "app/wizard.h"
#include "common/helpers.h"
#include "common/session.h"
#include "cp932_text/target_path.h"
#include "platform/host/host_control.h"
#include "tests/test_support.h"

namespace {

TEST(CheckTargetPath, AcceptsOnlyPathsThatStayInsideTheFolder) {
  const std::string hyou = "\x95\x5C";  // 表: its trail byte is a backslash
  struct Case {
    std::string path;
    TargetPathFault fault;
  } cases[] = {
      {"bgm.dat", TargetPathInside},
      {"data\\sys.arc", TargetPathInside},
      {"data/sys.arc", TargetPathInside},
      {"", TargetPathInside},
      {"a..b\\.config", TargetPathInside},
      {hyou + ".dat", TargetPathInside},
      {"..\\..\\windows\\readme.txt", TargetPathDotComponent},
      {"data\\..\\..\\x", TargetPathDotComponent},
      {"data/../x", TargetPathDotComponent},
      {"..", TargetPathDotComponent},
      {".\\x", TargetPathDotComponent},
      {"... \\x", TargetPathDotComponent},
      {"data\\.. ", TargetPathDotComponent},
      {"\\windows\\x", TargetPathRooted},
      {"/etc/x", TargetPathRooted},
      {"\\\\server\\share\\x", TargetPathRooted},
      {"\\\\?\\C:\\x", TargetPathRooted},
      {"\\\\.\\PhysicalDrive0", TargetPathRooted},
      {"C:x", TargetPathColon},
      {"C:\\windows\\x", TargetPathColon},
      {"bgm.dat:hidden", TargetPathColon},
      {"NUL", TargetPathDeviceName},
      {"data\\con.txt", TargetPathDeviceName},
      {"Com1", TargetPathDeviceName},
      {"lpt9.dat", TargetPathDeviceName},
      {"aux ", TargetPathDeviceName},
      {"console.txt", TargetPathInside},
      {"com10", TargetPathInside},
      {"data\\x\x95", TargetPathCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckTargetPath(c.path.c_str()), c.fault);
    EXPECT_EQ(DescribeTargetPathFault(c.fault)[0] == 0, c.fault == TargetPathInside);
  }
}

// The lead bytes of the system code pages the tests know, as IsDBCSLeadByte gives them.
int Cp932Lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
int Cp936Lead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
int Cp1252Lead(uint8_t) { return 0; }

// A script path is read twice: as our own code page 932 text, and as the system reads it
// when it resolves it. Where the system's code page splits a double-byte character of
// code page 932, or joins two of its characters into one, it may see components that the
// code page 932 reading hides, and those must pass the rules as well.
TEST(CheckTargetPathOnSystem, RefusesWhatEitherReadingRefuses) {
  const std::string so = "\x83\x5C";    // ソ: its trail byte is a backslash
  const std::string hyou = "\x95\x5C";  // 表
  const std::string kanaA = "\xB1";      // ｱ, one byte in 932, a lead byte in 936
  struct Case {
    const char* name;
    std::string path;
    TargetPathFault on932, on936, on1252;
  } cases[] = {
      {"plain", "data\\sys.arc", TargetPathInside, TargetPathInside, TargetPathInside},
      {"a 0x5C trail byte splits only under 1252", so + "\x81\x5B\x83\x58.arc", TargetPathInside,
       TargetPathInside, TargetPathInside},
      {"two such names in a row", hyou + "\\" + so + "\\town.map", TargetPathInside, TargetPathInside,
       TargetPathInside},
      {"a device after a 0x5C trail byte", so + "CON", TargetPathInside, TargetPathInside,
       TargetPathDeviceName},
      {"a device with an extension after it", "data\\" + hyou + "nul.txt", TargetPathInside, TargetPathInside,
       TargetPathDeviceName},
      {"a parent folder after it", so + "..\\link\\sys.arc", TargetPathInside, TargetPathInside,
       TargetPathDotComponent},
      {"dots and blanks after it", "data\\" + so + ". .", TargetPathInside, TargetPathInside,
       TargetPathDotComponent},
      {"a colon a lead byte swallows under 932", "\x81:stream", TargetPathInside, TargetPathInside,
       TargetPathColon},
      {"a 936 lead byte left alone at the end hides nothing", "data\\bgm" + kanaA, TargetPathInside,
       TargetPathInside, TargetPathInside},
      {"the 936 reading judges a name without its lone lead byte", "data\\CON" + kanaA, TargetPathInside,
       TargetPathDeviceName, TargetPathInside},
      {"nor are dots before it a name", "data\\.." + kanaA, TargetPathInside, TargetPathDotComponent,
       TargetPathInside},
      {"a separator a 936 character swallows is still one under 932", kanaA + "\\..\\x", TargetPathDotComponent,
       TargetPathDotComponent, TargetPathDotComponent},
      {"a code page 932 fault stays one on every system", "..\\x", TargetPathDotComponent,
       TargetPathDotComponent, TargetPathDotComponent},
      {"a cut code page 932 character too", "data\\x\x95", TargetPathCut, TargetPathCut, TargetPathCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckTargetPathOnSystem(c.path.c_str(), Cp932Lead), c.on932);
    EXPECT_EQ(CheckTargetPathOnSystem(c.path.c_str(), Cp936Lead), c.on936);
    EXPECT_EQ(CheckTargetPathOnSystem(c.path.c_str(), Cp1252Lead), c.on1252);
    // The code page 932 reading alone is what the system of code page 932 adds nothing to.
    EXPECT_EQ(CheckTargetPath(c.path.c_str()), c.on932);
  }
}

TEST(IsAbsoluteLocalPath, WantsADriveLetterAColonAndABackslash) {
  struct Case {
    const char* path;
    int absolute;
  } cases[] = {
      {"C:\\Games\\x", 1}, {"d:\\", 1}, {"C:\\Games\\", 1},
      {"", 0}, {"Games", 0}, {"C:", 0}, {"C:Games", 0}, {"\\Games", 0},
      {"\\\\server\\share", 0}, {"\\\\?\\C:\\x", 0}, {"1:\\x", 0},
      {"C:\\Games\\..\\windows", 0}, {"C:\\Games:stream", 0}, {"C:/Games", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (const LeadByteRule system : {Cp932Lead, Cp936Lead, Cp1252Lead}) {
      EXPECT_EQ(IsAbsoluteLocalPath(c.path, system), c.absolute);
    }
  }
}

// The installation's folders are the system's text, named by its installer there: they
// are read by the system's code page alone.
TEST(IsAbsoluteLocalPath, ReadsTheFolderAsTheSystemReadsIt) {
  struct Case {
    const char* name;
    const char* path;
    int on932, on936, on1252;
  } cases[] = {
      {"a letter of 1252 that is a 932 lead byte at the end", "C:\\Jeux\\Caf\xE9", 0, 0, 1},
      {"and before a separator", "C:\\Users\\Jos\xE9\\Games", 1, 1, 1},
      {"a parent folder behind a 0x5C trail byte", "C:\\Games\\\x83\\..\\windows", 1, 1, 0},
      {"a device behind one", "C:\\Games\\\x95\\CON", 1, 1, 0},
      {"a 936 character cut at the end", "C:\\Games\\\xB1", 1, 0, 1},
      {"Japanese as a 932 installer names it", "C:\\\x83\x51\x81\x5B\x83\x80\\\x95\x5C\x8C\x76", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAbsoluteLocalPath(c.path, Cp932Lead), c.on932);
    EXPECT_EQ(IsAbsoluteLocalPath(c.path, Cp936Lead), c.on936);
    EXPECT_EQ(IsAbsoluteLocalPath(c.path, Cp1252Lead), c.on1252);
  }
}

// The folders joined are names the system resolves: a separator is added unless the
// system reads the folder's last character as one.
TEST(AppendPath, JoinsWithOneSeparatorAndEndsWithTwoNuls) {
  const std::string hyou = "\x95\x5C";  // 表: its trail byte is a backslash
  const std::string so = "\x83\x5C";    // ソ
  struct Case {
    std::string folder, name, joined;
  } cases[] = {
      {"C:\\Games", "SETUP.INI", "C:\\Games\\SETUP.INI"},
      {"C:\\Games\\", "SETUP.INI", "C:\\Games\\SETUP.INI"},
      {"C:/Games/", "x", "C:/Games/x"},
      {"", "UPDATE.INI", "UPDATE.INI"},
      {"C:\\" + hyou + "\\", "a", "C:\\" + hyou + "\\a"},
      {"C:", "a", "C:\\a"},
  };
  // Folders whose last byte is 0x5C, a separator or a trail byte as the system reads it.
  struct ReadCase {
    UINT codePage;
    std::string folder, joined;
  } const readings[] = {
      {932, "C:\\" + hyou, "C:\\" + hyou + "\\a"},
      {932, "C:\\" + so + hyou, "C:\\" + so + hyou + "\\a"},
      {932, "C:\\Games\\\xB1\\", "C:\\Games\\\xB1\\a"},  // ｱ, then a separator
      {1252, "C:\\" + hyou, "C:\\" + hyou + "a"},                // the folder \x95, then a separator
      {1252, "C:\\Games\\\xB1\\", "C:\\Games\\\xB1\\a"},
      {936, "C:\\" + hyou, "C:\\" + hyou + "\\a"},
      {936, "C:\\Games\\\xB1\\", "C:\\Games\\\xB1\\\\a"},  // one character B1 5C: joined below it
  };
  for (const ReadCase& r : readings) {
    SCOPED_TRACE(testing::Message() << r.joined << " under code page " << r.codePage);
    const ScopedSystemCodePage system(r.codePage);
    char buffer[64] = {};
    std::copy(r.folder.begin(), r.folder.end(), buffer);
    ASSERT_EQ(AppendPath(buffer, sizeof buffer, "a"), 1);
    EXPECT_EQ(std::string(buffer), r.joined);
  }
  for (const UINT codePage : kSystemCodePages) {
    const ScopedSystemCodePage system(codePage);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.joined << " under code page " << codePage);
      char buffer[64];
      std::fill(std::begin(buffer), std::end(buffer), '#');
      std::copy(c.folder.begin(), c.folder.end(), buffer);
      buffer[c.folder.size()] = 0;
      ASSERT_EQ(AppendPath(buffer, sizeof buffer, c.name.c_str()), 1);
      EXPECT_EQ(std::string(buffer), c.joined);
      EXPECT_EQ(buffer[c.joined.size() + 1], 0) << "the second NUL";
      EXPECT_EQ(buffer[c.joined.size() + 2], '#') << "nothing written after it";
    }
  }
}

TEST(AppendPath, RefusesAResultThatDoesNotFitAndLeavesTheFolder) {
  // "C:\ab" + "\" + "cd" + two NULs = 10 bytes.
  char fits[10] = "C:\\ab";
  EXPECT_EQ(AppendPath(fits, sizeof fits, "cd"), 1);
  EXPECT_EQ(std::string(fits), "C:\\ab\\cd");
  char tight[9] = "C:\\ab";
  EXPECT_EQ(AppendPath(tight, sizeof tight, "cd"), 0);
  EXPECT_EQ(std::string(tight), "C:\\ab");
  // A 259-byte folder from a registry value joined with SETUP.INI in a 260-byte field.
  char field[PathBytes];
  std::string folder(259, 'f');
  std::copy(folder.begin(), folder.end(), field);
  field[259] = 0;
  EXPECT_EQ(AppendPath(field, sizeof field, "SETUP.INI"), 0);
  EXPECT_EQ(std::string(field), folder);
}

// What the player reads: code page 932 whatever the system's, cut at whole characters.
TEST(WidenCp932, ReadsCodePage932AndCutsAtWholeCharacters) {
  struct Case {
    std::string text;
    uint32_t capacity;
    std::u16string wide;
  } cases[] = {
      {"ab\x95\x5C" "c", 16, u"ab表c"},
      {"ab\x95\x5C" "c", 5, u"ab表"},
      {"ab\x95\x5C" "c", 4, u"ab"},  // 表 would leave no room for the NUL
      {"\x83\x65\x83\x58\x83\x67", 16, u"テスト"},
      {"", 16, u""},
      {"abc", 1, u""},
  };
  for (const UINT codePage : kSystemCodePages) {
    const ScopedSystemCodePage system(codePage);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.text << " in " << c.capacity << " under code page "
                                      << codePage);
      WCHAR wide[16];
      std::fill(std::begin(wide), std::end(wide), WCHAR('#'));
      WidenCp932(c.text.c_str(), wide, c.capacity);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), c.wide);
      if (c.capacity < 16) {
        EXPECT_EQ(wide[c.capacity], WCHAR('#')) << "nothing beyond capacity";
      }
    }
  }
}

class SharedHelpers : public MachineTest {};

TEST_F(SharedHelpers, TheErrorBoxTakesTheTitleAndOwnerOfTheMoment) {
  ShowUpdaterError("first");
  HWND wizard = host::CreateDialogWindow("wizard");
  UpdateSession.WizardWindow = wizard;
  lstrcpyA(UpdateSession.WindowTitle, "Game Updater 1.1");
  ShowUpdaterError("second");
  const auto& boxes = host::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "first");
  EXPECT_EQ(boxes[0].caption, "UPDATE");
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].style, UINT(MB_OK | MB_ICONERROR));
  EXPECT_EQ(boxes[1].caption, "Game Updater 1.1");
  EXPECT_EQ(boxes[1].owner, wizard);
}

TEST_F(SharedHelpers, InfoTextIsFormattedAndATextWithPercentPassesUnchanged) {
  HWND wizard = host::CreateDialogWindow("wizard");
  SetInfoText(wizard, "%s: %i files", "Game", 3);
  EXPECT_EQ(host::ControlText(wizard, ControlInfoText), "Game: 3 files");
  const char* title = "100% Game %s %i";
  SetInfoText(wizard, "%s", title);
  EXPECT_EQ(host::ControlText(wizard, ControlInfoText), title);
}

TEST_F(SharedHelpers, EnableControlActsOnTheNamedControlOnly) {
  HWND wizard = host::CreateDialogWindow("wizard");
  EnableControl(wizard, ControlBack, FALSE);
  EXPECT_FALSE(host::ControlEnabled(wizard, ControlBack));
  EXPECT_TRUE(host::ControlEnabled(wizard, ControlNext));
  EXPECT_TRUE(host::ControlEnabled(wizard, ControlAbort));
  EnableControl(wizard, ControlBack, TRUE);
  EXPECT_TRUE(host::ControlEnabled(wizard, ControlBack));
}

}  // namespace
