// The qpk command line: pack, list, extract, verify.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs one qpk command. `args` excludes the program name. Returns the exit status:
// 0 ok, 1 bad input or failure (a message on `err` names the file and the problem),
// 2 usage.
int RunQpk(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
