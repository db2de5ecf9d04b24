// qpk's command-line options: each known once, with its short form and whether it takes
// a value; which of them a command takes is said by the command table (qpk_command.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packer/text/entry_names.h"
#include "packer/pe/version_resource.h"

namespace qpk {

struct Options {
  std::vector<std::string> operands;
  std::string output;
  std::string stub;
  std::optional<uint64_t> time;
  NameMode names = NameMode::Cp932;
  bool store = false;
  unsigned threads = 0;  // compressing threads; 0: one per core
  bool fast = false;
  bool noCheck = false;
  bool quiet = false;
  bool help = false;
  // Earlier releases, each a folder laid out as the installation (--base, given once per
  // release): pack and build add patches from them; verify and extract rebuild from them.
  std::vector<std::string> bases;
  bool full = false;  // --full: the whole files stay beside the patches
  bool progressTerminal = false;  // standard error is a terminal
  // The program's looks (build, embed): its icon file, and the texts and number of its
  // version information that replace what the update script gives (UTF-8; given empty,
  // a text is left out).
  std::string icon;
  std::optional<std::string> company, product, description, copyright;
  std::optional<VersionNumbers> fileVersion;
};

// Parses `args` after the command (args[0]) `command`, which takes the options whose long
// names `accepted` lists, space-separated; every command takes --help. Empty on success,
// else what is wrong.
std::string ParseOptions(const char* command, const char* accepted,
                         const std::vector<std::string>& args, Options* options);

}  // namespace qpk
