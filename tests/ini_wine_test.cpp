// The host's GetPrivateProfileStringA against the real one: Windows' own function,
// run under Wine in code page 932 by tests/win/ini_probe.cpp, answers every case of
// tests/ini_cases.h about the same files, and both must give the table's answer.
// Where Wine departs from what Windows promises, the table pins Wine's answer too, so
// that a change in Wine shows.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/host/host_control.h"
#include "tests/ini_cases.h"
#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

TEST(IniUnderWine, HostAndWindowsAnswerEveryCaseAlike) {
  TemporaryFolder folder;
  for (const ini_cases::File& file : ini_cases::Files())
    std::ofstream(folder.path() + "/" + file.name, std::ios::binary) << file.content;

  const std::string probe = WindowsProgram("ini_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunUnderWine(probe, {WinePathOf(folder.path())});
  ASSERT_EQ(run.status, 0);

  std::map<std::string, std::string> wineAnswers;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    wineAnswers[line.substr(0, tab)] = line.substr(tab + 1);
  }

  host::Reset();
  host::SetDrive('C', host::DriveKind::Fixed, folder.path());
  const std::vector<ini_cases::Case> cases = ini_cases::Cases();
  EXPECT_EQ(wineAnswers.size(), cases.size());
  for (const ini_cases::Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string hostAnswer = ini_cases::Ask(c, "C:");
    EXPECT_EQ(hostAnswer, ini_cases::DescribeExpected(c));
    const auto wine = wineAnswers.find(c.label);
    ASSERT_NE(wine, wineAnswers.end()) << "the probe gave no answer";
    EXPECT_EQ(wine->second, c.wineAnswer ? std::string(c.wineAnswer) : hostAnswer);
  }
  host::Reset();
}

}  // namespace
