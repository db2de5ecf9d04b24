// The update script check: a table of scripts, each broken in one way (or sound), with
// the exact findings the publisher reads. Scripts are written in UTF-8 here and given to
// the check in code page 932, as they travel; messages come back in UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/check/script_check.h"
#include "tests/test_support.h"

namespace {

const std::string kSetup =
    "[SETUP]\r\nCompanyName=Example\r\nGameTitle=Example Game\r\nGameClass=ExampleClass\r\n"
    "GameDir=ExampleGame\r\n";

// One row of the table. It is an aggregate, so a row fills the fields in the order they are
// declared; setup comes last, with a default, so that a row that only varies the update lines can
// leave it out.
struct Case {
  const char* label;
  // Empty means that the script gets no [UPDATE] header at all, not a header with nothing under
  // it. The lines are copied as they are, so a row can also put a comment or a second [UPDATE]
  // header among them.
  std::string update;                // the [UPDATE] section's lines, "\n" between them
  // UPDATE.INI is added by the test and must not be listed here. A target path is matched by its
  // last part, without regard to case, so data\sys.arc needs the entry sys.arc. An entry that no
  // line resolves to brings a warning of its own, which is why a row that breaks its only
  // UpdateFile line often expects a second finding.
  std::vector<std::string> entries;  // besides UPDATE.INI, in UTF-8
  // Compared by position, so the order is part of what is tested: where a row has both, the
  // findings about keys and sections come before those about unnamed entries.
  std::vector<ScriptFinding> expected;
  // A row that gives its own text replaces the whole section, and with it the line numbering that
  // kSetup provides. An empty string leaves the script without a [SETUP] section, and all four
  // required keys are then reported.
  std::string setup = kSetup;
};

// The braces fill the finding in the order error flag, place, message, so true makes it an error.
ScriptFinding E(const std::string& where, const std::string& message) { return {true, where, message}; }
// The same mistake can be expected at either level, depending on the entries: "x" before the comma
// is an error when the package has no entry "x", while "bgm" in 2,bgm,x.dat is only a warning
// because an entry "bgm" exists and the line still resolves to it.
ScriptFinding W(const std::string& where, const std::string& message) { return {false, where, message}; }

// Builds the script text in UTF-8 and converts it as a whole at the end, so the rows can be
// written in readable Japanese while the check sees code page 932 bytes. The setup text already
// carries its own line ends; the update lines get theirs here.
std::string Script(const Case& c) {
  std::string text = c.setup;
  if (!c.update.empty()) {
    text += "[UPDATE]\r\n";
    // The bound is <= because at moves one past the separator. For "a\nb" the passes start at 0
    // and 2, and the next value, 4, is past the size of 3 and ends the loop. An update that ended
    // in "\n" would start one more pass at exactly its size and add an empty line, which would
    // shift later line numbers.
    for (size_t at = 0; at <= c.update.size();) {
      size_t end = c.update.find('\n', at);
      // The last line has no "\n" after it, so it runs to the end of the string; without this, end
      // + 1 would wrap round to 0 and the loop would start over.
      if (end == std::string::npos) end = c.update.size();
      text += c.update.substr(at, end - at) + "\r\n";
      at = end + 1;
    }
  }
  // Converting only now lets the split above work on UTF-8, where the byte of "\n" cannot be part
  // of a longer character.
  return Sjis(text);
}

// Makes values of a known length in bytes, one per character, to go past the limits the messages
// name: 300 and 270 against 259 for a registry name or a field, and 1100 against 1023 for a whole
// value. The 1100-byte row expects the line's limit alone to be reported, although its path is
// over the field's limit too.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Each row is run on its own, with fresh lists, and its findings must equal the expected ones in
// number, order, level and wording. A change to a message in the check therefore has to be made
// here as well.
TEST(ScriptCheck, EachFaultWithItsMessage) {
  // Names UpdateFile01 outright, so it fits only rows whose list breaks at that number, whether
  // the line is missing or has an empty value.
  const std::string gap = "never read: UpdateFile01 is missing or empty, and the list ends there";
  // The common end of the message for a refused UpdateFile target; the part before it, written out
  // in each row, names the rule that the path breaks.
  const std::string outside = "the updater writes only inside the game's folders and fails this line";
  // The counterpart for CopyFile lines. One path serves as both source and target there, so the
  // message speaks of the disc as well as the game's folder.
  const std::string copyOutside = "it is both the source on the disc and the target in the game's "
                                  "folder, and the updater fails this copy";
  // Some expected values follow from how text is read. The mode "x" gives 72 because its code,
  // 120, less that of "0", 48, is 72. A disk space of -1 becomes 4294967295 as an unsigned 32-bit
  // number. ソ is the bytes 0x83 0x5C in code page 932; code page 1252 reads them as ƒ and a
  // backslash, so ソCON becomes a folder followed by the device CON. ソース.arc is split the same way,
  // but no part of it is a device or only dots, so it brings no finding.
  const Case cases[] = {
      {"sound: the worked lines of every selector, mode and separator",
       "UpdateFile00=bgm.dat\nUpdateFile01=u, data\\sys.arc\nUpdateFile02=2,d,save\\config.dat\n"
       "UpdateFile03=D,save\\config.dat\nUpdateFile04=data\\表.dat\nUpdateFile05=1,u,data\\sys.arc\n"
       "CopyFile00=1:movie\nCopyFile01=manual\nCopyFile02=2,3:movie\\op.mpg\n"
       "RequiredDiskSpace=1000000\nOverwriteOnly=0",
       {"bgm.dat", "sys.arc", "config.dat", "表.dat"},
       {}},
      {"required keys missing or empty", "UpdateFile00=bgm.dat", {"bgm.dat"},
       {E("[SETUP] GameClass", "missing or empty: the updater stops at start-up without it"),
        E("[SETUP] GameDir", "missing or empty: the updater stops at start-up without it")},
       "[SETUP]\r\nCompanyName=Example\r\nGameTitle=Example Game\r\nGameDir=\r\n"},
      {"no SETUP section at all", "UpdateFile00=bgm.dat", {"bgm.dat"},
       {E("[SETUP] CompanyName", "missing or empty: the updater stops at start-up without it"),
        E("[SETUP] GameTitle", "missing or empty: the updater stops at start-up without it"),
        E("[SETUP] GameClass", "missing or empty: the updater stops at start-up without it"),
        E("[SETUP] GameDir", "missing or empty: the updater stops at start-up without it")},
       ""},
      {"a registry name cut to fit", "UpdateFile00=bgm.dat", {"bgm.dat"},
       {E("[SETUP] CompanyName", "the value is 300 bytes long; the updater reads only the first 259"),
        W("[SETUP] UpdaterTitle", "the value is 270 bytes long; the updater reads only the first 259")},
       "[SETUP]\r\nCompanyName=" + Repeat('c', 300) + "\r\nGameTitle=T\r\nGameClass=C\r\nGameDir=D\r\n"
       "UpdaterTitle=" + Repeat('t', 270) + "\r\n"},
      {"nothing to do", "", {},
       {E("[UPDATE]", "no UpdateFile00 and no CopyFile00: the update run stops with \"No "
                      "'UpdateFileXX' and 'CopyFileXX'\"")}},
      {"a gap ends the list", "UpdateFile00=bgm.dat\nUpdateFile02=sys.arc", {"bgm.dat", "sys.arc"},
       {W("[UPDATE] UpdateFile02", gap),
        W("entry \"sys.arc\"", "no UpdateFile line names it; the updater never writes it")}},
      {"an empty line ends the list too", "UpdateFile00=bgm.dat\nUpdateFile01=\nUpdateFile02=bgm.dat",
       {"bgm.dat"},
       {W("[UPDATE] UpdateFile01", "empty: the updater takes it as missing, and the list ends here"),
        W("[UPDATE] UpdateFile02", gap)}},
      {"number 16 and a one-digit number are never read",
       "UpdateFile00=bgm.dat\nUpdateFile16=bgm.dat\nupdatefile1=bgm.dat\nCopyFile100=1:x", {"bgm.dat"},
       {W("[UPDATE] UpdateFile16", "never read: the updater reads UpdateFile00 to UpdateFile15 only"),
        W("[UPDATE] updatefile1", "never read: the updater asks for UpdateFile01, with two digits"),
        W("[UPDATE] CopyFile100", "never read: the updater reads CopyFile00 to CopyFile15 only")}},
      {"the entry is missing", "UpdateFile00=u,data\\音楽.dat", {},
       {E("[UPDATE] UpdateFile00", "the package has no entry \"音楽.dat\" (the last part of the "
                                   "target path \"data\\音楽.dat\")")}},
      {"the entry is found without regard to case", "UpdateFile00=BGM.DAT", {"bgm.dat"}, {}},
      {"targets in folders the game may not have yet pass without a word",
       "UpdateFile00=movie\\op\\op.mpg\nUpdateFile01=u,ソ\\表\\voice.ogg\nUpdateFile02=d,slots\\slot.dat",
       {"op.mpg", "voice.ogg", "slot.dat"}, {}},
      {"a 15-byte entry name", "UpdateFile00=data\\ABCDEFGHIJK.BIN", {},
       {E("[UPDATE] UpdateFile00", "the package entry name \"ABCDEFGHIJK.BIN\" (from the target "
                                   "path \"data\\ABCDEFGHIJK.BIN\") is 15 bytes long; an entry name "
                                   "holds at most 14")}},
      {"a blank before the comma keeps the selector from being one", "UpdateFile00=u ,bgm.dat",
       {"bgm.dat"},
       {E("[UPDATE] UpdateFile00", "\"u \" before the comma is not a selector: a field keeps the "
                                   "blanks before its comma, so the updater takes \"u \" for the "
                                   "target path and ignores \"bgm.dat\"; the package has no entry \"u \""),
        W("entry \"bgm.dat\"", "no UpdateFile line names it; the updater never writes it")}},
      {"two digits are no mode filter", "UpdateFile00=12,bgm.dat", {"bgm.dat"},
       {E("[UPDATE] UpdateFile00", "\"12\" before the comma is neither a mode filter (a single "
                                   "digit 0-9) nor a selector (u or d), so the updater takes \"12\" "
                                   "for the target path and ignores \"bgm.dat\"; the package has no "
                                   "entry \"12\""),
        W("entry \"bgm.dat\"", "no UpdateFile line names it; the updater never writes it")}},
      {"a letter that is no selector", "UpdateFile00=x,data\\data.bin", {"data.bin"},
       {E("[UPDATE] UpdateFile00", "\"x\" before the comma is not a selector (u: written when newer, "
                                   "d: a data file the player keeps; a single digit 0-9 before either "
                                   "is a mode filter), so the updater takes \"x\" for the target path "
                                   "and ignores \"data\\data.bin\"; the package has no entry \"x\""),
        W("entry \"data.bin\"", "no UpdateFile line names it; the updater never writes it")}},
      {"no selector after a mode filter, naming an entry all the same", "UpdateFile00=2,bgm,x.dat",
       {"bgm", "x.dat"},
       {W("[UPDATE] UpdateFile00", "\"bgm\" before the comma is not a selector (u: written when newer, "
                                   "d: a data file the player keeps; a single digit 0-9 before either "
                                   "is a mode filter), so the updater takes \"bgm\" for the target path "
                                   "and ignores \"x.dat\""),
        W("entry \"x.dat\"", "no UpdateFile line names it; the updater never writes it")}},
      {"sections the updater never reads, misspelt or not", "",
       {"bgm.dat"},
       {W("[UPDTAE]", "the updater reads no section of this name, so it never reads the keys in it "
                      "(line 6); is it [UPDATE] misspelt?"),
        W("[Graphics]", "the updater reads no section of this name, so it never reads the keys in it "
                        "(line 8)"),
        W("[setpu]", "the updater reads no section of this name, so it never reads the keys in it "
                     "(line 10); is it [SETUP] misspelt?"),
        E("[UPDATE]", "no UpdateFile00 and no CopyFile00: the update run stops with \"No "
                      "'UpdateFileXX' and 'CopyFileXX'\""),
        W("entry \"bgm.dat\"", "no UpdateFile line names it; the updater never writes it")},
       kSetup + "[UPDTAE]\r\nUpdateFile00=bgm.dat\r\n[Graphics]\r\nWidth=640\r\n[setpu]\r\n"},
      {"a selector without its path", "UpdateFile00=u\nUpdateFile01=2", {},
       {E("[UPDATE] UpdateFile00", "names no file: the line reads as an empty target path"),
        E("[UPDATE] UpdateFile01", "names no file: the line reads as an empty target path")}},
      {"a folder, not a file", "UpdateFile00=data\\", {},
       {E("[UPDATE] UpdateFile00", "the target path \"data\\\" ends in a backslash: it names a "
                                   "folder, not a file")}},
      {"a field longer than its slot", "UpdateFile00=u," + Repeat('a', 300), {},
       {E("[UPDATE] UpdateFile00", "field 2 is longer than 259 bytes; the updater skips the line")}},
      {"a line longer than its buffer", "UpdateFile00=" + Repeat('a', 1100), {},
       {E("[UPDATE] UpdateFile00", "the value is 1100 bytes long; the updater reads only the first 1023")}},
      {"a drive letter is taken for a disc prefix", "UpdateFile00=C:\\Game\\bgm.dat", {"bgm.dat"},
       {W("[UPDATE] UpdateFile00", "the \"C:\" before \"\\Game\\bgm.dat\" is dropped: a target path "
                                   "lies in the game's folder and cannot name a drive"),
        E("[UPDATE] UpdateFile00", "the target path \"\\Game\\bgm.dat\" is refused: it begins with a "
                                   "separator (a root, UNC or device path); " + outside),
        W("entry \"bgm.dat\"", "no UpdateFile line names it; the updater never writes it")}},
      {"targets that leave the game's folder",
       "UpdateFile00=..\\..\\windows\\readme.txt\nUpdateFile01=d,\\windows\\evil.dll\n"
       "UpdateFile02=u,data\\..\\..\\x.dat\nUpdateFile03=data/./x.dat\nUpdateFile04=save\\nul.dat\n"
       "UpdateFile05=bgm.dat:hidden\nUpdateFile06=\\\\server\\share\\x.dat",
       {},
       {E("[UPDATE] UpdateFile00", "the target path \"..\\..\\windows\\readme.txt\" is refused: it has a "
                                   "component of only dots (such as \"..\"); " + outside),
        E("[UPDATE] UpdateFile01", "the target path \"\\windows\\evil.dll\" is refused: it begins with a "
                                   "separator (a root, UNC or device path); " + outside),
        E("[UPDATE] UpdateFile02", "the target path \"data\\..\\..\\x.dat\" is refused: it has a "
                                   "component of only dots (such as \"..\"); " + outside),
        E("[UPDATE] UpdateFile03", "the target path \"data/./x.dat\" is refused: it has a component of "
                                   "only dots (such as \"..\"); " + outside),
        E("[UPDATE] UpdateFile04", "the target path \"save\\nul.dat\" is refused: it names a device "
                                   "(such as CON, NUL, COM1 or LPT1); " + outside),
        E("[UPDATE] UpdateFile05", "the target path \"bgm.dat:hidden\" is refused: it holds a colon (a "
                                   "drive letter or a stream); " + outside),
        E("[UPDATE] UpdateFile06", "the target path \"\\\\server\\share\\x.dat\" is refused: it begins "
                                   "with a separator (a root, UNC or device path); " + outside)}},
      {"copy paths that leave the game's folder or the disc",
       "CopyFile00=1:..\\..\\windows\nCopyFile01=1:\\windows\\system32\nCopyFile02=2,1:movie\\..\\..\\x\n"
       "CopyFile03=1:movie\\aux",
       {},
       {E("[UPDATE] CopyFile00", "the path \"..\\..\\windows\" is refused: it has a component of only "
                                 "dots (such as \"..\"); " + copyOutside),
        E("[UPDATE] CopyFile01", "the path \"\\windows\\system32\" is refused: it begins with a "
                                 "separator (a root, UNC or device path); " + copyOutside),
        E("[UPDATE] CopyFile02", "the path \"movie\\..\\..\\x\" is refused: it has a component of only "
                                 "dots (such as \"..\"); " + copyOutside),
        E("[UPDATE] CopyFile03", "the path \"movie\\aux\" is refused: it names a device (such as CON, "
                                 "NUL, COM1 or LPT1); " + copyOutside)}},
      {"paths a system of another code page reads as a device or a parent folder",
       "UpdateFile00=ソCON\nUpdateFile01=data\\表nul.dat\nUpdateFile02=data\\CONｱ\n"
       "UpdateFile03=data\\ソース.arc\nCopyFile00=1:ソ..\\x",
       {"ソCON", "表nul.dat", "CONｱ", "ソース.arc"},
       {W("[UPDATE] UpdateFile00", "the target path \"ソCON\" is refused on a system of code page 1252, "
                                   "which reads its bytes otherwise than code page 932: it names a device "
                                   "(such as CON, NUL, COM1 or LPT1); the updater fails this line there"),
        W("[UPDATE] UpdateFile01", "the target path \"data\\表nul.dat\" is refused on a system of code page "
                                   "1252, which reads its bytes otherwise than code page 932: it names a "
                                   "device (such as CON, NUL, COM1 or LPT1); the updater fails this line there"),
        W("[UPDATE] UpdateFile02", "the target path \"data\\CONｱ\" is refused on a system of code page 936, "
                                   "which reads its bytes otherwise than code page 932: it names a device "
                                   "(such as CON, NUL, COM1 or LPT1); the updater fails this line there"),
        W("[UPDATE] CopyFile00", "the path \"ソ..\\x\" is refused on a system of code page 1252, which "
                                 "reads its bytes otherwise than code page 932: it has a component of only "
                                 "dots (such as \"..\"); the updater fails this copy there")}},
      {"copy entries: disc numbers",
       "CopyFile00=movie\nCopyFile01=1:movie\nCopyFile02=a:movie\nCopyFile03=1:\nCopyFile04=10:movie",
       {},
       {E("[UPDATE] CopyFile00", "names no disc, and no copy entry before it has found one: the "
                                 "updater has no drive to copy from; write the disc number before "
                                 "the path, as in 1:movie"),
        E("[UPDATE] CopyFile02", "the disc \"a\" before the colon is not a digit 0-9; the updater "
                                 "fails this copy"),
        E("[UPDATE] CopyFile03", "names nothing to copy: the path is empty"),
        E("[UPDATE] CopyFile04", "the path \"10:movie\" contains ':'; only one character before a "
                                 "colon is a disc number, and the path cannot name a drive")}},
      {"copy entries: modes", "CopyFile00=2,1:movie\nCopyFile01=3,manual\nCopyFile02=x,1:movie", {},
       {E("[UPDATE] CopyFile01", "names no disc, and no copy entry before it has found one "
                                 "(installation mode 3): the updater has no drive to copy from; "
                                 "write the disc number before the path, as in 1:manual"),
        W("[UPDATE] CopyFile02", "the mode \"x\" before the comma is not a digit 0-9: the line "
                                 "applies only where the installation mode is 72")}},
      {"numbers", "UpdateFile00=bgm.dat\nRequiredDiskSpace=10MB\nOverwriteOnly=yes", {"bgm.dat"},
       {E("[UPDATE] RequiredDiskSpace", "\"10MB\" is not a whole number; the updater reads it as 10"),
        E("[UPDATE] OverwriteOnly", "\"yes\" is not a whole number; the updater reads it as 0 (off)")}},
      {"a negative disk space", "UpdateFile00=bgm.dat\nRequiredDiskSpace=-1", {"bgm.dat"},
       {E("[UPDATE] RequiredDiskSpace", "\"-1\" is negative; the updater takes it as 4294967295 bytes")}},
      {"a disk space beyond 32 bits", "UpdateFile00=bgm.dat\nRequiredDiskSpace=5000000000", {"bgm.dat"},
       {W("[UPDATE] RequiredDiskSpace", "\"5000000000\" is beyond 2147483647; the updater reads it "
                                        "as 2147483647")}},
      {"keys the updater never reads",
       "UpdateFile00=bgm.dat\nUpdateFiles01=x\nUpdateFile00=other.dat\n; a comment\n[UPDATE]\nCopyFile00=1:x",
       {"bgm.dat"},
       {W("[UPDATE]", "a second [UPDATE] section, on line 11: the updater reads only the first"),
        W("[UPDATE] UpdateFiles01", "the updater reads no key of this name"),
        W("[UPDATE] UpdateFile00", "appears again on line 9; the updater reads only the first, on "
                                   "line 7")}},
      {"files that no line names", "UpdateFile00=bgm.dat", {"bgm.dat", "extra.dat", "表.dat"},
       {W("entry \"extra.dat\"", "no UpdateFile line names it; the updater never writes it"),
        W("entry \"表.dat\"", "no UpdateFile line names it; the updater never writes it")}},
  };
  for (const Case& c : cases) {
    // The failures below give only a position in the list, so the label is what tells which row
    // they belong to.
    SCOPED_TRACE(c.label);
    // The package's own script is always among the entries, and no row expects a warning that no
    // line names it.
    std::vector<std::string> entries = {"UPDATE.INI"};
    for (const std::string& name : c.entries) entries.push_back(Sjis(name));
    std::vector<ScriptFinding> findings;
    std::string problem;
    // True is expected even for scripts full of errors: faults in the script come back as
    // findings, not as a failed call. A false return ends the whole test here, so the rows after
    // it are not run.
    ASSERT_TRUE(CheckUpdateScript(BytesOf(Script(c)), entries, &findings, &problem)) << problem;
    // An EXPECT, not an ASSERT, so that a wrong count still goes on to the loop that shows which
    // findings differ.
    EXPECT_EQ(findings.size(), c.expected.size());
    // Runs to the longer of the two lists, so that both a missing and a surplus finding are shown.
    // With one found and two expected, the pass for index 1 prints "(none)" as what was got. When
    // both lists are empty the body does not run.
    for (size_t i = 0; i < std::max(findings.size(), c.expected.size()); ++i) {
      // The index checks come first, so neither list is read past its end. As the comparison goes
      // by position, one finding missing near the start makes the later ones differ too; the first
      // failure printed is the one to look at.
      if (i < findings.size() && i < c.expected.size() && findings[i] == c.expected[i]) continue;
      // Stands in for the side that has run out. It has to be a named object, since the two
      // references below may be bound to it until the message is written.
      const ScriptFinding none{false, "(none)", ""};
      const ScriptFinding& got = i < findings.size() ? findings[i] : none;
      const ScriptFinding& want = i < c.expected.size() ? c.expected[i] : none;
      ADD_FAILURE() << "finding " << i << "\n  got:  " << (got.error ? "error " : "warning ")
                    << got.where << ": " << got.message << "\n  want: "
                    << (want.error ? "error " : "warning ") << want.where << ": " << want.message;
    }
  }
}

// The code page 932 trail byte 0x5C is no separator: for data\表.dat the entry is 表.dat,
// whatever the system code page qpk runs under.
TEST(ScriptCheck, ATrailByteIsNoBackslash) {
  // The result must not depend on the system's code page, so the same script and the same
  // expectations are used for each one.
  for (const UINT codePage : kSystemCodePages) {
    SCOPED_TRACE(testing::Message() << "code page " << codePage);
    // Set before the script is built, so that the conversion as well as the check runs under this
    // code page. The object needs its name: an unnamed temporary would be destroyed at the end of
    // the statement.
    const ScopedSystemCodePage system(codePage);
    // Only the new part goes through the conversion; kSetup is plain ASCII, which is the same
    // bytes in code page 932. 表 becomes 0x95 0x5C, so the path holds the byte 0x5C twice: once as
    // the real separator after data, and once as the second half of a character.
    const std::string script = kSetup + Sjis("[UPDATE]\r\nUpdateFile00=data\\表.dat\r\n");
    std::vector<ScriptFinding> findings;
    std::string problem;
    // The entry ".dat" is a decoy: it is what would be left after the last 0x5C if the path were
    // split byte by byte. A check that split there would find the entry and report nothing.
    ASSERT_TRUE(CheckUpdateScript(BytesOf(script), {"UPDATE.INI", ".dat"}, &findings, &problem));
    // One finding for the entry that is missing and one more for the package, whose ".dat" no line
    // names. Only the count covers the second. It must be an ASSERT, as the next statement reads
    // the first element.
    ASSERT_EQ(findings.size(), 2u);
    // The message must show 表.dat whole and in UTF-8, which proves that the name was cut at the
    // real separator and converted back from code page 932, not from the system's code page.
    EXPECT_EQ(findings[0], E("[UPDATE] UpdateFile00",
                             "the package has no entry \"表.dat\" (the last "
                             "part of the target path \"data\\表.dat\")"));
  }
}

}  // namespace
