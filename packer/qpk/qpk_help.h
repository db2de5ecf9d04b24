// qpk's help: the overview, a command's help, and usage errors (exit status 2).
#pragma once

#include <ostream>
#include <string>

#include "packer/qpk/qpk_command.h"

namespace qpk {

void PrintOverview(std::ostream& out);
void PrintCommandHelp(std::ostream& out, const Command& command);

// "qpk: WHAT" and how the command (or, when null, qpk) is used; returns 2.
int UsageError(std::ostream& err, const Command* command, const std::string& what);

}  // namespace qpk
