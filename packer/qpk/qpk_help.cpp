#include "packer/qpk/qpk_help.h"

#include <cstdio>

namespace qpk {

void PrintOverview(std::ostream& out) {
  out << "usage: qpk COMMAND [options] ARGUMENTS\n\n"
         "The publisher's tool of the game updater: from a folder with an UPDATE.INI to the\n"
         "updater.exe a player runs.\n\ncommands:\n";
  for (const Command& c : Commands()) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-9s %s\n", c.name, c.summary);
    out << line;
  }
  out << "\nA package PKG is a .qpk file or an updater .exe that carries one.\n"
         "qpk COMMAND --help describes a command; qpk --version shows the version.\n"
         "Exit status: 0 done, 1 failure (the message names the file and what is wrong),\n"
         "2 a usage error.\n";
}

void PrintCommandHelp(std::ostream& out, const Command& c) {
  out << "usage: qpk " << c.synopsis << "\n\n" << c.details;
}

int UsageError(std::ostream& err, const Command* command, const std::string& what) {
  err << "qpk: " << what << "\n";
  if (command != nullptr) {
    err << "usage: qpk " << command->synopsis << "\n"
        << "Try 'qpk " << command->name << " --help'.\n";
  } else {
    err << "usage: qpk COMMAND [options] ARGUMENTS\nTry 'qpk --help'.\n";
  }
  return 2;
}

}  // namespace qpk
