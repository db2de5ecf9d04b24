#include "packer/qpk/qpk_options.h"

#include <algorithm>
#include <string_view>

#include "packer/qpk/qpk_times.h"
#include "packer/text/text_encoding.h"

namespace qpk {

namespace {

struct OptionRule {
  const char* name;  // long form
  char shortName;    // 0 when none
  bool takesValue;
  bool repeatable = false;  // may be given more than once, each value kept
};

constexpr OptionRule kOptions[] = {
    {"--output", 'o', true}, {"--stub", 0, true},     {"--time", 0, true},
    {"--names", 0, true},    {"--store", 0, false},   {"--fast", 0, false},
    {"--no-check", 0, false}, {"--quiet", 'q', false}, {"--help", 'h', false},
    {"--icon", 0, true},     {"--company", 0, true},  {"--product", 0, true},
    {"--description", 0, true}, {"--file-version", 0, true}, {"--copyright", 0, true},
    {"--threads", 0, true},  {"--base", 0, true, true}, {"--full", 0, false},
};

// The most threads --threads takes: far more than any machine's cores.
constexpr unsigned kMostThreads = 1024;

bool Accepts(const char* accepted, const OptionRule& option) {
  const std::string_view name = option.name;
  if (name == "--help") return true;
  std::string_view list = accepted;
  while (!list.empty()) {
    const size_t space = list.find(' ');
    if (list.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

std::string ParseOptions(const char* command, const char* accepted,
                         const std::vector<std::string>& args, Options* options) {
  bool operandsOnly = false;
  std::vector<std::string> seen;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
      options->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operandsOnly = true;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    if (arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      hasValue = true;
    }
    const OptionRule* known = nullptr;
    for (const OptionRule& o : kOptions) {
      if (name == o.name || (o.shortName && name.size() == 2 && name[1] == o.shortName)) known = &o;
    }
    if (known == nullptr || !Accepts(accepted, *known)) {
      return "unknown option " + name + " for " + command;
    }
    if (known->takesValue && !hasValue) {
      if (i + 1 == args.size()) return std::string(command) + ": " + name + " needs a value";
      value = args[++i];
    } else if (!known->takesValue && hasValue) {
      return std::string(command) + ": " + name + " takes no value";
    }
    if (!known->repeatable && std::find(seen.begin(), seen.end(), known->name) != seen.end()) {
      return std::string(command) + ": " + known->name + " given twice";
    }
    seen.push_back(known->name);
    const std::string option = known->name;
    if (option == "--output") {
      options->output = value;
    } else if (option == "--stub") {
      options->stub = value;
    } else if (option == "--time") {
      options->time = ParseTimeOption(value);
      if (!options->time) {
        return std::string(command) + ": --time " + value +
               ": not a time; give 2026-05-01T12:00:00Z (UTC) or @SECONDS since 1970";
      }
    } else if (option == "--names") {
      if (value == "cp932") {
        options->names = NameMode::Cp932;
      } else if (value == "bytes") {
        options->names = NameMode::Bytes;
      } else {
        return std::string(command) + ": --names=" + value + ": give cp932 or bytes";
      }
    } else if (option == "--threads") {
      unsigned threads = 0;
      bool digits = !value.empty() && value.size() <= 4;
      for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) threads = threads * 10 + unsigned(c - '0');
      }
      if (!digits || threads > kMostThreads) {
        return std::string(command) + ": --threads=" + value + ": give a number of threads from 1 to " +
               std::to_string(kMostThreads) + ", or 0 for one per core";
      }
      options->threads = threads;
    } else if (option == "--base") {
      if (value.empty()) return std::string(command) + ": --base needs a folder";
      options->bases.push_back(value);
    } else if (option == "--full") {
      options->full = true;
    } else if (option == "--store") {
      options->store = true;
    } else if (option == "--fast") {
      options->fast = true;
    } else if (option == "--no-check") {
      options->noCheck = true;
    } else if (option == "--quiet") {
      options->quiet = true;
    } else if (option == "--help") {
      options->help = true;
    } else if (option == "--icon") {
      options->icon = value;
    } else if (option == "--file-version") {
      options->fileVersion = ParseVersionNumbers(value);
      if (!options->fileVersion) {
        return std::string(command) + ": --file-version " + value +
               ": give four numbers 0 to 65535 with dots between, such as 1.2.0.0";
      }
    } else {
      // The version texts: each is written as UTF-16, so it must be text.
      std::u16string ignored;
      if (!Utf16FromUtf8(value, &ignored)) {
        return std::string(command) + ": " + option + ": the value is not UTF-8 text";
      }
      if (option == "--company") options->company = value;
      if (option == "--product") options->product = value;
      if (option == "--description") options->description = value;
      if (option == "--copyright") options->copyright = value;
    }
  }
  if (options->full && options->bases.empty()) {
    return std::string(command) + ": --full keeps the whole files beside the patches, so it needs --base";
  }
  return {};
}

}  // namespace qpk
