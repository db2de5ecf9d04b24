// The journal a run leaves, as the next start finds it: settled back or forward when it is
// a run's, refused whole when it names anything a run does not touch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_journal.h"
#include "common/session.h"
#include "platform/host/host_control.h"
#include "platform/host/host_faults.h"
#include "tests/test_support.h"

namespace {

class Journal : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    MakeFolderAt("C:\\Game\\data");
    MakeFolderAt("C:\\Save");
    MakeFolderAt("C:\\windows");
    lstrcpyA(UpdateSession.InstPath, "C:\\Game");
    lstrcpyA(UpdateSession.DataPath, "C:\\Save");
  }
  void WriteJournal(const std::string& records) { WriteFileAt("C:\\Game\\updater.jnl", records); }
};

constexpr char kHeader[] = "UPDATER JOURNAL 1\r\n";

TEST_F(Journal, AJournalThatNamesWhatNoRunTouchesIsRefusedWhole) {
  // The first record is sound and would be undone; the second is not: nothing at all is
  // done, the journal stays, and the start is told.
  struct Case {
    const char* what;
    std::string record;
  } cases[] = {
      {"a target outside the folders", "R\tC:\\windows\\~upd00000001_0000.old\tC:\\windows\\~upd00000001_0000.tmp\tC:\\windows\\win.ini"},
      {"a target that climbs out", "R\tC:\\Game\\..\\windows\\~upd00000001_0000.old\tC:\\Game\\..\\windows\\~upd00000001_0000.tmp\tC:\\Game\\..\\windows\\win.ini"},
      {"a target through a link", "T\tC:\\Game\\linked\\~upd00000001_0000.tmp\tC:\\Game\\linked\\win.ini"},
      {"a temporary not of a run's name", "T\tC:\\Game\\save.dat\tC:\\Game\\bgm.dat"},
      {"a temporary beside another folder", "T\tC:\\Game\\data\\~upd00000001_0000.tmp\tC:\\Game\\bgm.dat"},
      {"an old file not named as set aside", "R\tC:\\Game\\~upd00000001_0000.tmp\tC:\\Game\\~upd00000001_0001.tmp\tC:\\Game\\bgm.dat"},
      {"a name one letter short", "T\tC:\\Game\\~upd0000001_0000.tmp\tC:\\Game\\bgm.dat"},
      {"a folder outside", "F\tC:\\windows\\fonts"},
      {"the installation folder itself", "F\tC:\\Game"},
      {"a record with a field too many", "T\tC:\\Game\\~upd00000001_0000.tmp\tC:\\Game\\bgm.dat\tC:\\Game\\x"},
      {"a record of no known kind", "X\tC:\\Game\\bgm.dat"},
      {"an empty line", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    host::CreateLink("C:\\Game\\linked", "C:\\windows");
    WriteFileAt("C:\\windows\\win.ini", "the system's");
    WriteFileAt("C:\\windows\\~upd00000001_0000.old", "planted");
    WriteFileAt("C:\\Game\\save.dat", "the player's");
    WriteFileAt("C:\\Game\\bgm.dat", "new bgm");
    WriteFileAt("C:\\Game\\~upd00000001_0007.old", "old bgm");
    const std::string journal = std::string(kHeader) +
                                "R\tC:\\Game\\~upd00000001_0007.old\tC:\\Game\\~upd00000001_0007.tmp\tC:\\Game\\bgm.dat\r\n" +
                                c.record + "\r\n";
    WriteJournal(journal);
    EXPECT_EQ(RepairInstallation(), RepairFailed);
    EXPECT_EQ(ReadFileAt("C:\\Game\\updater.jnl"), journal);
    EXPECT_EQ(ReadFileAt("C:\\Game\\bgm.dat"), "new bgm");
    EXPECT_EQ(ReadFileAt("C:\\Game\\~upd00000001_0007.old"), "old bgm");
    EXPECT_EQ(ReadFileAt("C:\\windows\\win.ini"), "the system's");
    EXPECT_EQ(ReadFileAt("C:\\windows\\~upd00000001_0000.old"), "planted");
    EXPECT_EQ(ReadFileAt("C:\\Game\\save.dat"), "the player's");
    EXPECT_EQ(ListFolder("C:\\windows"), (std::vector<std::string>{"win.ini", "~upd00000001_0000.old"}));
  }
}

TEST_F(Journal, WhatAKillCanLeaveOfTheJournalItselfIsSettled) {
  // A journal is written record by record, each flushed before its change: a kill can
  // cut the header or the last record, or leave bytes that are no record after them.
  // Nothing after the last whole record was done, so what is cut is passed over.
  struct Case {
    const char* what;
    std::string text;
    RepairResult result;
  } cases[] = {
      {"empty: killed as it was made", "", RepairDone},
      {"the header cut", "UPDATER JOU", RepairDone},
      {"the header without its line feed", "UPDATER JOURNAL 1\r", RepairDone},
      {"the header alone", kHeader, RepairDone},
      {"a record cut", std::string(kHeader) + "T\tC:\\Game\\~upd00000001_00", RepairDone},
      {"zeros after a record", std::string(kHeader) + "T\tC:\\Game\\~upd00000001_0000.tmp\tC:\\Game\\a.dat\r\n" +
                                   std::string(512, '\0'), RepairDone},
      // A file of that name that is no journal is not the updater's to delete.
      {"another program's file", "hello\r\n", RepairFailed},
      // Larger than any run writes (here: 12 MiB of sound records): not read at all.
      {"a journal too large for a run", std::string(kHeader) + [] {
         std::string many;
         const std::string record = "T\tC:\\Game\\~upd00000001_0001.tmp\tC:\\Game\\a.dat\r\n";
         while (many.size() < (12u << 20)) many += record;
         return many;
       }(), RepairFailed},
      {"another program's file without a line", "hello", RepairFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteFileAt("C:\\Game\\~upd00000001_0000.tmp", "staged");
    WriteJournal(c.text);
    EXPECT_EQ(RepairInstallation(), c.result);
    EXPECT_EQ(ExistsAt("C:\\Game\\updater.jnl"), c.result == RepairFailed);
    // The one temporary a record names goes; it stays where no whole record named it.
    const bool named = c.text.find("0000.tmp\t") != std::string::npos;
    EXPECT_EQ(ExistsAt("C:\\Game\\~upd00000001_0000.tmp"), !named);
  }
}

TEST_F(Journal, NoJournalOrOneHeldByAnotherProcess) {
  EXPECT_EQ(RepairInstallation(), RepairNone);
  WriteJournal(std::string(kHeader) + "T\tC:\\Game\\~upd00000001_0000.tmp\tC:\\Game\\a.dat\r\n");
  WriteFileAt("C:\\Game\\~upd00000001_0000.tmp", "staged");
  host::HoldOpen("C:\\Game\\updater.jnl");
  EXPECT_EQ(RepairInstallation(), RepairHeld);
  EXPECT_TRUE(ExistsAt("C:\\Game\\~upd00000001_0000.tmp")) << "a running update's files are left alone";
  TearDown();
  SetUp();
  MakeFolderAt("C:\\Game\\updater.jnl");
  EXPECT_EQ(RepairInstallation(), RepairFailed) << "a folder in the journal's place";
}

TEST_F(Journal, ADataFolderElsewhereIsSettledWithTheInstallation) {
  // The data folder lies outside the installation folder (even on another drive): its
  // staged files lie beside their targets there, and the one journal in the
  // installation folder names them.
  host::SetDrive('D', host::DriveKind::Fixed, root_ + "/d");
  MakeFolderAt("D:\\Save");
  lstrcpyA(UpdateSession.DataPath, "D:\\Save");
  WriteFileAt("D:\\Save\\slot.dat", "new slot");
  WriteFileAt("D:\\Save\\~upd00000001_0001.old", "old slot");
  WriteFileAt("C:\\Game\\~upd00000001_0000.tmp", "staged bgm");
  WriteJournal(std::string(kHeader) +
               "T\tD:\\Save\\~upd00000001_0001.tmp\tD:\\Save\\slot.dat\r\n"
               "T\tC:\\Game\\~upd00000001_0000.tmp\tC:\\Game\\bgm.dat\r\n"
               "R\tD:\\Save\\~upd00000001_0001.old\tD:\\Save\\~upd00000001_0001.tmp\tD:\\Save\\slot.dat\r\n");
  EXPECT_EQ(RepairInstallation(), RepairDone);
  EXPECT_EQ(ReadFileAt("D:\\Save\\slot.dat"), "old slot");
  EXPECT_EQ(ListFolder("D:\\Save"), std::vector<std::string>{"slot.dat"});
  EXPECT_EQ(ListFolder("C:\\Game"), std::vector<std::string>{"data"});
}

}  // namespace
