/*
 * Starts a child program for a test, collects its standard output through a pipe, and hands back
 * its exit status and text. RunUnderWine adds no launching of its own: it calls RunHostProgram on
 * the Wine script and passes the .exe as the first argument. WindowsProgram and WinePathOf supply
 * the paths such calls need.
 */
#include "tests/wine_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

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
