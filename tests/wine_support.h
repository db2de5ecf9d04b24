// Running the programs of the Windows build under Wine, for the tests that hold the host
// build to the real platform. Every Wine process goes through tests/wine/wine_env.sh,
// which gives it the tests' private prefix and the Japanese locale (code page 932), or the
// locale WINE_ENV_LOCALE names.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;     // exit status, or -1 when the program could not run to its end
  std::string output;  // standard output, with CR LF made LF
};

// The path of a program of the Windows build tree; fails the test (and returns "") when
// the program has not been built.
std::string WindowsProgram(const std::string& name);

// Runs `program` (a host path to a .exe) with `arguments` under Wine and waits for it.
ProgramRun RunUnderWine(const std::string& program, const std::vector<std::string>& arguments);

// Runs a host program and waits for it.
ProgramRun RunHostProgram(const std::string& program, const std::vector<std::string>& arguments);

// The whole content of a host file as bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// The Windows path under which Wine sees an absolute host path (drive Z: is the host root).
std::string WinePathOf(const std::string& hostPath);
