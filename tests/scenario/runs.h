// The two runs of a scenario: on the host build, in this process, with a driver that
// plays the user's actions on the emulated desktop; and as the real updater.exe under
// Wine, driven by the robot (tests/robot).
#pragma once

#include <string>
#include <vector>

#include "tests/scenario/scenario.h"

namespace scenario {

struct RunResult {
  std::vector<std::string> transcript;
  std::vector<std::string> problems;  // files afterwards, desktop errors, set-up failures
  std::string skipped;                // why the run could not be made; empty when it ran
};

// Runs the scenario against the host emulation, which it resets (with the session) and
// fills with the scenario's machine. A small drive is a tmpfs mount where this process may
// mount one, else a fixed free-space figure of what the mount would show.
// `systemCodePage` is the emulated system's (932, 936 or 1252). The machine is laid out as
// an installer of the same kind leaves it on that system: through the ANSI functions, so
// the registry key, its values and the folder names are the scenario's code page 932
// bytes, read in that code page; on the emulated machine that means the same bytes.
RunResult RunOnHost(const Scenario& scenario, unsigned systemCodePage = 932);

struct WineSetup {
  std::string wineEnvScript;  // tests/wine/wine_env.sh
  std::string updater;        // build/win32/updater.exe (or, for a Carried package, the
                              // program that carries it)
  std::string robot;          // build/win32/robot.exe
  std::string qpk;            // build/host/qpk, which puts the package into the updater
  std::string screenshots;    // a folder for the robot's screenshots; empty: none
  unsigned dpi = 0;           // the display's DPI (HKCU\Control Panel\Desktop LogPixels);
                              // 0: the prefix's own, 96
  // The system code page of the Wine processes, by their locale: 932 (ja_JP.UTF-8), 1252
  // (en_US.UTF-8) or 936 (zh_CN.UTF-8).
  unsigned systemCodePage = 932;
  // The robot also sends the wizard WM_NULL with a timeout of one second at every turn of
  // its waits, and ends the transcript with a line that counts the probes: "robot: N probes
  // of the wizard, R answered while the run was going, L not within a second, the slowest
  // answer in S ms".
  bool probeWizard = false;
};

// Runs the scenario under Wine, in a copy (an overlay where the host allows it) of the
// base prefix of the setup's locale, on an Xvfb display of its own. The machine is laid
// out as an installer of the same kind leaves it on that system: the registry record is
// written through the ANSI functions in the scenario's code page 932 bytes, and the files'
// names are what the system's code page reads in those bytes (InSystemCodePage).
RunResult RunUnderWine(const Scenario& scenario, const WineSetup& setup);

}  // namespace scenario
