// The updater from its entry to its exit code on the emulated machine: the package
// resource, the script, the registry record, SETUP.INI, the title, the single-instance
// and running-game tests, the wizard, and the clean-up on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/wizard.h"
#include "qpk_format/package_format.h"
#include "packer/pe/pe_embed.h"
#include "common/helpers.h"
#include "common/session.h"
#include "platform/host/host_control.h"
#include "tests/test_support.h"

namespace {

// The language of each resource embedded here: the package and its digest share it and differ only
// by their ids.
constexpr WORD kJapanese = 1041;

// A test changes script_ or update_, calls Embed, which turns both into a package at that moment,
// and then Run, which plays the user and checks what has to hold on each path. A change to script_
// after Embed has no effect on the run. To run twice, a test calls TearDown and SetUp itself and
// embeds again, since SetUp puts the script and the click list back and Run counts on a fresh
// machine.
class Startup : public InstalledGameTest {
 protected:
  void SetUp() override {
    InstalledGameTest::SetUp();
    // The title and the class differ from those InstalledGameTest writes to SETUP.INI (The Game,
    // GameWindow), so a result shows which of the two was used: the not-installed box says Script
    // Title, the wizard's caption says The Game.
    script_ = {{"CompanyName", "Maker"}, {"GameTitle", "Script Title"}, {"GameClass", "ScriptClass"},
               {"GameDir", "TheGame"}, {"UpdaterVersion", "1.02"}};
    update_ = "UpdateFile00=a.dat\r\n";
    clicks_.clear();
    step_ = 0;
    keptInTemp_.clear();
  }
  // Builds the package from script_ and update_ (and extra entries) and embeds it.
  void Embed(bool withScript = true, std::vector<PackerEntry> extra = {}) {
    host::SetResource("UPDATE", PackageResourceId, kJapanese, TextOf(BuildPackageOf(extra, withScript)));
  }
  std::vector<uint8_t> BuildPackageOf(const std::vector<PackerEntry>& extra, bool withScript = true) {
    // The map gives the SETUP keys in alphabetical order. update_ is appended as it stands, so it
    // can carry other keys of its section, such as RequiredDiskSpace, and each line in it needs
    // its own line end.
    std::string text = "[SETUP]\r\n";
    for (const auto& [key, value] : script_) text += key + "=" + value + "\r\n";
    text += "[UPDATE]\r\n" + update_;
    // a.dat goes into the package with or without a script, so a run that succeeds has a file to
    // show for it. The extra entries come last.
    std::vector<PackerEntry> entries = {{"a.dat", BytesOf("new a"), 0x01D0000000000000ull}};
    if (withScript) entries.push_back({"UPDATE.INI", BytesOf(text), 0x01D0000000000000ull});
    for (auto& e : extra) entries.push_back(e);
    return BuildPackage(entries);
  }
  // The user: Next, Next, Next (完了) unless told otherwise.
  void User(std::vector<int> clicks) {
    clicks_ = clicks;
    // Each call of the driver notes the caption and takes one click from the list; calls beyond
    // its end click nothing. step_ goes back to 0 in SetUp, not here.
    host::SetDialogDriver([this](HWND dialog) {
      titleSeen_ = host::WindowText(dialog);
      if (step_ < clicks_.size()) host::ClickButton(dialog, clicks_[step_++]);
    });
  }
  int Run() {
    // An empty list stands for the default user. Filling it goes through User, which installs a
    // driver, so a test with a driver of its own has to put something in clicks_ first or its
    // driver would be replaced here.
    if (clicks_.empty()) User({ControlNext, ControlNext, ControlNext});
    const int code = RunUpdater(host::ProgramInstance());
    // Whatever the path: the package released, this process's script gone, keys closed.
    EXPECT_EQ(UpdateSession.OpenedPackage, nullptr);
    EXPECT_EQ(UpdateSession.WizardWindow, nullptr);
    EXPECT_EQ(host::LiveAllocations(), 0);
    EXPECT_EQ(host::OpenRegistryKeys(), 0);
    // The folder must hold exactly these names, which catches both a script left behind and
    // another program's file deleted. ListFolder returns sorted names, so keptInTemp_ has to be in
    // byte order too.
    EXPECT_EQ(ListFolder("C:\\TEMP"), keptInTemp_);
    // Exactly one call, also when start-up ends early; a second Run on the same machine would not
    // meet this.
    EXPECT_EQ(host::CoInitializeCalls(), 1);
    return code;
  }
  struct Box {
    std::string text, caption;
    UINT style;
    bool operator==(const Box&) const = default;
  };
  std::vector<Box> Boxes() {
    std::vector<Box> boxes;
    for (const auto& b : host::MessageBoxes()) {
      EXPECT_EQ(b.owner, nullptr) << "no start-up box has an owner";
      boxes.push_back({b.text, b.caption, b.style});
    }
    return boxes;
  }
  // The caption is UPDATE for errors shown before the window title is composed; a later one, such
  // as the box for an interrupted update, is passed that title. The text must already be in code
  // page 932, while Settings takes UTF-8 and converts it.
  static Box Error(const std::string& text, const std::string& caption = "UPDATE") {
    return {text, caption, MB_OK | MB_ICONERROR};
  }
  static Box Settings(const std::string& utf8) { return {Sjis(utf8), "INSTCMMN", MB_OK | MB_ICONERROR}; }

  std::map<std::string, std::string> script_;
  std::string update_;
  std::vector<int> clicks_;
  size_t step_ = 0;
  std::string titleSeen_;
  std::vector<std::string> keptInTemp_;
};

TEST_F(Startup, ACompletedWizardExitsWithOne) {
  Embed();
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
  const std::string title = Sjis("The Game アップデータ 1.02");
  EXPECT_EQ(titleSeen_, title) << "the wizard's caption is the composed title";
  EXPECT_EQ(std::string(UpdateSession.WindowTitle), title);
  ASSERT_EQ(host::RegistryOpens().size(), 1u);
  EXPECT_EQ(host::RegistryOpens()[0].path, kGameKey);
  EXPECT_EQ(host::RegistryOpens()[0].access, REGSAM(KEY_READ));
  EXPECT_STREQ(UpdateSession.DataPath, "C:\\users\\player\\Save");
}

// Each case ends start-up before the registry is touched. A resource that is absent, empty or
// fails to load gives one and the same box, and bytes that are no package give another. A package
// without its script gives two boxes in a row, the first for the entry that was not found and the
// second for the script as a whole.
TEST_F(Startup, ThePackageResource) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<Box> boxes;
  } cases[] = {
      {"no resource", [] {}, {Error("UPDATE.QPK not found")}},
      {"an empty resource", [] { host::SetResource("UPDATE", PackageResourceId, kJapanese, ""); },
       {Error("UPDATE.QPK not found")}},
      {"not loadable",
       [this] {
         Embed();
         host::SetLoadResourceFails(true);
       },
       {Error("UPDATE.QPK not found")}},
      {"not a package", [] { host::SetResource("UPDATE", PackageResourceId, kJapanese, "MZ not a package"); },
       {Error("RESOURCE READ ERROR")}},
      {"no script in the package", [this] { Embed(false); },
       {Error("Can't Find File in Resource !!"), Error("UPDATE.INI not found at UPDATE.QPK")}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp for this test, so a round starts by undoing that, or
    // the round before it. The arrangement has to come afterwards, because SetUp resets the host
    // and the script.
    TearDown();
    SetUp();
    c.arrange();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_TRUE(host::RegistryOpens().empty());
  }
}

TEST_F(Startup, RequiredScriptKeys) {
  for (const char* key : {"CompanyName", "GameTitle", "GameClass", "GameDir"}) {
    for (const char* value : {"\x01", ""}) {
      SCOPED_TRACE(std::string(key) + (value[0] ? " missing" : " empty"));
      TearDown();
      SetUp();
      // The value \x01 is only a mark for a key taken out of the script; the empty string keeps
      // the line, as in "GameTitle=" with nothing behind it. Both must give the same box, so an
      // empty value counts as a missing one.
      if (value[0]) script_.erase(key); else script_[key] = "";
      Embed();
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Boxes(), std::vector<Box>{Settings(std::string("SETUP : ") + key + " キーが存在しません")});
    }
  }
}

TEST_F(Startup, TheRegistryRecord) {
  // Each case points the script at a record of its own under Software\<company>\TheGame
  // (and SETUP.INI names that company). Paths are REG_SZ and InstMode a REG_DWORD; a value
  // of another type or too long for its buffer names no installation, and only an absent
  // DataPath is taken as empty.
  struct Case {
    const char* company;
    std::function<void(const std::string& key)> arrange;
    bool installed;
  } cases[] = {
      {"NoKey", [](const std::string&) {}, false},
      {"NoInstPath", [](const std::string& key) { host::SetRegistryDword(key, "InstMode", 0); }, false},
      {"NoInstMode", [](const std::string& key) { host::SetRegistryString(key, "InstPath", "C:\\Game"); }, false},
      {"LongInstPath",
       [](const std::string& key) {
         host::SetRegistryValue(key, "InstPath", REG_SZ, std::string(300, 'x'));
         host::SetRegistryDword(key, "InstMode", 0);
       },
       false},
      {"WideInstMode",
       [](const std::string& key) {
         host::SetRegistryString(key, "InstPath", "C:\\Game");
         host::SetRegistryValue(key, "InstMode", REG_BINARY, std::string(8, '\0'));
       },
       false},
      {"NoDataPath",
       [](const std::string& key) {
         host::SetRegistryString(key, "InstPath", "C:\\Game");
         host::SetRegistryDword(key, "InstMode", 0);
       },
       true},
      {"LongDataPath",
       [](const std::string& key) {
         host::SetRegistryString(key, "InstPath", "C:\\Game");
         host::SetRegistryValue(key, "DataPath", REG_SZ, std::string(300, 'd'));
         host::SetRegistryDword(key, "InstMode", 0);
       },
       false},
      {"InstPathOfAnotherType",
       [](const std::string& key) {
         host::SetRegistryValue(key, "InstPath", REG_EXPAND_SZ, std::string("C:\\Game") + '\0');
         host::SetRegistryDword(key, "InstMode", 0);
       },
       false},
      {"DataPathOfAnotherType",
       [](const std::string& key) {
         host::SetRegistryString(key, "InstPath", "C:\\Game");
         host::SetRegistryValue(key, "DataPath", REG_BINARY, std::string("C:\\Game\\save") + '\0');
         host::SetRegistryDword(key, "InstMode", 0);
       },
       false},
      {"InstModeAsText",
       [](const std::string& key) {
         host::SetRegistryString(key, "InstPath", "C:\\Game");
         host::SetRegistryValue(key, "InstMode", REG_SZ, std::string("0\0\0\0", 4));
       },
       false},
      {"InstModeOfBinary4",
       [](const std::string& key) {
         host::SetRegistryString(key, "InstPath", "C:\\Game");
         host::SetRegistryValue(key, "InstMode", REG_BINARY, std::string(4, '\0'));
       },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.company);
    TearDown();
    SetUp();
    script_["CompanyName"] = c.company;
    c.arrange(std::string("Software\\") + c.company + "\\TheGame");
    WriteFileAt("C:\\Game\\SETUP.INI", std::string("[SETUP]\r\nCompanyName=") + c.company +
                                          "\r\nGameTitle=The Game\r\nGameDir=TheGame\r\nGameExe=game.exe\r\n"
                                          "UninstExe=uninst.exe\r\nSetupBmp=a.bmp\r\nInstallSelects=0\r\n"
                                          "Shortcuts=0\r\n");
    Embed();
    const int code = Run();
    if (c.installed) {
      EXPECT_EQ(code, 1);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_STREQ(UpdateSession.DataPath, "");
      continue;
    }
    EXPECT_EQ(code, 0);
    // The message names the game as the script does, not as SETUP.INI does.
    EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("「Script Title」がインストールされていません"))});
  }
}

TEST_F(Startup, TheRecordsFoldersMustBeAbsoluteLocalFolders) {
  // The record is the player's to change, and the run writes below its folders with the
  // administrator's rights: anything but a drive letter, a colon, a backslash and plain
  // names below counts as no installation, and so does a data folder outside the
  // installation folder and the player's profile (C:\users\player here). An empty
  // DataPath is allowed.
  struct Case {
    const char* instPath;
    const char* dataPath;  // null: no value
    bool installed;
    UINT systemCodePage = 932;  // whose reading of the folders counts: the installer's
  } cases[] = {
      {"C:\\Game", "C:\\users\\player\\Save", true},
      {"c:\\Game\\", "C:\\users\\player\\Save\\", true},
      {"C:\\Game", "", true},
      {"C:\\Game", nullptr, true},
      {"C:\\Game", "C:\\Game", true},
      {"C:\\Game", "c:\\GAME\\save", true},
      {"C:\\Game", "C:\\users\\player\\Documents\\Maker\\save", true},
      {"C:\\Game", "C:\\windows", false},
      {"C:\\Game", "C:\\GameOther\\save", false},
      {"C:\\Game", "C:\\users\\player", false},  // the profile itself holds more than a game's data
      {"C:\\Game", "C:\\users\\playerX\\save", false},
      {"C:\\Game", "C:\\users\\other\\save", false},
      {"C:\\Game", "D:\\Game\\save", false},
      {"Game", "C:\\users\\player\\Save", false},
      {"\\Game", "C:\\users\\player\\Save", false},
      {"C:Game", "C:\\users\\player\\Save", false},
      {"C:/Game", "C:\\users\\player\\Save", false},
      {"\\\\server\\share\\Game", "C:\\users\\player\\Save", false},
      {"\\\\?\\C:\\Game", "C:\\users\\player\\Save", false},
      {"C:\\Game\\..\\windows", "C:\\users\\player\\Save", false},
      {"C:\\Game:stream", "C:\\users\\player\\Save", false},
      {"C:\\Game", "Save", false},
      {"C:\\Game", "C:\\Game\\..\\..\\windows", false},
      {"C:\\Game", "\\\\server\\share", false},
      {"C:\\Game", "C:\\CON", false},
      // A letter of code page 1252 that is a code page 932 lead byte, at the end and
      // before a separator; a 0x5C trail byte that a 1252 system reads as one.
      {"C:\\Game", "C:\\users\\player\\Caf\xE9", false, 932},
      {"C:\\Game", "C:\\users\\player\\Caf\xE9", true, 1252},
      {"C:\\Game", "C:\\users\\player\\Jos\xE9\\Save", true, 1252},
      {"C:\\Game", "C:\\users\\player\\Save\\\x95\\CON", true, 932},
      {"C:\\Game", "C:\\users\\player\\Save\\\x95\\CON", false, 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.instPath) + " | " + (c.dataPath ? c.dataPath : "(none)") + " | " +
                 std::to_string(c.systemCodePage));
    TearDown();
    SetUp();
    host::SetSystemCodePage(c.systemCodePage);
    host::SetRegistryString(kGameKey, "InstPath", c.instPath);
    if (c.dataPath) host::SetRegistryString(kGameKey, "DataPath", c.dataPath);
    else host::RemoveRegistryValue(kGameKey, "DataPath");
    Embed();
    const int code = Run();
    if (c.installed) {
      EXPECT_EQ(code, 1);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_STREQ(UpdateSession.DataPath, c.dataPath ? c.dataPath : "");
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("「Script Title」がインストールされていません"))});
  }
}

// The record points at a folder; the SETUP.INI found there must be this game's (the
// script's CompanyName and GameDir, as names compare), and a data folder outside the
// installation must lie below the profile folder the system reports, with no link from
// there down. Each refusal is the not-installed box, and nothing is written anywhere.
TEST_F(Startup, TheRecordMustLeadToThisGamesFolders) {
  const std::string setupIni =
      "GameTitle=The Game\r\nGameExe=game.exe\r\nUninstExe=uninst.exe\r\nSetupBmp=a.bmp\r\n"
      "InstallSelects=0\r\nShortcuts=0\r\n";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool installed;
  } cases[] = {
      {"another game's SETUP.INI: another company",
       [&] { WriteFileAt("C:\\Game\\SETUP.INI", "[SETUP]\r\nCompanyName=Other\r\nGameDir=TheGame\r\n" + setupIni); },
       false},
      {"another game's SETUP.INI: another GameDir",
       [&] { WriteFileAt("C:\\Game\\SETUP.INI", "[SETUP]\r\nCompanyName=Maker\r\nGameDir=Other\r\n" + setupIni); },
       false},
      {"the same names in other letter case",
       [&] {
         WriteFileAt("C:\\Game\\SETUP.INI", "[SETUP]\r\nCompanyName=MAKER\r\nGameDir=thegame\r\n" + setupIni);
         MakeFolderAt("C:\\users\\player\\Save");
       },
       true},
      {"a data folder below the profile",
       [&] {
         MakeFolderAt("C:\\users\\player\\My Saves\\TheGame");
         host::SetRegistryString(kGameKey, "DataPath", "C:\\users\\player\\My Saves\\TheGame");
       },
       true},
      {"a link inside the profile on the way to the data folder",
       [&] {
         MakeFolderAt("C:\\windows");
         MakeFolderAt("C:\\users\\player");
         host::CreateLink("C:\\users\\player\\Saved Games", "C:\\windows");
         host::SetRegistryString(kGameKey, "DataPath", "C:\\users\\player\\Saved Games\\TheGame");
       },
       false},
      {"the data folder itself a link inside the profile",
       [&] {
         MakeFolderAt("C:\\windows");
         MakeFolderAt("C:\\users\\player\\Saves");
         host::CreateLink("C:\\users\\player\\Saves\\TheGame", "C:\\windows");
         host::SetRegistryString(kGameKey, "DataPath", "C:\\users\\player\\Saves\\TheGame");
       },
       false},
      {"the system reports another profile",
       [] {
         host::SetProfileFolder("D:\\Profiles\\player");
         host::SetRegistryString(kGameKey, "DataPath", "C:\\users\\player\\Saves");
       },
       false},
      {"the system reports no profile",
       [] {
         host::SetProfileFolder("");
         host::SetRegistryString(kGameKey, "DataPath", "C:\\users\\player\\Saves");
       },
       false},
      {"the Windows folder as the data folder", [] { host::SetRegistryString(kGameKey, "DataPath", "C:\\windows"); },
       false},
  };
  const std::vector<PackerEntry> extra = {{"config.dat", BytesOf("cfg"), 0x01D0000000000000ull}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    update_ += "UpdateFile01=d,save\\config.dat\r\n";
    c.arrange();
    Embed(true, extra);
    const int code = Run();
    if (c.installed) {
      EXPECT_EQ(code, 1);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("「Script Title」がインストールされていません"))});
    EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "") << "nothing written";
    EXPECT_EQ(ReadFileAt("C:\\windows\\save\\config.dat"), "");
  }
}

TEST_F(Startup, SetupIniMissingOrBroken) {
  Embed();
  DeleteFileA("C:\\Game\\SETUP.INI");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("インストール先に \"SETUP.INI\" ファイルが見つかりません"))});

  TearDown();
  SetUp();
  Embed();
  // Several keys are missing besides GameTitle, yet one box is expected: start-up stops at the
  // first key it misses. The prefix SETUP.INI tells this box from the one for the carried script,
  // which says SETUP.
  WriteFileAt("C:\\Game\\SETUP.INI", "[SETUP]\r\nCompanyName=Maker\r\n");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), std::vector<Box>{Settings("SETUP.INI : GameTitle キーが存在しません")});
}

TEST_F(Startup, TheWindowTitle) {
  // This key replaces the whole caption: neither the game's title nor the version, still 1.02 in
  // the script, appears in it.
  script_["UpdaterTitle"] = "Exactly This";
  Embed();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(titleSeen_, "Exactly This");

  TearDown();
  SetUp();
  // Unlike the keys in RequiredScriptKeys, the version may be missing. The caption is still
  // composed, and the blank that would separate the version stays at its end.
  script_.erase("UpdaterVersion");
  Embed();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(titleSeen_, Sjis("The Game アップデータ ")) << "ends with a blank";
}

TEST_F(Startup, ASecondUpdaterBringsTheFirstForward) {
  Embed();
  // Plays the first updater: a window of the dialog class whose title is exactly what this run
  // composes from GameTitle in SETUP.INI and UpdaterVersion in the script.
  HWND first = host::AddTopLevelWindow("#32770", Sjis("The Game アップデータ 1.02"));
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Boxes().empty());
  const auto calls = host::WindowCalls();
  // The window is shown before it is brought to the foreground, and nothing else is done to it.
  // The second updater leaves without a box and with exit code 0.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, "ShowWindow");
  EXPECT_EQ(calls[0].window, first);
  EXPECT_EQ(calls[0].command, SW_SHOW);
  EXPECT_EQ(calls[1].function, "SetForegroundWindow");
  EXPECT_EQ(calls[1].window, first);
}

// The player reads proper Japanese whatever the system's code page: the wizard's title and
// texts, the running-game box; and a second updater still finds the first by its title.
TEST_F(Startup, WhatThePlayerReadsIsTheSameOnEverySystem) {
  const std::string title = Sjis("The Game アップデータ 1.02");
  for (const UINT codePage : kSystemCodePages) {
    SCOPED_TRACE(testing::Message() << "code page " << codePage);
    TearDown();
    SetUp();
    // Each code page gets three machines in turn: a completed run, a second updater and a running
    // game. SetUp resets the host, so the code page has to be set again for each of them.
    host::SetSystemCodePage(codePage);
    Embed();
    std::vector<std::string> nextLabels;
    host::SetDialogDriver([&](HWND dialog) {
      titleSeen_ = host::WindowText(dialog);
      nextLabels.push_back(host::ControlText(dialog, ControlNext));
      // The comma keeps both the click and the count under the if, so calls after the third do
      // nothing.
      if (step_ < 3) host::ClickButton(dialog, ControlNext), ++step_;
    });
    clicks_ = {ControlNext};  // the driver above plays the user
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(titleSeen_, title);
    ASSERT_FALSE(nextLabels.empty());
    // The last label noted is that of the closing page, where the Next button reads as the one
    // that finishes. Labels of earlier pages are collected but not compared.
    EXPECT_EQ(nextLabels.back(), Sjis("完了"));

    TearDown();
    SetUp();
    host::SetSystemCodePage(codePage);
    Embed();
    HWND first = host::AddTopLevelWindow("#32770", title);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(host::WindowCalls().size(), 2u) << "the first updater brought forward";
    EXPECT_EQ(host::WindowCalls()[0].window, first);
    EXPECT_TRUE(Boxes().empty());

    TearDown();
    SetUp();
    host::SetSystemCodePage(codePage);
    Embed();
    host::AddTopLevelWindow("GameWindow", "The Game");
    // Cancel ends the run after one box. With OK the window would still be there and the prompt
    // would come again.
    host::SetMessageBoxAnswerer([](const host::MessageBoxRecord&) { return IDCANCEL; });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{Sjis("「The Game」が実行中です。アップデートを続行する場合はゲームを終了"
                                               "してから [OK] を、アップデートを中止する場合は [キャンセル] "
                                               "を押して下さい"),
                                          title, MB_OKCANCEL}}));
  }
}

TEST_F(Startup, AnotherUpdatersScriptIsLeftAlone) {
  Embed();
  WriteFileAt("C:\\TEMP\\UPDATE.INI", "another updater's script");
  WriteFileAt("C:\\TEMP\\UPD00000001.INI", "yet another one");
  // Sorted as ListFolder sorts: the names part at the fourth character, where 0 comes before A.
  keptInTemp_ = {"UPD00000001.INI", "UPDATE.INI"};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(ReadFileAt("C:\\TEMP\\UPDATE.INI"), "another updater's script");
}

TEST_F(Startup, TheRunningGameIsWaitedFor) {
  // Gives the game a second window title to look for, beside the one from SETUP.INI. The window
  // class is GameWindow for both.
  script_["GameTitleA"] = "The Game (window)";
  Embed();
  HWND game = host::AddTopLevelWindow("GameWindow", "The Game");
  HWND second = nullptr;
  int boxes = 0;
  // OK makes start-up look again, and it goes on only when no game window is left. Box 1 changes
  // nothing, so box 2 names the same window. During box 2 that window goes and one with the second
  // title appears, so box 3 names The Game (window). Once that is gone too, the update runs.
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    ++boxes;
    if (boxes == 2) host::RemoveTopLevelWindow(game);  // closed after the second prompt
    if (boxes == 2) second = host::AddTopLevelWindow("GameWindow", "The Game (window)");
    if (boxes == 3) host::RemoveTopLevelWindow(second);
    return IDOK;
  });
  EXPECT_EQ(Run(), 1);
  const std::string title = Sjis("The Game アップデータ 1.02");
  const auto running = [](const std::string& name) {
    return Sjis("「" + name + "」が実行中です。アップデートを続行する場合はゲームを終了してから [OK] を、"
                "アップデートを中止する場合は [キャンセル] を押して下さい");
  };
  EXPECT_EQ(Boxes(), (std::vector<Box>{{running("The Game"), title, MB_OKCANCEL},
                                       {running("The Game"), title, MB_OKCANCEL},
                                       {running("The Game (window)"), title, MB_OKCANCEL}}));
}

TEST_F(Startup, CancelWhileTheGameRunsShowsTheGame) {
  Embed();
  HWND game = host::AddTopLevelWindow("GameWindow", "The Game");
  host::SetMessageBoxAnswerer([](const host::MessageBoxRecord&) { return IDCANCEL; });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(host::MessageBoxes().size(), 1u) << "no interruption message after Cancel";
  // After Cancel the game's own window gets the two calls that a first updater's window gets in
  // ASecondUpdaterBringsTheFirstForward.
  const auto calls = host::WindowCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].window, game);
  EXPECT_EQ(calls[1].window, game);
}

// The game's window is one of SETUP.INI's GameClass whose title is the title sought, or
// that title and then a space and more (a version), read ANSI or wide: an ANSI game names
// it in code page 932 bytes on every system, a Unicode game in UTF-16, which the system's
// ANSI reading cannot match where its code page is not 932.
TEST_F(Startup, TheRunningGameIsFoundByItsTitleReadEitherWay) {
  struct Row {
    const char* name;
    UINT codePage;
    bool unicodeGame;
    const char* windowClass;
    const char* windowTitle;
    const char* sought;  // the title the box names; null when the game is not found
    const char* titleA = "Hoshifuru Yoru";
  };
  const char* const star = "星降る夜の物語";
  const Row rows[] = {
      {"exact title", 932, false, "Hoshi窓", "星降る夜の物語", star},
      {"a version after a space", 932, false, "Hoshi窓", "星降る夜の物語 Ver1.00", star},
      {"a version after U+3000", 932, false, "Hoshi窓", "星降る夜の物語\u3000Ver1.00", star},
      {"another character after the title", 932, false, "Hoshi窓", "星降る夜の物語2", nullptr},
      {"a shorter title", 932, false, "Hoshi窓", "星降る夜の物", nullptr},
      {"another class", 932, false, "Other窓", "星降る夜の物語", nullptr},
      {"another class, with a version", 932, false, "Other窓", "星降る夜の物語 Ver1.00", nullptr},
      {"the class in other letter case", 932, false, "HOSHI窓", "星降る夜の物語 Ver1.00", star},
      {"Unicode game", 932, true, "Hoshi窓", "星降る夜の物語", star},
      {"Unicode game under 1252", 1252, true, "Hoshi窓", "星降る夜の物語", star},
      {"Unicode game under 1252, a version", 1252, true, "Hoshi窓", "星降る夜の物語 Ver1.00", star},
      {"Unicode game under 1252, U+3000", 1252, true, "Hoshi窓", "星降る夜の物語\u3000Ver1.00", star},
      {"Unicode game under 1252, another character", 1252, true, "Hoshi窓", "星降る夜の物語2", nullptr},
      {"Unicode game under 1252, another class", 1252, true, "Other窓", "星降る夜の物語", nullptr},
      {"Unicode game under 1252, the class in other case", 1252, true, "HOSHI窓", "星降る夜の物語", star},
      {"ANSI game under 1252", 1252, false, "Hoshi窓", "星降る夜の物語", star},
      {"ANSI game under 1252, a version", 1252, false, "Hoshi窓", "星降る夜の物語 Ver1.00", star},
      {"ANSI game under 1252, U+3000", 1252, false, "Hoshi窓", "星降る夜の物語\u3000Ver1.00", star},
      {"ANSI game under 1252, another character", 1252, false, "Hoshi窓", "星降る夜の物語2", nullptr},
      {"GameTitleA", 932, false, "Hoshi窓", "Hoshifuru Yoru", "Hoshifuru Yoru"},
      {"GameTitleA in other letter case, a version", 932, false, "Hoshi窓", "HOSHIFURU YORU Ver1.00", "Hoshifuru Yoru"},
      {"GameTitleA, another character", 932, false, "Hoshi窓", "Hoshifuru Yoru2", nullptr},
      {"GameTitleA, Unicode game under 1252, U+3000", 1252, true, "Hoshi窓", "Hoshifuru Yoru\u3000Ver1.00",
       "Hoshifuru Yoru"},
      {"GameTitleA, ANSI game under 1252, a version", 1252, false, "Hoshi窓", "Hoshifuru Yoru Ver1.00",
       "Hoshifuru Yoru"},
      // A title that names both is the longer one's, searched in its turn.
      {"GameTitleA that goes on from GameTitle", 1252, true, "Hoshi窓", "星降る夜の物語 DX Ver1.00",
       "星降る夜の物語 DX", "星降る夜の物語 DX"},
      {"GameTitle beside a GameTitleA that goes on from it", 1252, true, "Hoshi窓", "星降る夜の物語 Ver1.00", star,
       "星降る夜の物語 DX"},
  };
  const auto running = [](const std::string& name) {
    return Sjis("「" + name + "」が実行中です。アップデートを続行する場合はゲームを終了してから [OK] を、"
                "アップデートを中止する場合は [キャンセル] を押して下さい");
  };
  const auto place = [](bool unicodeGame, const std::string& windowClass, const std::string& title) {
    if (unicodeGame) return host::AddUnicodeTopLevelWindow(Utf16(windowClass), Utf16(title));
    HWND game = host::AddTopLevelWindow(Sjis(windowClass), "");
    SetWindowTextA(game, Sjis(title).c_str());  // as an ANSI game names its window
    return game;
  };
  const auto install = [&](UINT codePage, const std::string& titleA) {
    TearDown();
    SetUp();
    host::SetSystemCodePage(codePage);
    script_["GameTitleA"] = Sjis(titleA);
    WriteFileAt("C:\\Game\\SETUP.INI",
                Sjis("[SETUP]\r\nCompanyName=Maker\r\nGameTitle=星降る夜の物語\r\nGameDir=TheGame\r\n"
                     "GameExe=game.exe\r\nUninstExe=uninst.exe\r\nSetupBmp=a.bmp\r\nInstallSelects=0\r\n"
                     "Shortcuts=0\r\nGameClass=Hoshi窓\r\n"));
    Embed();
    host::SetMessageBoxAnswerer([](const host::MessageBoxRecord&) { return IDCANCEL; });
  };
  const std::string title = Sjis("星降る夜の物語 アップデータ 1.02");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    install(row.codePage, row.titleA);
    HWND game = place(row.unicodeGame, row.windowClass, row.windowTitle);
    if (row.sought) {
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Boxes(), (std::vector<Box>{{running(row.sought), title, MB_OKCANCEL}}));
      const auto calls = host::WindowCalls();
      EXPECT_EQ(calls.size(), 2u) << "the game shown and brought to the front";
      for (const auto& call : calls) EXPECT_EQ(call.window, game);
    } else {
      EXPECT_EQ(Run(), 1) << "the wizard opened and completed";
      EXPECT_TRUE(Boxes().empty());
    }
  }

  // A window FindWindowA finds by the very title is the game's, as ever, before any
  // window whose title only begins with it.
  install(932, "Hoshifuru Yoru");
  HWND exact = place(false, "Hoshi窓", "星降る夜の物語");
  place(true, "Hoshi窓", "星降る夜の物語 Ver1.00");
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(host::WindowCalls().size(), 2u);
  EXPECT_EQ(host::WindowCalls()[0].window, exact);
}

TEST_F(Startup, AnAbortedOrUnopenedWizardIsReportedAsInterrupted) {
  Embed();
  User({ControlAbort});
  EXPECT_EQ(Run(), 0);
  const std::string title = Sjis("The Game アップデータ 1.02");
  EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("アップデートが中断されました"), title)});

  TearDown();
  SetUp();
  Embed();
  // A wizard that cannot be created ends just like one the user aborts: exit code 0 and one box,
  // already under the composed title.
  host::SetDialogCreationFails(true);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("アップデートが中断されました"), title)});
}

// The name start-up gives this process's script first.
std::string ScriptName(int attempt = 0) {
  char name[32];
  // For process id 0x1A2B the first name is UPD00001A2B.INI and the one for attempt 3 is
  // UPD00001A2B_03.INI. The longer form has 18 characters, well within the buffer.
  if (attempt == 0) {
    std::snprintf(name, sizeof name, "UPD%08X.INI", unsigned(GetCurrentProcessId()));
  } else {
    std::snprintf(name, sizeof name, "UPD%08X_%02d.INI", unsigned(GetCurrentProcessId()), attempt);
  }
  return name;
}

// Another program's script: it would write b.dat, and nothing of the package's.
const char kForeignScript[] =
    "[SETUP]\r\nCompanyName=Other\r\nGameTitle=Other\r\nGameClass=Other\r\nGameDir=Other\r\n"
    "[UPDATE]\r\nUpdateFile00=b.dat\r\n";

TEST_F(Startup, AFileFoundUnderTheScriptsNameIsNeverUsed) {
  // Left by anyone (a program of the user, an earlier process of the same id): start-up
  // takes the next free name and leaves the file as it is. When every name is taken,
  // there is no script.
  for (int taken : {1, 3, 16}) {
    SCOPED_TRACE(std::to_string(taken) + " names taken");
    TearDown();
    SetUp();
    // The package carries b.dat although its own script does not ask for it. If start-up used the
    // foreign script, b.dat would land in the game's folder, so its absence shows which script was
    // followed.
    Embed(true, {{"b.dat", BytesOf("b from the package"), 0x01D0000000000000ull}});
    // With three names taken, the plain name, _01 and _02 are in use and start-up has to get to
    // _03. With sixteen, everything up to _15 is in use and it gives up.
    for (int i = 0; i < taken; ++i) {
      WriteFileAt("C:\\TEMP\\" + ScriptName(i), kForeignScript);
      keptInTemp_.push_back(ScriptName(i));
    }
    std::sort(keptInTemp_.begin(), keptInTemp_.end());
    const int code = Run();
    for (int i = 0; i < taken; ++i) EXPECT_EQ(ReadFileAt("C:\\TEMP\\" + ScriptName(i)), kForeignScript);
    EXPECT_FALSE(ExistsAt("C:\\Game\\b.dat"));
    if (taken < 16) {
      EXPECT_EQ(code, 1);
      EXPECT_TRUE(Boxes().empty());
      EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
    } else {
      EXPECT_EQ(code, 0);
      // One box here, where a package without a script gives two: the entry is in the package, but
      // there is no name to write it under.
      EXPECT_EQ(Boxes(), std::vector<Box>{Error("UPDATE.INI not found at UPDATE.QPK")});
      EXPECT_TRUE(host::RegistryOpens().empty());
    }
  }
}

TEST_F(Startup, TheScriptIsHeldWhileItIsRead) {
  // The not-installed box is shown after the SETUP keys were read and before the UPDATE
  // entries are (the installation's mode is not known yet): the script is still held.
  // Another program may read it, but neither write, replace, rename nor delete it.
  script_["CompanyName"] = "Nobody";
  Embed();
  const std::string path = "C:\\TEMP\\" + ScriptName();
  WriteFileAt("C:\\TEMP\\evil.ini", kForeignScript);
  // A replacement that worked would move evil.ini away, and a rename would leave away.ini behind.
  // The check of the folder in Run therefore confirms the error codes gathered below.
  keptInTemp_ = {"evil.ini"};
  std::vector<std::string> seen;
  host::SetMessageBoxAnswerer([&](const host::MessageBoxRecord&) {
    char company[64] = "";
    GetPrivateProfileStringA("SETUP", "CompanyName", "", company, sizeof company, path.c_str());
    seen.push_back(std::string("read ") + company);
    // Sharing is granted in full here, so a refusal comes from the way the updater holds the file
    // and not from this call.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    seen.push_back("write " + std::to_string(file == INVALID_HANDLE_VALUE ? GetLastError() : 0));
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    const BOOL replaced = MoveFileExA("C:\\TEMP\\evil.ini", path.c_str(), MOVEFILE_REPLACE_EXISTING);
    seen.push_back("replace " + std::to_string(replaced ? 0 : GetLastError()));
    const BOOL renamed = MoveFileExA(path.c_str(), "C:\\TEMP\\away.ini", 0);
    seen.push_back("rename " + std::to_string(renamed ? 0 : GetLastError()));
    const BOOL deleted = DeleteFileA(path.c_str());
    seen.push_back("delete " + std::to_string(deleted ? 0 : GetLastError()));
    return IDOK;
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Boxes(), std::vector<Box>{Error(Sjis("「Script Title」がインストールされていません"))});
  // 32 is a sharing violation and 5 is access denied, which is what moving another file over the
  // held one gives. A step that got through would have noted 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"read Nobody", "write 32", "replace 5", "rename 32", "delete 32"}));
}

TEST_F(Startup, TheRunDoesWhatTheCarriedScriptSays) {
  // By the time the wizard shows, the script has been read whole and deleted: a script
  // another program writes under its name then is never read.
  Embed(true, {{"b.dat", BytesOf("b from the package"), 0x01D0000000000000ull}});
  const std::string path = "C:\\TEMP\\" + ScriptName();
  std::vector<std::string> tempAtTheWizard;
  host::SetDialogDriver([&](HWND dialog) {
    // Only the first call looks and writes: the listing has to be taken before the foreign script
    // is put there, or it would show that file instead of what start-up left.
    if (step_ == 0) {
      tempAtTheWizard = ListFolder("C:\\TEMP");
      WriteFileAt(path, kForeignScript);
    }
    if (step_++ < 3) host::ClickButton(dialog, ControlNext);
  });
  clicks_ = {ControlNext};  // the driver above plays the user
  keptInTemp_ = {ScriptName()};
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(tempAtTheWizard.empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
  EXPECT_FALSE(ExistsAt("C:\\Game\\b.dat"));
  EXPECT_EQ(ReadFileAt(path), kForeignScript) << "the other program's file is not the updater's to delete";
}

TEST_F(Startup, BackAndNextAfterAShortfallUseWhatStartUpRead) {
  // The run after Back and Next checks the space start-up read again; a script written
  // meanwhile under the script's name changes nothing.
  update_ = "RequiredDiskSpace=1000\r\nUpdateFile00=a.dat\r\n";
  Embed();
  std::vector<std::string> infos;
  host::SetDialogDriver([&](HWND dialog) {
    infos.push_back(host::ControlText(dialog, ControlInfoText));
    // Calls 0 and 1 lead to the run, which call 2 finds short of space: 1000 - 10 = 990 bytes.
    // Back and Next lead to the same text in call 4. With 5000 bytes free, Back and two times Next
    // finish the update, whose text call 6 sees before it closes the wizard. That makes seven
    // texts, numbered 0 to 6.
    switch (step_++) {
      case 0:
        host::SetDriveFreeSpace('C', 10, uint64_t(1) << 30);
        host::ClickButton(dialog, ControlNext);
        break;
      case 1: host::ClickButton(dialog, ControlNext); break;
      case 2:
        // This script has no RequiredDiskSpace. Were it read on the second try, the shortage would
        // be gone and call 4 would not show it.
        WriteFileAt("C:\\TEMP\\" + ScriptName(), "[UPDATE]\r\nUpdateFile00=a.dat\r\n");
        host::ClickButton(dialog, ControlBack);
        break;
      case 3: host::ClickButton(dialog, ControlNext); break;
      case 4:
        host::SetDriveFreeSpace('C', 5000, uint64_t(1) << 30);
        host::ClickButton(dialog, ControlBack);
        break;
      case 5: case 6: host::ClickButton(dialog, ControlNext); break;
      // Ends the wizard if it shows more pages than the seven expected, instead of leaving it open
      // without a click.
      default: host::ClickButton(dialog, ControlAbort);
    }
  });
  clicks_ = {ControlNext};
  keptInTemp_ = {ScriptName()};
  EXPECT_EQ(Run(), 1);
  const std::string shortfall = Sjis("ディスク容量が足りません。\rC: ドライブに 990 バイトの空き容量が必要です");
  ASSERT_EQ(infos.size(), 7u);
  EXPECT_EQ(infos[2], shortfall);
  EXPECT_EQ(infos[4], shortfall) << "the requirement start-up read, not the new file's";
  EXPECT_EQ(infos[6], Sjis("アップデートは完了しました"));
  EXPECT_EQ(ReadFileAt("C:\\Game\\a.dat"), "new a");
}

// The digest beside the package, as qpk embeds it: the package is used only when it
// matches, and a mismatch stops start-up before anything reaches the disk.
TEST_F(Startup, ThePackageIsHeldAgainstItsDigest) {
  // Text-like data of this size gets stored compressed, while the five bytes of a.dat do not. The
  // damage cases below need one entry of each kind.
  const std::vector<PackerEntry> extra = {{"sys.arc", TextLikeBytes(4000, 4), 0x01D0000000000000ull}};
  update_ += "UpdateFile01=sys.arc\r\n";
  // The package of Embed() with its digest; `damage` then changes what the program carries.
  auto embedWithDigest = [&](const std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)>& damage) {
    const std::vector<uint8_t> image = BuildPackageOf(extra);
    std::vector<uint8_t> digest;
    std::string error;
    // The digest is made from the whole image before the damage is done to a copy, so a change to
    // either one makes them disagree.
    ASSERT_TRUE(MakePackageDigestResource(image, &digest, &error)) << error;
    std::vector<uint8_t> carried = image;
    damage(carried, digest);
    host::SetResource("UPDATE", PackageResourceId, kJapanese, TextOf(carried));
    host::SetResource("UPDATE", PackageDigestResourceId, kJapanese, TextOf(digest));
  };
  // Finds where an entry's data begins, counted from the start of the image, so a case can change
  // a byte of it. The steps build on each other: the header gives the number of entries, the
  // directory is read with it, and the offsets follow from the directory.
  auto entryData = [](const std::vector<uint8_t>& image, const char* name, bool* compressed) {
    PackageHeader header;
    EXPECT_EQ(CheckPackageHeader(image.data(), uint32_t(image.size()), &header).fault, PackageFault::None);
    std::vector<PackageEntry> directory(header.EntryCount);
    LoadPackageDirectory(image.data(), uint32_t(image.size()), header, directory.data());
    std::vector<uint64_t> offsets(header.EntryCount);
    ComputeDataOffsets(directory.data(), header.EntryCount, offsets.data());
    for (uint32_t i = 0; i < header.EntryCount; ++i) {
      if (std::string(directory[i].EntryName) != name) continue;
      *compressed = IsEntryCompressed(directory[i]);
      return size_t(offsets[i]);
    }
    ADD_FAILURE() << "no entry " << name;
    return size_t(0);
  };

  // The run without damage comes first: it shows that the digest itself is accepted, so the
  // failures below are due to the damage.
  embedWithDigest([](std::vector<uint8_t>&, std::vector<uint8_t>&) {});
  EXPECT_EQ(Run(), 1) << "a package that matches its digest runs as without one";
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(ReadFileAt("C:\\Game\\sys.arc"), TextOf(TextLikeBytes(4000, 4)));

  const Box damaged = Error(Sjis("アップデートファイルが壊れています。もう一度ダウンロードして下さい"));
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"a byte of a compressed entry",
       [&](std::vector<uint8_t>& image, std::vector<uint8_t>&) {
         // Starts as the opposite of what is expected, so a lookup that never sets it fails the
         // check. The case for the stored entry starts with true for the same reason.
         bool compressed = false;
         const size_t at = entryData(image, "sys.arc", &compressed);
         EXPECT_TRUE(compressed);
         image[at + 100] ^= 0x04;
       }},
      {"a byte of a stored entry",
       [&](std::vector<uint8_t>& image, std::vector<uint8_t>&) {
         bool compressed = true;
         const size_t at = entryData(image, "a.dat", &compressed);
         EXPECT_FALSE(compressed);
         image[at + 2] ^= 0x01;
       }},
      {"the package cut short", [](std::vector<uint8_t>& image, std::vector<uint8_t>&) { image.pop_back(); }},
      {"the package grown", [](std::vector<uint8_t>& image, std::vector<uint8_t>&) { image.push_back(0); }},
      {"the digest damaged", [](std::vector<uint8_t>&, std::vector<uint8_t>& digest) { digest[30] ^= 1; }},
      {"a digest of a kind this updater does not know",
       [](std::vector<uint8_t>&, std::vector<uint8_t>& digest) { digest[0] = 'X'; }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // SetUp has put update_ back to a.dat alone, so the line for sys.arc is added again in each
    // round.
    update_ += "UpdateFile01=sys.arc\r\n";
    embedWithDigest(c.damage);
    EXPECT_EQ(Run(), 0);  // also: nothing in the temporary folder
    EXPECT_EQ(Boxes(), std::vector<Box>{damaged});
    EXPECT_TRUE(host::RegistryOpens().empty());
    // SETUP.INI is the file the fixture wrote, so the stop came before the first file of the
    // update.
    EXPECT_EQ(ListFolder("C:\\Game"), std::vector<std::string>{"SETUP.INI"}) << "nothing written";
  }
}

// The package and its digest are taken in language 1041 only. Another language of either
// is one the system could pick over the publisher's (an English system prefers 1033), so
// the program is refused as damaged before anything is used, also when it carries no
// Japanese package at all; another resource id is not the updater's business.
TEST_F(Startup, ThePackageIsTakenInJapaneseOnly) {
  constexpr WORD kEnglish = 1033, kNeutral = 0;
  const std::string hidden = TextOf(BuildPackage({{"a.dat", BytesOf("hidden"), 0x01D0000000000000ull}}));
  const Box damaged = Error(Sjis("アップデートファイルが壊れています。もう一度ダウンロードして下さい"));
  const Box noPackage = Error("UPDATE.QPK not found");
  struct Case {
    const char* name;
    std::function<void()> carry;
    int code;
    std::vector<Box> boxes;
  } cases[] = {
      {"the package in 1041 and another in 1033",
       [&] { Embed(); host::SetResource("UPDATE", PackageResourceId, kEnglish, hidden); }, 0, {damaged}},
      {"the package in 1041 and another language-neutral",
       [&] { Embed(); host::SetResource("UPDATE", PackageResourceId, kNeutral, hidden); }, 0, {damaged}},
      {"a digest in 1033 beside the package",
       [&] { Embed(); host::SetResource("UPDATE", PackageDigestResourceId, kEnglish, "digest"); }, 0, {damaged}},
      {"a package in 1033 only", [&] { host::SetResource("UPDATE", PackageResourceId, kEnglish, hidden); }, 0,
       {damaged}},
      {"no package at all", [] {}, 0, {noPackage}},
      {"another id of UPDATE in 1033", [&] { Embed(); host::SetResource("UPDATE", 104, kEnglish, hidden); }, 1, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.carry();
    EXPECT_EQ(Run(), c.code);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_NE(ReadFileAt("C:\\Game\\a.dat"), "hidden") << "never the other language's package";
  }
}

}  // namespace
