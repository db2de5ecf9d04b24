// Reading SETUP.INI: every default of a minimal file, every limit and message, the disc
// numbers, the flag words and the silence of the optional keys.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/session.h"
#include "platform/host/host_control.h"
#include "settings/install_settings.h"
#include "tests/test_support.h"

namespace {

// Each load test describes a SETUP.INI as a map of keys, writes it to the emulated drive, runs
// LoadInstallSettings and compares the result code, the global session's settings record and the
// recorded message boxes with what is expected. The fixture's SetUp supplies the smallest map that
// loads, and a test changes entries before calling Load. Values put straight into the record
// before Load stand for leftovers that the reader must clear or replace. Tests that run a table of
// loads call Fresh before changing any key, because it refills the map. ParseUnsigned64 is tested
// directly, without a file.
std::string Items(int count, const std::string& stem = "f") {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + stem + std::to_string(i);
  return list;
}

class InstallSettings : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MakeFolderAt("C:\\Game");
    lstrcpyA(UpdateSession.SetupIniPath, "C:\\Game\\SETUP.INI");
    // The whole map is assigned, not merged, so keys added by an earlier table case are gone after
    // Fresh. These eight are the required keys; with both counts at 0, no title, file list or
    // shortcut line is needed.
    keys_ = {{"CompanyName", "Maker"}, {"GameTitle", "The Game"}, {"GameDir", "TheGame"},
             {"GameExe", "game.exe"}, {"UninstExe", "uninst.exe"}, {"SetupBmp", "setup.bmp"},
             {"InstallSelects", "0"}, {"Shortcuts", "0"}};
  }
  // Writes SETUP.INI from keys_ and loads it: a key Omit() marked is left out, an empty
  // value is written as "KEY=".
  int Load() {
    // The decoy section comes first, so a reader that ignored section names would return "wrong
    // section" as the GameTitle.
    std::string text = "[OTHER]\r\nGameTitle=wrong section\r\n[SETUP]\r\n";
    // A std::map iterates in key order, so the lines are sorted by name whatever order a test sets
    // them in.
    for (const auto& [key, value] : keys_) {
      // The marker differs from an empty value because a missing key and "KEY=" are separate cases
      // for the reader.
      if (value != "\x01") text += key + "=" + value + "\r\n";
    }
    WriteFileAt("C:\\Game\\SETUP.INI", text);
    return LoadInstallSettings();
  }
  void Omit(const std::string& key) { keys_[key] = "\x01"; }
  std::vector<std::string> Messages() {
    // Caption and style are checked here, so a test that compares only the texts still covers
    // them.
    std::vector<std::string> texts;
    for (const auto& box : host::MessageBoxes()) {
      EXPECT_EQ(box.caption, "INSTCMMN");
      EXPECT_EQ(box.style, UINT(MB_OK | MB_ICONERROR));
      texts.push_back(box.text);
    }
    return texts;
  }
  std::vector<std::string> One(const std::string& utf8) { return {Sjis(utf8)}; }
  // A fresh machine and session inside one test, for tables of whole loads.
  void Fresh() {
    // The reference s stays valid across this, since it is bound to the global session object and
    // not to a copy.
    TearDown();
    SetUp();
  }

  InstallSettingsRecord& s = UpdateSession.InstallSettings;
  std::map<std::string, std::string> keys_;
};

TEST_F(InstallSettings, AMinimalFileLoadsWithEveryDefault) {
  ASSERT_EQ(Load(), 1);
  EXPECT_TRUE(Messages().empty());
  EXPECT_STREQ(s.CompanyName, "Maker");
  EXPECT_STREQ(s.GameTitle, "The Game");
  EXPECT_STREQ(s.GameDir, "TheGame");
  EXPECT_STREQ(s.GameExe, "game.exe");
  EXPECT_STREQ(s.UninstExe, "uninst.exe");
  EXPECT_STREQ(s.SetupBmp[0], "setup.bmp");
  EXPECT_STREQ(s.SetupBmp[1], "");
  // This is the index of the last bitmap, not a count: one item gives 0.
  EXPECT_EQ(s.SetupBmpLast, 0);
  EXPECT_STREQ(s.GameClass, "The Game");
  EXPECT_EQ(s.DefaultSelect, 0);
  for (uint64_t size : s.InstallSize) EXPECT_EQ(size, 0u);
  for (const auto& file : s.DiskCheckFile) EXPECT_STREQ(file, "");
  EXPECT_STREQ(s.ExecApp[0], "");
  EXPECT_EQ(s.InstallDirectX, 0u);
  EXPECT_EQ(std::string(s.InstallDXMessage), Sjis("ＤｉｒｅｃｔＸをインストールする"));
  EXPECT_EQ(std::string(s.SelectSetupMessage), Sjis("インストール方法を選択して下さい"));
  EXPECT_EQ(s.AdditionalUninstallFileCount, 0);
  EXPECT_EQ(UpdateSession.KeysOptional, 1);
}

TEST_F(InstallSettings, EachMissingRequiredKeyIsReportedOnceAndEndsTheReading) {
  for (const char* key : {"CompanyName", "GameTitle", "GameDir", "GameExe", "UninstExe",
                          "SetupBmp", "InstallSelects", "Shortcuts"}) {
    SCOPED_TRACE(key);
    Fresh();
    // Omit must follow Fresh, which would otherwise put the key back.
    Omit(key);
    UpdateSession.KeysOptional = 1;  // the reader reports its required keys regardless
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(Messages(), One(std::string("SETUP.INI : ") + key + " キーが存在しません"));
    EXPECT_STREQ(s.GameClass, "") << "nothing after the failure is read";
  }
}

TEST_F(InstallSettings, SelectionAndShortcutLimits) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
    int result;
    std::string message;  // UTF-8; empty: none
  } cases[] = {
      {"3 selections", {{"InstallSelects", "3"}, {"InstallTitle0", "a"}, {"InstallFiles0", "x"},
                        {"InstallTitle1", "b"}, {"InstallFiles1", "y"}, {"InstallTitle2", "c"},
                        {"InstallFiles2", "z"}}, 1, ""},
      {"4 selections", {{"InstallSelects", "4"}}, 0, "SETUP.INI : InstallSelect オーバー"},
      {"a selection count that is no number", {{"InstallSelects", "many"}}, 1, ""},
      {"10 shortcuts", {{"Shortcuts", "10"}}, 1, ""},
      {"11 shortcuts", {{"Shortcuts", "11"}}, 0, "SETUP.INI : Shortcuts オーバー"},
      {"a SetupBmp that begins with an empty item", {{"SetupBmp", " ,a.bmp"}}, 0, "SETUP.INI : SetupBmps エラー"},
      {"InstallFiles0 without items", {{"InstallSelects", "1"}, {"InstallTitle0", "a"}, {"InstallFiles0", ",x"}},
       0, "SETUP.INI : InstallFiles0 エラー"},
      {"a shortcut line of one item", {{"Shortcuts", "1"}, {"Shortcut0", "a"}}, 0, "SETUP.INI : Shortcut0 エラー"},
      {"ExecApp of one item", {{"ExecApp", "a"}}, 0, "SETUP.INI : ExecApp エラー"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (const auto& [key, value] : c.keys) keys_[key] = value;
    // Ten shortcuts need ten lines, or the load would stop at a missing Shortcut key. The cases
    // with 11 shortcuts and 4 selections need none: the limit is reported before any line or title
    // is looked up.
    if (keys_["Shortcuts"] == "10") {
      for (int j = 0; j < 10; ++j) keys_["Shortcut" + std::to_string(j)] = "a,b";
    }
    EXPECT_EQ(Load(), c.result);
    if (c.message.empty()) {
      EXPECT_TRUE(Messages().empty());
    } else {
      EXPECT_EQ(Messages(), One(c.message));
    }
  }
}

TEST_F(InstallSettings, ANegativeSelectionCountReadsNoSelectionKeys) {
  keys_["InstallSelects"] = "-1";
  keys_["InstallSize0"] = "9";
  ASSERT_EQ(Load(), 1);
  // The negative count is stored as read, so code that uses InstallSelects can meet a value below
  // zero.
  EXPECT_EQ(s.InstallSelects, -1);
  EXPECT_EQ(s.InstallSize[0], 0u);
}

TEST_F(InstallSettings, ListLengthsAndTheSlotAfterTheLastItem) {
  keys_["SetupBmp"] = "a,b,c";
  // Three bitmaps fill slots 0 to 2, and the load must empty slot 3, or the old text would look
  // like a fourth item.
  std::strcpy(s.SetupBmp[3], "stale");
  keys_["InstallSelects"] = "1";
  keys_["InstallTitle0"] = "Full";
  // Items beyond a list's capacity are dropped without a message: 45 files still load, and 25
  // uninstall files give a count of 20.
  keys_["InstallFiles0"] = Items(45);
  keys_["AdditionalUninstallFiles"] = Items(25, "u");
  ASSERT_EQ(Load(), 1);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(s.SetupBmpLast, 2);
  EXPECT_STREQ(s.SetupBmp[2], "c");
  EXPECT_STREQ(s.SetupBmp[3], "");
  EXPECT_STREQ(s.InstallFiles[0][39], "f39");
  EXPECT_EQ(s.AdditionalUninstallFileCount, 20);
  EXPECT_STREQ(s.AdditionalUninstallFiles[19], "u19");

  Fresh();
  keys_["SetupBmp"] = Items(25, "b");
  // An empty first item simply ends this optional list with a count of 0, whereas in SetupBmp it
  // fails the load.
  keys_["AdditionalUninstallFiles"] = ",";
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(s.SetupBmpLast, 19);
  EXPECT_STREQ(s.SetupBmp[19], "b19");
  EXPECT_EQ(s.AdditionalUninstallFileCount, 0);
}

TEST_F(InstallSettings, DiscNumbersStartAtZeroForEverySelection) {
  keys_["InstallSelects"] = "2";
  keys_["InstallTitle0"] = "Full";
  // A "number:" prefix holds for the items after it too, so c inherits disc 1 from b. The next
  // selection starts again at 0 although this one ended on disc 2.
  keys_["InstallFiles0"] = "a,1:b,c,2:d";
  keys_["InstallTitle1"] = "Small";
  keys_["InstallFiles1"] = "e,f";
  ASSERT_EQ(Load(), 1);
  const char* names[] = {"a", "b", "c", "d"};
  const int discs[] = {0, 1, 1, 2};
  for (int k = 0; k < 4; ++k) {
    EXPECT_STREQ(s.InstallFiles[0][k], names[k]);
    EXPECT_EQ(s.InstallFileDisc[0][k], discs[k]);
  }
  EXPECT_STREQ(s.InstallFiles[0][4], "");
  EXPECT_EQ(s.SelectNeedsDisc[0], 1);
  EXPECT_STREQ(s.InstallFiles[1][0], "e");
  EXPECT_EQ(s.InstallFileDisc[1][0], 0);
  EXPECT_EQ(s.InstallFileDisc[1][1], 0);
  EXPECT_EQ(s.SelectNeedsDisc[1], 0);
  EXPECT_STREQ(s.InstallTitle[1], "Small");
}

TEST_F(InstallSettings, ShortcutsAndExecApp) {
  keys_["Shortcuts"] = "2";
  keys_["Shortcut0"] = "a,b";
  keys_["Shortcut1"] = "c,d,e,f";
  keys_["ExecApp"] = "x,y,z";
  // Shortcut0 has only two items, so the unused third slot must be emptied by the load.
  std::strcpy(s.Shortcut[0][2], "stale");
  ASSERT_EQ(Load(), 1);
  EXPECT_STREQ(s.Shortcut[0][0], "a");
  EXPECT_STREQ(s.Shortcut[0][1], "b");
  EXPECT_STREQ(s.Shortcut[0][2], "");
  EXPECT_STREQ(s.Shortcut[1][2], "e");
  EXPECT_STREQ(s.ExecApp[0], "x");
  EXPECT_STREQ(s.ExecApp[1], "y");
}

TEST_F(InstallSettings, TheDirectXFlagWord) {
  // The expected words are 0x10000 for a key that is present, plus the value's low two bits
  // shifted left by 3: 5 & 3 = 1 gives 0x10008, and -1 & 3 = 3 gives 0x10018. The last entry is
  // Omit's marker, so the key is absent and the word is 0.
  for (auto [value, word] : {std::pair{"0", 0x10000u}, std::pair{"1", 0x10008u},
                             std::pair{"2", 0x10010u}, std::pair{"3", 0x10018u},
                             std::pair{"5", 0x10008u}, std::pair{"-1", 0x10018u},
                             std::pair{"\x01", 0u}}) {
    SCOPED_TRACE(value);
    Fresh();
    keys_["InstallDirectX"] = value;
    ASSERT_EQ(Load(), 1);
    EXPECT_EQ(s.InstallDirectX, word);
  }
}

TEST_F(InstallSettings, SizesDiscCheckFilesAndMessages) {
  keys_["InstallSelects"] = "1";
  keys_["InstallTitle0"] = "Full";
  keys_["InstallFiles0"] = "a";
  // This exceeds 4294967295, so a 32-bit conversion would wrap to 705032704.
  keys_["InstallSize0"] = "5000000000";
  keys_["InstallSize1"] = "7";
  // The value is kept although only one selection exists: loading does not compare it with
  // InstallSelects.
  keys_["DefaultSelect"] = "9";
  keys_["DiskCheckFile0"] = "DISC1.CHK";
  // The disc check files do not depend on InstallSelects, and the gap from 1 to 8 does not end
  // their reading.
  keys_["DiskCheckFile9"] = "data\\DISC10.CHK";
  keys_["DiskCheckFile10"] = "never";
  keys_["InstallDXMessage"] = "Install DirectX";
  keys_["SelectSetupMessage"] = "Choose";
  keys_["GameClass"] = "GameWindow";
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(s.InstallSize[0], 5000000000ull);
  EXPECT_EQ(s.InstallSize[1], 0u) << "only InstallSelects sizes are read";
  EXPECT_EQ(s.DefaultSelect, 9);
  EXPECT_STREQ(s.DiskCheckFile[0], "DISC1.CHK");
  EXPECT_STREQ(s.DiskCheckFile[9], "data\\DISC10.CHK");
  EXPECT_STREQ(s.InstallDXMessage, "Install DirectX");
  EXPECT_STREQ(s.SelectSetupMessage, "Choose");
  EXPECT_STREQ(s.GameClass, "GameWindow");
}

TEST_F(InstallSettings, TheUnsigned64Conversion) {
  EXPECT_EQ(ParseUnsigned64("5000000000"), 5000000000ull);
  EXPECT_EQ(ParseUnsigned64(" +12x"), 12u);
  // A minus sign negates modulo 2^64, so -1 becomes the largest value. Above, a leading blank and
  // plus are skipped and the x ends the number.
  EXPECT_EQ(ParseUnsigned64("-1"), ~uint64_t(0));
  EXPECT_EQ(ParseUnsigned64("abc"), 0u);
  // Larger than the signed 64-bit maximum, 9223372036854775807, but within the unsigned range.
  EXPECT_EQ(ParseUnsigned64("9999999999999999999"), 9999999999999999999ull);
}

TEST_F(InstallSettings, TheScriptsGameNamesAreReplacedAndGameClassFallsBackToTheTitle) {
  lstrcpyA(s.GameTitle, "Script Title");
  // The file has no GameClass key, yet this earlier value must not survive. The fallback takes the
  // title just read from the file, not "Script Title".
  lstrcpyA(s.GameClass, "ScriptClass");
  lstrcpyA(s.CompanyName, "Script Maker");
  ASSERT_EQ(Load(), 1);
  EXPECT_STREQ(s.GameTitle, "The Game");
  EXPECT_STREQ(s.GameClass, "The Game");
  EXPECT_STREQ(s.CompanyName, "Maker");
}

TEST_F(InstallSettings, AMissingSecondTitleIsReportedAlthoughTheCallerSetKeysOptional) {
  // The message must appear all the same, so the load cannot rely on the flag as its caller left
  // it. A failed load leaves it at 0, while a complete one ends with 1.
  UpdateSession.KeysOptional = 1;
  keys_["InstallSelects"] = "2";
  keys_["InstallTitle0"] = "Full";
  keys_["InstallFiles0"] = "a";
  keys_["InstallFiles1"] = "b";
  keys_["Shortcuts"] = "1";
  keys_["Shortcut0"] = "x,y";
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(Messages(), One("SETUP.INI : InstallTitle1 キーが存在しません"));
  EXPECT_STREQ(s.InstallFiles[1][0], "") << "nothing after it is read";
  // Shortcuts is read after the selections, so the 1 in the file never reaches the record.
  EXPECT_EQ(s.Shortcuts, 0);
  EXPECT_EQ(UpdateSession.KeysOptional, 0);
}

}  // namespace
