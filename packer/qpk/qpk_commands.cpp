// The qpk command line: help and version, then the command's options and operands as
// its entry in the command table (qpk_command_table.cpp) wants them, then the command.
// Should the system refuse memory, the command ends with a message and status 1.
#include "packer/qpk/qpk_commands.h"

#include <new>
#include <stdexcept>

#include "packer/qpk/qpk_command.h"
#include "packer/qpk/qpk_help.h"

namespace {

constexpr const char* kVersion = "qpk 1.0.0";

// What is wrong with the operands and -o of a command; empty when nothing is.
std::string CheckArguments(const qpk::Command& command, const qpk::Options& o) {
  const std::string name = command.name;
  if (o.operands.size() < command.operands) return name + ": " + command.missing;
  if (o.operands.size() > command.operands) return name + ": too many arguments";
  if (command.needsOutput && o.output.empty()) return name + ": -o OUTPUT is missing";
  return {};
}

}  // namespace

int RunQpk(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal) {
  using namespace qpk;
  if (args.empty()) return UsageError(err, nullptr, "no command given");
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    if (args.size() == 2 && FindCommand(args[1]) != nullptr) {
      PrintCommandHelp(out, *FindCommand(args[1]));
    } else if (args.size() > 1) {
      return UsageError(err, nullptr, "help: no command " + args[1]);
    } else {
      PrintOverview(out);
    }
    return 0;
  }
  if (name == "--version") {
    out << kVersion << "\n";
    return 0;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) return UsageError(err, nullptr, "unknown command " + name);

  Options options;
  options.progressTerminal = errIsTerminal;
  if (std::string problem = ParseOptions(command->name, command->options, args, &options);
      !problem.empty()) {
    return UsageError(err, command, problem);
  }
  if (options.help) {
    PrintCommandHelp(out, *command);
    return 0;
  }
  if (std::string problem = CheckArguments(*command, options); !problem.empty()) {
    return UsageError(err, command, problem);
  }

  Reporter report(err);
  try {
    return command->run(options, out, report);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // What was being written is left as it was: every output is renamed into place only
  // when complete.
  report.Error(options.operands[0], "not enough memory to " + name + " it");
  return 1;
}
