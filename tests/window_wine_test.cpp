// The host's windows against the real ones: tests/win/window_probe.cpp makes a running
// game's window as an ANSI game and as a Unicode game make it, under Wine in code page 932
// and in 1252, and reads it as start-up does (tests/window_cases.h); the host emulation,
// set to the same code page, places the same windows and must answer every question alike.

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/host/host_control.h"
#include "tests/test_support.h"
#include "tests/window_cases.h"
#include "tests/wine_support.h"

namespace {

// What the emulation answers, in the probe's report.
std::string HostReport(UINT codePage) {
  host::Reset();
  host::SetSystemCodePage(codePage);
  std::string report = "ansi game\n";
  HWND ansiGame = host::AddTopLevelWindow(window_cases::kClass, "");
  SetWindowTextA(ansiGame, window_cases::kTitle);  // as CreateWindowExA names it
  report += window_cases::Read(ansiGame);
  host::RemoveTopLevelWindow(ansiGame);
  WCHAR wideClass[64], wideTitle[64];
  window_cases::Widen(window_cases::kClass, wideClass, 64);
  window_cases::Widen(window_cases::kTitle, wideTitle, 64);
  report += "unicode game\n";
  report += window_cases::Read(host::AddUnicodeTopLevelWindow(reinterpret_cast<const char16_t*>(wideClass),
                                                              reinterpret_cast<const char16_t*>(wideTitle)));
  report += window_cases::Compare();
  host::Reset();
  return report;
}

// The probe under `locale`, with a display (its windows are real top-level windows) and a
// prefix of its own, so that no other test's Wine processes meet that display; its
// wineserver is ended before the display.
ProgramRun RunProbe(const std::string& probe, const std::string& locale) {
  const std::string setLocale = "WINE_ENV_LOCALE=" + locale;
  const ProgramRun made = RunHostProgram("/usr/bin/env", {setLocale, WINE_ENV_SCRIPT, "--base"});
  if (made.status != 0) return made;
  std::string base = made.output;
  while (!base.empty() && base.back() == '\n') base.pop_back();
  base = base.substr(base.rfind('\n') + 1);
  TemporaryFolder work("window-probe");
  const std::string prefix = work.path() + "/prefix";
  bool mounted = false;
  const std::string error = MakePrivatePrefix(base, work.path(), prefix, &mounted);
  if (!error.empty()) return ProgramRun{-1, error};
  ProgramRun run;
  {
    Display display;
    run = RunHostProgram("/usr/bin/env", {"DISPLAY=" + display.name(), setLocale, "WINE_ENV_PREFIX=" + prefix,
                                          WINE_ENV_SCRIPT, probe});
    RunHostProgram("/usr/bin/env", {"WINEPREFIX=" + prefix, "wineserver", "-k"});
  }
  if (mounted) umount2(prefix.c_str(), MNT_DETACH);
  return run;
}

// Where the emulation departs from the system, pinned on both sides so that a change of
// either shows: the system gives a character its code page lacks as a best-fit one where
// its table has one (U+3000 as a space under 1252), the emulation as '?'. Nothing of
// start-up depends on it: such a reading never matches the game's code page 932 title.
struct Departure {
  const char* locale;
  const char* hostLine;
  const char* wineLine;
};
const Departure kDepartures[] = {
    {"en_US.UTF-8", "GetWindowTextA 15 3F3F3F3F3F3F3F3F566572312E3030\n",
     "GetWindowTextA 15 3F3F3F3F3F3F3F20566572312E3030\n"},
};

TEST(WindowsUnderWine, HostAndWindowsReadAGamesWindowAlike) {
  const std::string probe = WindowsProgram("window_probe.exe");
  ASSERT_FALSE(probe.empty());
  struct Locale {
    const char* name;
    UINT codePage;
  };
  for (const Locale& locale : {Locale{"ja_JP.UTF-8", 932}, Locale{"en_US.UTF-8", 1252}}) {
    SCOPED_TRACE(locale.name);
    const ProgramRun run = RunProbe(probe, locale.name);
    ASSERT_EQ(run.status, 0) << run.output;
    std::string expected = HostReport(locale.codePage);
    for (const Departure& departure : kDepartures) {
      if (std::string(departure.locale) != locale.name) continue;
      const size_t at = expected.find(departure.hostLine);
      ASSERT_NE(at, std::string::npos) << "the emulation no longer answers " << departure.hostLine;
      expected.replace(at, std::string(departure.hostLine).size(), departure.wineLine);
    }
    EXPECT_EQ(expected, run.output);
  }
}

}  // namespace

namespace {

// The wizard's own InitWizard under Wine gives the title bar and the taskbar the
// program's icon in the system's small and large sizes (a display of 96 DPI), as the
// host emulation records it (Wizard.ShowsTheProgramsOwnIconInBothSizes).
TEST(WizardUnderWine, ShowsTheProgramsIconInBothSizes) {
  const std::string probe = WindowsProgram("wizard_icon_probe.exe");
  ASSERT_FALSE(probe.empty());
  const ProgramRun run = RunProbe(probe, "ja_JP.UTF-8");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("small 16x16 big 32x32"), std::string::npos) << run.output;
}

}  // namespace
