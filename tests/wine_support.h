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

// qpk.exe as publishers get it: the x86-64 build (UPDATER_WIN64_DIR); fails the test (and
// returns "") when it has not been built.
std::string WindowsQpk();

// Runs `program` (a host path to a .exe) with `arguments` under Wine and waits for it.
ProgramRun RunUnderWine(const std::string& program, const std::vector<std::string>& arguments);

// Runs a host program and waits for it.
ProgramRun RunHostProgram(const std::string& program, const std::vector<std::string>& arguments);

// The whole content of a host file as bytes; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Makes the new folder `prefix` a Wine prefix of one test's own over the prefix `base`
// (wine_env.sh --base): an overlay mount, with its own folders in `work`, or a copy where
// the host refuses the mount. `*mounted` says which: the caller unmounts an overlay once
// Wine is gone. "" when done, else what failed.
std::string MakePrivatePrefix(const std::string& base, const std::string& work, const std::string& prefix,
                              bool* mounted);

// An Xvfb server on a free display, for the Wine programs that open windows (DISPLAY=name);
// ended with the object. Throws when Xvfb does not start.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

// The Windows path under which Wine sees an absolute host path (drive Z: is the host root).
std::string WinePathOf(const std::string& hostPath);
