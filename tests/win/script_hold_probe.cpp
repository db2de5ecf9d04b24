// script_hold_probe FOLDER: holds a new file in FOLDER (a Windows path) as start-up holds
// its update script, starts itself a second time to make the attempts of
// tests/script_hold_cases.h on it, and prints one line per attempt: the label, a tab, the
// outcome. Then the holder's own lines: what the INI function reads while it holds the
// file, and whether the file is gone once closed and deleted. Exit status: 0, 1 when the
// file cannot be held or the second process cannot run, 2 usage.
#include <cstdio>
#include <string>

#include "app/startup.h"
#include "tests/script_hold_cases.h"

namespace {

void Print(const std::string& label, const std::string& outcome) {
  const std::string line = label + '\t' + outcome + '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);  // before the second process writes to the same output
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--attempts") {
    for (const auto& [label, outcome] : script_hold::Attempts(argv[2], argv[3])) Print(label, outcome);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: script_hold_probe FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string path = folder + "\\held.ini", spare = folder + "\\spare.ini";
  HANDLE held = script_hold::Hold(path);
  if (held == INVALID_HANDLE_VALUE) return 1;
  std::string command = "\"" + std::string(argv[0]) + "\" --attempts \"" + path + "\" \"" + spare + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  Print("the holder reads with the INI function", script_hold::ReadCompany(path));
  CloseHandle(held);
  Print("closed, the holder deletes it", script_hold::Outcome(DeleteFileA(path.c_str())));
  return 0;
}
