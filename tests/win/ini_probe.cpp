// ini_probe FOLDER: asks the system's GetPrivateProfileStringA every question of
// tests/ini_cases.h about the files of that table, which the caller has written into
// FOLDER (a Windows path), and prints one line per case: the label, a tab, and the
// answer as DescribeAnswer shows it. Exit status: 0, 1 when the report cannot be
// written, 2 usage. It lets the host's INI reader be held to the real one (under Wine).
#include <cstdio>
#include <string>

#include "tests/ini_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ini_probe FOLDER\n");
    return 2;
  }
  // Written at once: the C library hands unbuffered output to Wine a byte at a time.
  std::string report;
  for (const ini_cases::Case& c : ini_cases::Cases())
    report += c.label + '\t' + ini_cases::Ask(c, argv[1]) + '\n';
  std::fwrite(report.data(), 1, report.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
