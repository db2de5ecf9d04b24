#include "tests/wine_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string WindowsProgram(const std::string& name) {
  const std::string path = std::string(UPDATER_WIN32_DIR) + "/" + name;
  if (!fs::is_regular_file(path)) {
    ADD_FAILURE() << path << " is missing: build the Windows tree first (./run build), or "
                  << "point UPDATER_WIN32_DIR at one";
    return "";
  }
  return path;
}

std::string WindowsQpk() {
  const std::string path = std::string(UPDATER_WIN64_DIR) + "/qpk.exe";
  if (!fs::is_regular_file(path)) {
    ADD_FAILURE() << path << " is missing: build the x86-64 tree first (./run build), or "
                  << "point UPDATER_WIN64_DIR at one";
    return "";
  }
  return path;
}

ProgramRun RunHostProgram(const std::string& program, const std::vector<std::string>& arguments) {
  ProgramRun run;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit keeps the forked copy from running the test program's
    // exit handlers; the parent sees status 127.
    _exit(127);
  }
  // The parent must give up its own write end, or read would never report end of file.
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  char block[65536];
  for (;;) {
    const ssize_t n = read(pipeEnds[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(block, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  // Reaped only after the output is drained, since a child facing a full pipe could not exit.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  std::string lf;
  // "a\r\n" becomes "a\n"; a CR without LF after it stays.
  for (size_t i = 0; i < run.output.size(); ++i)
    if (!(run.output[i] == '\r' && i + 1 < run.output.size() && run.output[i + 1] == '\n'))
      lf += run.output[i];
  run.output = std::move(lf);
  return run;
}

ProgramRun RunUnderWine(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunHostProgram(WINE_ENV_SCRIPT, all);
}

std::string WinePathOf(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

Display::Display() {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(ends[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const std::string fd = std::to_string(ends[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string number;
  char c;
  while (read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  close(ends[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
  name_ = ":" + number;
}

Display::~Display() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string MakePrivatePrefix(const std::string& base, const std::string& work, const std::string& prefix,
                              bool* mounted) {
  fs::create_directories(prefix);
  fs::create_directories(work + "/upper");
  fs::create_directories(work + "/overlay-work");
  const std::string options = "lowerdir=" + base + ",upperdir=" + work + "/upper,workdir=" + work + "/overlay-work";
  *mounted = mount("overlay", prefix.c_str(), "overlay", 0, options.c_str()) == 0;
  if (*mounted) return "";
  fs::remove(prefix);
  const ProgramRun copy = RunHostProgram("/bin/sh", {"-c", "exec cp -a \"$0\" \"$1\" 2>&1", base, prefix});
  return copy.status == 0 ? "" : "the base prefix could not be copied: " + copy.output;
}
