// qpk's commands: one table (qpk_command_table.cpp) says for each its name, its help, its
// operands and options and the function that runs it; the dispatch (RunQpk), the help and
// the option parsing all read it, so a command is added in one place.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>

#include "packer/qpk/qpk_options.h"
#include "packer/qpk/qpk_report.h"

namespace qpk {

// Runs a command whose arguments were checked against its table entry. The exit status:
// 0 done, 1 failure, after the reasons were reported.
using CommandFunction = int (*)(const Options& options, std::ostream& out, Reporter& report);

struct Command {
  const char* name;
  const char* synopsis;  // after "qpk "
  const char* summary;   // one line for the overview
  const char* details;   // what it does, and its options
  size_t operands;       // exactly this many
  const char* missing;   // the usage error's question when operands are missing
  bool needsOutput;      // -o is required
  const char* options;   // the long names of the options it takes, space-separated
                         // (--help is taken by every command)
  CommandFunction run;
};

// Every command, in the order the overview lists them.
std::span<const Command> Commands();
const Command* FindCommand(const std::string& name);

// The commands (qpk_make.cpp, qpk_inspect.cpp).
int Pack(const Options& options, std::ostream& out, Reporter& report);
int Build(const Options& options, std::ostream& out, Reporter& report);
int Embed(const Options& options, std::ostream& out, Reporter& report);
int Check(const Options& options, std::ostream& out, Reporter& report);
int List(const Options& options, std::ostream& out, Reporter& report);
int Extract(const Options& options, std::ostream& out, Reporter& report);
int Verify(const Options& options, std::ostream& out, Reporter& report);

}  // namespace qpk
