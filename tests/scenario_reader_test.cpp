// The scenario reader's default installation: what "installation: default" stands for,
// and each way a scenario says what differs, down to the order of the registry values
// and of the SETUP.INI lines (the machine a scenario builds is made in that order); and
// the names that machine's files get on a system of another code page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/scenario/machine.h"
#include "tests/scenario/scenario.h"
#include "tests/test_support.h"

namespace {

const std::vector<std::string> kDefaultSetupIni = {
    "[SETUP]",        "CompanyName=Maker", "GameTitle=The Game", "GameDir=TheGame", "GameExe=game.exe",
    "UninstExe=uninst.exe", "SetupBmp=a.bmp", "InstallSelects=0",  "Shortcuts=0",     "GameClass=GameWindow"};

std::vector<std::string> With(std::vector<std::string> lines, size_t at, const std::string& line) {
  if (at < lines.size()) lines[at] = line;
  else lines.push_back(line);
  return lines;
}

// The registry values as NAME=VALUE, a dword as NAME=dword N.
std::vector<std::string> ValuesOf(const scenario::RegistryKey& key) {
  std::vector<std::string> values;
  for (const scenario::RegistryValue& v : key.values) {
    values.push_back(v.name + "=" +
                     (v.kind == scenario::RegistryValue::Kind::Dword ? "dword " + std::to_string(v.number) : v.text));
  }
  return values;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool Load(const std::string& text, scenario::Scenario* s, std::string* error) {
  TemporaryFolder folder("scenario-reader");
  const std::string path = folder.path() + "/case.scn";
  std::ofstream(path, std::ios::binary) << "title: a case\n" << text;
  return scenario::LoadScenario(path, s, error);
}

TEST(ScenarioReader, TheDefaultInstallationAndWhatAScenarioChanges) {
  const std::vector<std::string> kDefaultValues = {"InstPath=C:\\Game", "DataPath=C:\\Game\\save",
                                                   "InstMode=dword 0"};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> values;  // of Software\Maker\TheGame
    std::string setupIniPath;         // empty: no SETUP.INI
    std::vector<std::string> setupIni;
  } cases[] = {
      {"the default", "installation: default\n", kDefaultValues, "C:\\Game\\SETUP.INI", kDefaultSetupIni},
      {"in another folder", "installation: default in D:\\Game\n",
       {"InstPath=D:\\Game", "DataPath=D:\\Game\\save", "InstMode=dword 0"}, "D:\\Game\\SETUP.INI",
       kDefaultSetupIni},
      {"values set keep their place, a new one comes last",
       "installation: default\n  InstMode = dword 2\n  Extra = \"x\"\n  DataPath = \"C:\\\\Game\"\n",
       {"InstPath=C:\\Game", "DataPath=C:\\Game", "InstMode=dword 2", "Extra=x"}, "C:\\Game\\SETUP.INI",
       kDefaultSetupIni},
      {"values left out", "installation: default\n  DataPath: absent\n  InstMode: absent\n", {"InstPath=C:\\Game"},
       "C:\\Game\\SETUP.INI", kDefaultSetupIni},
      {"a SETUP.INI line set in its place", "installation: default\n  SETUP.INI: InstallSelects=4\n",
       kDefaultValues, "C:\\Game\\SETUP.INI", With(kDefaultSetupIni, 7, "InstallSelects=4")},
      {"a new SETUP.INI line comes last, even when its key begins another's",
       "installation: default\n  SETUP.INI: Game=1\n  SETUP.INI: DiskCheckFile1=CHECK1.DAT\n", kDefaultValues,
       "C:\\Game\\SETUP.INI", With(With(kDefaultSetupIni, 10, "Game=1"), 11, "DiskCheckFile1=CHECK1.DAT")},
      {"no SETUP.INI", "installation: default\n  SETUP.INI: absent\n", kDefaultValues, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scenario::Scenario s;
    std::string error;
    // The scenario's own files come after the installation's.
    ASSERT_TRUE(Load(c.text + "files:\n  C:\\Game\\bgm.dat: \"old\"\n", &s, &error)) << error;
    ASSERT_EQ(s.registry.size(), 1u);
    EXPECT_EQ(s.registry[0].path, "Software\\Maker\\TheGame");
    EXPECT_EQ(ValuesOf(s.registry[0]), c.values);
    ASSERT_EQ(s.files.size(), c.setupIniPath.empty() ? 1u : 2u);
    EXPECT_EQ(s.files.back().path, "C:\\Game\\bgm.dat");
    if (c.setupIniPath.empty()) continue;
    EXPECT_EQ(s.files[0].path, c.setupIniPath);
    EXPECT_EQ(s.files[0].content, Lines(c.setupIni));
  }
}

TEST(ScenarioReader, WhatTheDefaultInstallationRefuses) {
  struct Case {
    std::string text;
    std::string error;  // a part of the message
  } cases[] = {
      {"installation: default\n  Missing: absent\n", "line 3: the installation's key has no value Missing"},
      {"installation: default\n  SETUP.INI: InstallSelects\n", "line 3: SETUP.INI: KEY=VALUE"},
      {"installation: default\n  SETUP.INI: =4\n", "line 3: SETUP.INI: KEY=VALUE"},
      {"installation: default\n  InstMode dword 2\n", "line 3: NAME = "},
      {"installation: default at C:\\Game\n", "line 2: installation: default, or installation: default in FOLDER"},
      {"installation: default\ninstallation: default in D:\\Game\n", "line 3: one installation: per scenario"},
      {"installation: default\nfiles:\n  C:\\Game\\SETUP.INI:\n    [SETUP]\n",
       "line 4: C:\\Game\\SETUP.INI is the installation's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    scenario::Scenario s;
    std::string error;
    EXPECT_FALSE(Load(c.text, &s, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The windows open before the run: a game's, made by an ANSI program unless the line says
// unicode, and another updater's.
TEST(ScenarioReader, WindowsOpenBeforeTheRun) {
  scenario::Scenario s;
  std::string error;
  ASSERT_TRUE(Load("windows:\n  game GameWindow \"The Game\"\n  game unicode ゲーム窓 \"星降る夜の物語 Ver1.00\"\n"
                   "  updater \"The Game アップデータ 1.02\"\n",
                   &s, &error))
      << error;
  ASSERT_EQ(s.windows.size(), 3u);
  EXPECT_EQ(s.windows[0].className, "GameWindow");
  EXPECT_EQ(s.windows[0].title, "The Game");
  EXPECT_FALSE(s.windows[0].unicode);
  EXPECT_EQ(s.windows[1].className, "ゲーム窓");
  EXPECT_EQ(s.windows[1].title, "星降る夜の物語 Ver1.00");
  EXPECT_TRUE(s.windows[1].unicode);
  EXPECT_EQ(s.windows[2].className, "#32770");
  EXPECT_FALSE(s.windows[2].unicode);

  for (const char* wrong : {"windows:\n  game GameWindow\n", "windows:\n  window GameWindow \"The Game\"\n"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(Load(wrong, &s, &error));
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  }
}

// The names an installer of code page 932 texts leaves on another system, as Windows'
// tables read its bytes: under 1252 every byte is a character (0x81, which Windows leaves
// undefined there, reads as U+0081) and the trail byte 0x5C of 表 is a backslash; under 936
// a code page 932 pair is one character. Under Wine such a path lies on the host in UTF-8
// of those characters, split where the system splits it.
TEST(ScenarioMachine, NamesAsAnotherSystemReadsTheirCodePage932Bytes) {
  struct Case {
    const char* text;
    unsigned codePage;
    const char* read;
  } const cases[] = {
      {"テスト", 932, "テスト"},        {"テスト", 1252, "ƒeƒXƒg"},      {"ゲーム", 1252, "ƒQ\u0081[ƒ€"},
      {"表.dat", 1252, "•\\.dat"},  {"テスト", 936, "僥僗僩"},        {"表.dat", 936, "昞.dat"},
      {"save", 1252, "save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " under " + std::to_string(c.codePage));
    const std::string read = scenario::InSystemCodePage(c.text, c.codePage);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(scenario::FromSystemCodePage(read, c.codePage), c.text);
  }
  scenario::HostLayout layout{{{'C', "/c"}}, true};
  layout.systemCodePage = 1252;
  EXPECT_EQ(scenario::HostPathOf(layout, "C:\\ゲーム\\表計算\\a.txt"), "/c/ƒQ\u0081[ƒ€/•/ŒvŽZ/a.txt");
  layout.systemCodePage = 936;
  EXPECT_EQ(scenario::HostPathOf(layout, "C:\\ゲーム\\表計算\\a.txt"), "/c/僎乕儉/昞寁嶼/a.txt");
}

}  // namespace
