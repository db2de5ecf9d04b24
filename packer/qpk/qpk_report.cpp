#include "packer/qpk/qpk_report.h"

#include <system_error>

#include "packer/system/tool_platform.h"

namespace qpk {

void Reporter::Error(const std::string& where, const std::string& what) {
  Clear();
  err_ << "qpk: " << where << ": " << what << "\n";
  ++errors_;
}

void Reporter::Warning(const std::string& where, const std::string& what) {
  Clear();
  err_ << "qpk: " << where << ": warning: " << what << "\n";
  ++warnings_;
}

void Reporter::Clear() {
  if (bar_ != nullptr) bar_->Clear();
}

std::string SystemMessage(int error) { return std::generic_category().message(error); }

std::string Label(const std::filesystem::path& path) { return tool::Utf8FromPath(path); }

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace qpk
