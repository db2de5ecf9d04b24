// The text rules every layer shares (cp932_text/cp932_text.h): the lead bytes of each code
// page and the one walk over text by characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp932_text/cp932_text.h"
#include "cp932_text/device_names.h"
#include "cp932_text/target_path.h"
#include "packer/text/entry_names.h"

namespace {

// The lead bytes as the code pages define them, written here independently of the rules.
bool Cp932Lead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool Cp936Lead(int b) { return b >= 0x81 && b <= 0xFE; }

TEST(LeadByteRuleOf, GivesEachCodePageItsLeadBytes) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(LeadByteRuleOf(932)(uint8_t(b)) != 0, Cp932Lead(b));
    EXPECT_EQ(LeadByteRuleOf(936)(uint8_t(b)) != 0, Cp936Lead(b));
    // Every other code page is single-byte here, 1252 and the ones this project never meets.
    for (uint32_t codePage : {1252u, 437u, 0u, 65001u}) EXPECT_EQ(LeadByteRuleOf(codePage)(uint8_t(b)), 0);
  }
  EXPECT_EQ(LeadByteRuleOf(932), &IsCp932LeadByte);
  EXPECT_EQ(LeadByteRuleOf(936), &IsCp936LeadByte);
  EXPECT_EQ(LeadByteRuleOf(1252), &IsNoLeadByte);
}

// The positions at which a walk by NextCharacter finds characters.
std::vector<size_t> Starts(const std::string& text, LeadByteRule rule, size_t length) {
  std::vector<size_t> starts;
  if (length == TextEndsAtNul) {
    for (size_t at = 0; text.c_str()[at] != 0; at = NextCharacter(text.c_str(), at, rule)) starts.push_back(at);
  } else {
    for (size_t at = 0; at < length; at = NextCharacter(text.data(), at, rule, length)) starts.push_back(at);
  }
  return starts;
}

TEST(NextCharacter, StepsOverADoubleByteCharacterWhoseTrailByteIsABackslash) {
  const std::string so = "\x83\x5C";  // ソ
  const std::string path = "a\\" + so + "\\b";
  EXPECT_EQ(Starts(path, IsCp932LeadByte, TextEndsAtNul), (std::vector<size_t>{0, 1, 2, 4, 5}));
  // Under 1252 the same bytes are one byte each, and 0x5C separates.
  EXPECT_EQ(Starts(path, IsNoLeadByte, TextEndsAtNul), (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Starts(path, IsCp932LeadByte, path.size()), (std::vector<size_t>{0, 1, 2, 4, 5}));
  // 0xB1 is a lead byte of 936 only: there it takes the byte after it, whatever it is.
  EXPECT_EQ(Starts("\xB1\\x", IsCp936LeadByte, TextEndsAtNul), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(Starts("\xB1\\x", IsCp932LeadByte, TextEndsAtNul), (std::vector<size_t>{0, 1, 2}));
}

TEST(NextCharacter, ALeadByteAtTheEndStandsAlone) {
  // Before the NUL.
  EXPECT_EQ(NextCharacter("ab\x95", 2, IsCp932LeadByte), 3u);
  EXPECT_EQ(Starts("ab\x95", IsCp932LeadByte, TextEndsAtNul), (std::vector<size_t>{0, 1, 2}));
  // At the end of a length, also when more bytes follow in memory.
  const std::string text = "\x95\x5C\x95\x5C";
  EXPECT_EQ(NextCharacter(text.data(), 2, IsCp932LeadByte, 3), 3u);
  EXPECT_EQ(NextCharacter(text.data(), 2, IsCp932LeadByte, 4), 4u);
  EXPECT_EQ(Starts(text, IsCp932LeadByte, 3), (std::vector<size_t>{0, 2}));
}

TEST(NextCharacter, AZeroByteEndsOnlyATextWithoutALength) {
  const std::string text("\x95\0x", 3);
  // With a length, the zero byte is the trail byte of the character before it.
  EXPECT_EQ(NextCharacter(text.data(), 0, IsCp932LeadByte, text.size()), 2u);
  EXPECT_EQ(Starts(text, IsCp932LeadByte, text.size()), (std::vector<size_t>{0, 2}));
  // Without one it is the NUL, and the lead byte before it stands alone.
  EXPECT_EQ(NextCharacter(text.data(), 0, IsCp932LeadByte), 1u);
}

TEST(LastCp932Separator, FindsTheLastSeparatorThatIsNoTrailByte) {
  EXPECT_EQ(LastCp932Separator("data\\sys.arc", "\\"), 4);
  EXPECT_EQ(LastCp932Separator("data\\\x83\x5C.arc", "\\"), 4);   // ソ.arc
  EXPECT_EQ(LastCp932Separator("\x83\x5C", "\\/"), -1);
  EXPECT_EQ(LastCp932Separator("a/b\\c/", "\\/"), 5);
  EXPECT_EQ(LastCp932Separator("a\\\x95", "\\"), 1);  // a lone lead byte at the end
  EXPECT_EQ(LastCp932Separator("", "\\"), -1);
}

// One table of the names Windows reserves for devices, and the updater's path rule and
// qpk's entry names agree on every row: a name one refuses, the other refuses too.
TEST(DeviceNames, OneTableForTheUpdatersPathsAndQpksNames) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"CON", true},        {"con", true},        {"Prn", true},          {"AUX", true},
      {"nul", true},        {"nul.txt", true},    {"CON ", true},         {"con .dat", true},
      {"con.tar.gz", true}, {"CONIN$", true},     {"conout$", true},      {"ConOut$.log", true},
      {"COM0", true},       {"com1", true},       {"COM9.dat", true},     {"LPT0", true},
      {"lpt5", true},       {"LPT9.txt", true},
      // The superscripts one, two, three as code page 1252 reads 0xB9, 0xB2, 0xB3.
      {"COM\xB9", true},    {"com\xB2.dat", true}, {"LPT\xB3", true},     {"lpt\xB9 ", true},
      {"console.txt", false}, {"CONIN", false},   {"conin$$", false},     {"COM10", false},
      {"COM", false},       {"LPT", false},       {"COMA", false},        {"COM\xB4", false},
      {"xcon", false},      {"nul_", false},      {"aux1", false},        {"\x82\x62ON", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    EXPECT_EQ(IsDeviceName(name.data(), uint32_t(name.size())) != 0, c.device);
    EXPECT_EQ(CheckTargetPath(name.c_str()) == TargetPathDeviceName, c.device);
    EXPECT_EQ(CheckTargetPath(("data\\" + name).c_str()) == TargetPathDeviceName, c.device) << "any component";
    const char* problem = UnsafeNameProblem(name);
    EXPECT_EQ(problem != nullptr && std::string(problem) == "the name is a Windows device name", c.device)
        << (problem ? problem : "(accepted)");
  }
}

}  // namespace
