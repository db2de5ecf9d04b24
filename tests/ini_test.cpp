// The host's GetPrivateProfileStringA: every case of tests/ini_cases.h (which the Wine
// test also puts to Windows' own function), and what only the emulation decides: how
// the file is found on the emulated drives, and the forms the updater never uses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/host/host_control.h"
#include "platform/win32.h"
#include "tests/ini_cases.h"
#include "tests/test_support.h"

namespace {

class IniTest : public MachineTest {
 protected:
  // The answer as a string, or "<count> mismatch" when the count is not its length.
  std::string Get(const char* section, const char* key, const char* file,
                  const char* defaultValue = "") {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    const DWORD count =
        GetPrivateProfileStringA(section, key, defaultValue, buffer, sizeof buffer, file);
    const std::string text(buffer, strnlen(buffer, sizeof buffer));
    return count == text.size() ? text : std::to_string(count) + " mismatch";
  }
};

TEST_F(IniTest, AnswersEveryCaseOfTheTable) {
  MakeFolderAt("C:\\INI");
  for (const ini_cases::File& file : ini_cases::Files())
    WriteFileAt("C:\\INI\\" + file.name, file.content);
  for (const ini_cases::Case& c : ini_cases::Cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ini_cases::Ask(c, "C:\\INI"), ini_cases::DescribeExpected(c));
  }
}

TEST_F(IniTest, FindsTheFileThroughTheDriveTable) {
  const std::string folder = Sjis("表示");  // 95 5C 8E A6: the trail byte 5C is no separator
  MakeFolderAt("C:\\" + folder);
  WriteFileAt("C:\\" + folder + "\\SETUP.INI", "[SETUP]\r\nGameDir=found\r\n");

  EXPECT_EQ(Get("SETUP", "GameDir", ("C:\\" + folder + "\\SETUP.INI").c_str()), "found");
  EXPECT_EQ(Get("SETUP", "GameDir", ("c:/" + folder + "/setup.ini").c_str()), "found");
  EXPECT_EQ(Get("SETUP", "GameDir", ("C:\\TEMP\\..\\" + folder + "\\SETUP.INI").c_str()),
            "found");
  host::SetCurrentDirectory("C:\\" + folder);
  EXPECT_EQ(Get("SETUP", "GameDir", "SETUP.INI"), "found");

  // A drive not in the table, a folder in the file's place: the default.
  EXPECT_EQ(Get("SETUP", "GameDir", "D:\\SETUP.INI", "none"), "none");
  EXPECT_EQ(Get("SETUP", "GameDir", ("C:\\" + folder).c_str(), "none"), "none");
  EXPECT_EQ(Get("SETUP", "GameDir", nullptr, "none"), "none");
}

TEST_F(IniTest, ReadsTheFileAsItIsAtEachCall) {
  WriteFileAt("C:\\SETUP.INI", "[SETUP]\r\nGameDir=before\r\n");
  EXPECT_EQ(Get("SETUP", "GameDir", "C:\\SETUP.INI"), "before");
  WriteFileAt("C:\\SETUP.INI", "[SETUP]\r\nGameDir=after\r\n");
  EXPECT_EQ(Get("SETUP", "GameDir", "C:\\SETUP.INI"), "after");
}

// Windows lists the sections or keys for a null section or key; the updater never asks,
// and the emulation answers nothing, not even the default.
TEST_F(IniTest, NullSectionOrKeyAnswersNothing) {
  WriteFileAt("C:\\SETUP.INI", "[SETUP]\r\nGameDir=x\r\n");
  EXPECT_EQ(Get(nullptr, "GameDir", "C:\\SETUP.INI", "default"), "");
  EXPECT_EQ(Get("SETUP", nullptr, "C:\\SETUP.INI", "default"), "");
  EXPECT_EQ(GetPrivateProfileStringA("SETUP", "GameDir", "", nullptr, 10, "C:\\SETUP.INI"), 0u);
}

}  // namespace
