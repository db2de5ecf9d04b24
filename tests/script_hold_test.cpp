// The update script as start-up holds it, on the host emulation: every attempt of
// tests/script_hold_cases.h gives the answer the Wine probe gives (tests/
// script_hold_wine_test.cpp), so the start-up and scenario tests that rely on the
// emulation's sharing stand on the real platform's rules.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "tests/script_hold_cases.h"
#include "tests/test_support.h"

namespace {

class ScriptHold : public MachineTest {};

TEST_F(ScriptHold, AnotherProgramCanReadTheHeldScriptButNotChangeIt) {
  HANDLE held = script_hold::Hold("C:\\TEMP\\held.ini");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(script_hold::Attempts("C:\\TEMP\\held.ini", "C:\\TEMP\\spare.ini"), script_hold::Expected());
  EXPECT_EQ(script_hold::ReadCompany("C:\\TEMP\\held.ini"), "Maker");
  EXPECT_EQ(ReadFileAt("C:\\TEMP\\held.ini"), script_hold::kContent);
  CloseHandle(held);
  EXPECT_TRUE(DeleteFileA("C:\\TEMP\\held.ini"));
  EXPECT_TRUE(ListFolder("C:\\TEMP").empty());
}

TEST_F(ScriptHold, AFileThatExistsIsNotHeld) {
  WriteFileAt("C:\\TEMP\\held.ini", script_hold::kForeign);
  EXPECT_EQ(script_hold::Hold("C:\\TEMP\\held.ini"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFileAt("C:\\TEMP\\held.ini"), script_hold::kForeign);
}

}  // namespace
