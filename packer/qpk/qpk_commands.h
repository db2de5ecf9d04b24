// The qpk command line: build, pack, embed, check, list, extract, verify.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs one qpk command. `args` excludes the program name and is UTF-8. Returns the exit
// status: 0 ok, 1 bad input or failure (a message on `err` names the file and the
// problem), 2 usage. A progress bar is drawn on `err` only when `errIsTerminal`.
int RunQpk(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal = false);
