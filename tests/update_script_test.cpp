// The UPDATE section of the update script: the worked lines, list ends, the selectors,
// the entry name, and values cut to their buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_script.h"
#include "common/session.h"
#include "platform/host/host_control.h"
#include "tests/test_support.h"

namespace {

// Each test writes a small script into the emulated machine, has the reader parse it for one
// installation mode, and compares the records left in the global UpdateSession with worked values.
// Read carries the common path: it wraps the lines in a whole file, calls ReadUpdateEntries and
// keeps the two "has entries" flags. Those flags tell whether the script lists anything, while the
// counts in UpdateSession tell how many lines gave a record, so the tests check them separately. A
// test may read several times, since a new reading replaces the earlier records.
class UpdateScript : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    UpdateSession.KeysOptional = 1;
  }
  // The body comes last, directly under [UPDATE], so its keys belong to that section; each line
  // must bring its own CRLF. The mode is what a leading digit selector is matched against: under
  // mode 2, "2,x" applies and "1,x" does not.
  void Read(const std::string& body, uint32_t mode) {
    WriteFileAt("C:\\TEMP\\UPDATE.INI", "[SETUP]\r\nGameTitle=x\r\n[UPDATE]\r\n" + body);
    ReadUpdateEntries("C:\\TEMP\\UPDATE.INI", mode, &hasUpdate_, &hasCopy_);
  }
  // Starting at -1 makes a first reading that leaves a flag unset fail against both 0 and 1.
  int hasUpdate_ = -1, hasCopy_ = -1;
};

TEST_F(UpdateScript, TheWorkedUpdateFileLines) {
  // A selector is exactly one character before a comma or the end of the line, so "12" and "u "
  // are targets and the text after their comma is dropped. With "2,d,save\config.dat" the mode
  // digit goes first, then the kind letter. Only a backslash separates folders, and one that is
  // the second byte of a cp932 character does not count.
  struct Case {
    std::string line;
    bool applies;
    int32_t kind;
    std::string target;
    std::string entry;
  } cases[] = {
      {"bgm.dat", true, KindPlain, "bgm.dat", "bgm.dat"},
      {"u, data\\sys.arc", true, KindNewer, "data\\sys.arc", "sys.arc"},
      {"2,d,save\\config.dat", true, KindData, "save\\config.dat", "config.dat"},
      {"D,save\\config.dat", true, KindData, "save\\config.dat", "config.dat"},
      {"U,a.dat", true, KindNewer, "a.dat", "a.dat"},
      {"1,u,data\\sys.arc", false, 0, "", ""},
      {"2,data\\sys.arc", true, KindPlain, "data\\sys.arc", "sys.arc"},
      {"12,data\\sys.arc", true, KindPlain, "12", "12"},
      {"u ,data\\sys.arc", true, KindPlain, "u ", "u "},
      {"\x95\x5C.dat", true, KindPlain, "\x95\x5C.dat", "\x95\x5C.dat"},
      {"d\\\x95\x5C\\\x83\x5C.dat", true, KindPlain, "d\\\x95\x5C\\\x83\x5C.dat", "\x83\x5C.dat"},
      {"data/sys.arc", true, KindPlain, "data/sys.arc", "data/sys.arc"},
      {"2", true, KindPlain, "", ""},
      {"d", true, KindData, "", ""},
      {"2,u", true, KindNewer, "", ""},
      {"a,b,c,d", true, KindPlain, "a", "a"},
      {"u,,x", true, KindNewer, "", ""},
  };
  // The script is code page 932 whatever the system's: the same reading under each.
  for (const UINT codePage : kSystemCodePages) {
    host::SetSystemCodePage(codePage);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.line << " under code page " << codePage);
      Read("UpdateFile00=" + c.line + "\r\n", 2);
      EXPECT_EQ(hasUpdate_, 1);
      // This stops the test on a wrong count, before record 0 is read.
      ASSERT_EQ(UpdateSession.UpdateActionCount, c.applies ? 1 : 0);
      if (!c.applies) continue;
      const UpdateActionRecord& r = UpdateSession.UpdateAction[0];
      EXPECT_EQ(r.ActionKind, c.kind);
      EXPECT_EQ(std::string(r.TargetPath), c.target);
      // NameOffset indexes into TargetPath: for "data\sys.arc" it is 5, which leaves "sys.arc".
      EXPECT_EQ(std::string(r.TargetPath + r.NameOffset), c.entry);
    }
  }
}

TEST_F(UpdateScript, TheWorkedCopyFileLines) {
  // After the mode selector, a single character before a colon gives the disc as its distance from
  // '0', so "x:movie" expects 120 - 48 = 72. "10:movie" has two characters there and stays a plain
  // path with disc 0. Later commas belong to the path, unlike in UpdateFile lines.
  struct Case {
    std::string line;
    bool applies;
    int32_t disc;
    std::string path;
  } cases[] = {
      {"1:movie", true, 1, "movie"},
      {"2,1:movie\\op.mpg", true, 1, "movie\\op.mpg"},
      {"3,1:movie", false, 0, ""},
      {"manual", true, 0, "manual"},
      {"10:movie", true, 0, "10:movie"},
      {"2,manual, with commas ,", true, 0, "manual, with commas ,"},
      {"x:movie", true, 'x' - '0', "movie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Read("CopyFile00=" + c.line + "\r\n", 2);
    EXPECT_EQ(hasCopy_, 1);
    EXPECT_EQ(hasUpdate_, 0);
    ASSERT_EQ(UpdateSession.DiscCopyActionCount, c.applies ? 1 : 0);
    if (!c.applies) continue;
    EXPECT_EQ(UpdateSession.DiscCopyAction[0].Disc, c.disc);
    EXPECT_EQ(std::string(UpdateSession.DiscCopyAction[0].RelativePath), c.path);
  }
}

TEST_F(UpdateScript, ListsEndAtTheFirstGapAndAfterNumber15) {
  std::string all;
  // Seventeen entries are written for each list, 00 to 16, so the last one must go unread.
  for (int n = 0; n <= 16; ++n) {
    char key[80];
    std::snprintf(key, sizeof key, "UpdateFile%02d=f%d\r\nCopyFile%02d=c%d\r\n", n, n, n, n);
    all += key;
  }
  Read(all, 0);
  EXPECT_EQ(UpdateSession.UpdateActionCount, 16);
  EXPECT_STREQ(UpdateSession.UpdateAction[15].TargetPath, "f15");
  EXPECT_EQ(UpdateSession.DiscCopyActionCount, 16);

  Read("UpdateFile00=a\r\nUpdateFile02=c\r\nCopyFile01=x\r\n", 0);
  EXPECT_EQ(UpdateSession.UpdateActionCount, 1);
  EXPECT_EQ(hasCopy_, 0) << "without CopyFile00 the copy list is empty";
  EXPECT_EQ(UpdateSession.DiscCopyActionCount, 0);
}

TEST_F(UpdateScript, EveryKeyIsOptionalWhateverKeysOptionalSays) {
  // Each list ends at a missing key, and the section's numbers may be absent: none of it
  // is a message, even before anything has set KeysOptional.
  UpdateSession.KeysOptional = 0;
  WriteFileAt("C:\\TEMP\\UPDATE.INI", "[UPDATE]\r\nUpdateFile00=a\r\n");
  // The whole section is read here, not just its entries, so the absent disk space number is
  // covered too and comes out as 0.
  ReadUpdateSection("C:\\TEMP\\UPDATE.INI", 0);
  EXPECT_EQ(UpdateSession.UpdateActionCount, 1);
  EXPECT_EQ(UpdateSession.RequiredDiskSpace, 0);
  EXPECT_TRUE(host::MessageBoxes().empty());
  EXPECT_EQ(UpdateSession.KeysOptional, 0);
}

TEST_F(UpdateScript, LinesThatDoNotApplyStillCountAsEntriesAndTakeNoSlot) {
  Read("UpdateFile00=1,a\r\nUpdateFile01=b\r\nUpdateFile02=3,c\r\nCopyFile00=1,1:m\r\n", 2);
  EXPECT_EQ(hasUpdate_, 1);
  EXPECT_EQ(hasCopy_, 1);
  ASSERT_EQ(UpdateSession.UpdateActionCount, 1);
  // Records are packed: "b" comes from UpdateFile01 but sits at index 0, so an index is not the
  // script's number.
  EXPECT_STREQ(UpdateSession.UpdateAction[0].TargetPath, "b");
  EXPECT_EQ(UpdateSession.DiscCopyActionCount, 0);
  // The tables are rebuilt from empty at every reading.
  Read("", 2);
  EXPECT_EQ(hasUpdate_, 0);
  EXPECT_EQ(hasCopy_, 0);
  EXPECT_EQ(UpdateSession.UpdateActionCount, 0);
}

TEST_F(UpdateScript, ValuesAreCutToTheirBuffersAndALongFieldIsRefused) {
  // A CopyFile value is cut to 259 bytes; an UpdateFile value to 1023 bytes, and a
  // field over 259 bytes makes its line take no record.
  const std::string longPath(300, 'p');
  // The 300 bytes fit the UpdateFile value buffer, so that line is refused for its field length
  // and not cut, and reading goes on to UpdateFile01.
  Read("CopyFile00=" + longPath + "\r\nUpdateFile00=" + longPath + "\r\nUpdateFile01=ok\r\n", 0);
  ASSERT_EQ(UpdateSession.DiscCopyActionCount, 1);
  EXPECT_EQ(std::string(UpdateSession.DiscCopyAction[0].RelativePath), std::string(259, 'p'));
  ASSERT_EQ(UpdateSession.UpdateActionCount, 1);
  EXPECT_STREQ(UpdateSession.UpdateAction[0].TargetPath, "ok");

  // 1023 bytes of the value are seen: "u," and 1013 blanks leave 8 bytes of the target.
  const std::string blanks(1013, ' ');
  // The cut comes before the blanks are skipped, otherwise all ten letters would survive. The
  // skipped blanks do not count towards the 259-byte field limit.
  Read("UpdateFile00=u," + blanks + "abcdefghij\r\n", 0);
  ASSERT_EQ(UpdateSession.UpdateActionCount, 1);
  EXPECT_STREQ(UpdateSession.UpdateAction[0].TargetPath, "abcdefgh");
}

}  // namespace
