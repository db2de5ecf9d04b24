// From the sample folder to the updater a player runs: `qpk build examples/sample-update`
// makes the program, Windows (Wine) finds its checksum right and its package where the
// updater looks, and the program runs on the sample installation: its wizard opens, an
// Abort ends it with exit code 0, and a second run goes through the update and writes
// the files the script names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

timespec ModifiedTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// An X server of its own (Xvfb, which picks a free display) for the windows of the
// updater, and DISPLAY naming it, for the object's life.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int ends[2];
    if (pipe(ends) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      close(ends[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      const std::string fd = std::to_string(ends[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1024x768x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    std::string number;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(ends[0]);
    if (server_ < 0 || number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) previous_ = old;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ok_ = true;
  }
  ~VirtualDisplay() {
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t server_ = -1;
  bool ok_ = false;
  std::optional<std::string> previous_;
};

// A Wine prefix of this test's own (WINE_TEST_HOME, made on first use by wine_env.sh):
// its wineserver, and the desktop process that wineserver starts, then see the display
// of this test, which a server shared with tests that open no windows would not. The
// server is ended before and after, so that each run starts one on its own display.
class OwnPrefix {
 public:
  OwnPrefix() {
    if (const char* old = std::getenv("WINE_TEST_HOME")) previous_ = old;
    setenv("WINE_TEST_HOME", WINE_GUI_HOME, 1);
    StopServer();
  }
  ~OwnPrefix() {
    StopServer();
    if (previous_) {
      setenv("WINE_TEST_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("WINE_TEST_HOME");
    }
  }

 private:
  static void StopServer() {
    RunHostProgram("/bin/sh", {"-c", "WINEPREFIX=\"$0/prefix\" wineserver -k 2>/dev/null; true", WINE_GUI_HOME});
  }
  std::optional<std::string> previous_;
};

uint32_t Fnv1a(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

TEST(UpdaterUnderWine, TheBuiltSampleRunsItsWizardAndUpdates) {
  TemporaryFolder work;
  const std::string examples = EXAMPLES_DIR;
  const std::string update = work.path() + "/update.exe";
  const std::string stub = WindowsProgram("updater.exe");
  const std::string robot = WindowsProgram("wizard_robot.exe");
  const std::string probe = WindowsProgram("pe_probe.exe");
  ASSERT_FALSE(stub.empty() || robot.empty() || probe.empty());
  const std::string time = "--time=2026-01-01T00:00:00Z";
  const ProgramRun built = RunHostProgram(QPK_PROGRAM, {"build", examples + "/sample-update", "-o",
                                                        update, "--stub", stub, time});
  ASSERT_EQ(built.status, 0) << built.output;

  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (./run test installs it)";
  OwnPrefix prefix;

  // Windows agrees with the checksum and finds the package that qpk pack makes.
  ASSERT_EQ(RunHostProgram(QPK_PROGRAM, {"pack", examples + "/sample-update", "-o",
                                         work.path() + "/update.qpk", time}).status, 0);
  const std::string package = ReadAll(work.path() + "/update.qpk");
  const ProgramRun probed = RunUnderWine(probe, {WinePathOf(update)});
  ASSERT_EQ(probed.status, 0) << probed.output;
  std::istringstream lines(probed.output);
  std::string word, header, computed, size, hash;
  lines >> word >> header >> computed >> word >> size >> hash;
  EXPECT_EQ(header, computed) << "the checksum qpk wrote is the one Windows computes";
  EXPECT_EQ(size, Hex(uint32_t(package.size())));
  EXPECT_EQ(hash, Hex(Fnv1a(package)));

  // The installation the player has: the sample game, whose script archive is older than
  // the update's, recorded in the registry by the robot.
  const std::string game = work.path() + "/game";
  fs::copy(examples + "/sample-game", game, fs::copy_options::recursive);
  const timespec old[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (game + "/data/script.arc").c_str(), old, 0), 0);
  const std::string keptConfig = ReadAll(game + "/save/config.ini");

  auto play = [&](const char* scenario) {
    return RunUnderWine(robot, {WinePathOf(update), scenario, "ExampleSoft", "SampleGame",
                                WinePathOf(game), WinePathOf(game), "1"});
  };
  const std::string title = "wizard \"サンプルゲーム アップデータ 1.01\"\n";
  const std::string intro = "info \"「サンプルゲーム」のアップデートを開始します\"\n";

  const ProgramRun aborted = play("abort");
  EXPECT_EQ(aborted.status, 0);
  EXPECT_EQ(aborted.output, Sjis(title + intro +
                                 "box \"サンプルゲーム アップデータ 1.01\" \"アップデートが中断されました\"\n"
                                 "exit 0\n"));
  EXPECT_FALSE(fs::exists(game + "/readme.txt")) << "an aborted wizard writes nothing";

  const ProgramRun completed = play("complete");
  EXPECT_EQ(completed.status, 0);
  EXPECT_EQ(completed.output, Sjis(title + intro + "info \"アップデートを実行します\"\n"
                                                   "info \"アップデートは完了しました\"\n"
                                                   "exit 1\n"));

  // What the script says, for installation mode 1: written, replaced when older, kept.
  const std::string source = examples + "/sample-update";
  for (const char* written : {"readme.txt", "data/script.arc", "data/音楽.dat"}) {
    SCOPED_TRACE(written);
    const std::string path = game + "/" + written;
    EXPECT_EQ(ReadAll(path), ReadAll(source + "/" + fs::path(written).filename().string()));
    EXPECT_EQ(ModifiedTime(path).tv_sec, 1767225600) << "the entry's time, 2026-01-01";
  }
  EXPECT_EQ(ReadAll(game + "/save/config.ini"), keptConfig) << "a data file the player has is kept";
  EXPECT_FALSE(fs::exists(game + "/extra.dat")) << "that line is for installation mode 2";
}

}  // namespace
