// How qpk speaks: every message on standard error as "qpk: WHERE: WHAT", counted as an
// error or a warning, and the labels that say WHERE.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>

#include "packer/qpk/progress.h"

namespace qpk {

class Reporter {
 public:
  explicit Reporter(std::ostream& err) : err_(err) {}
  void Error(const std::string& where, const std::string& what);
  void Warning(const std::string& where, const std::string& what);
  int errors() const { return errors_; }
  int warnings() const { return warnings_; }
  std::ostream& stream() { return err_; }
  // A progress bar on the same stream, taken off its line before each message.
  void SetProgress(ProgressBar* bar) { bar_ = bar; }

 private:
  void Clear();
  std::ostream& err_;
  int errors_ = 0;
  int warnings_ = 0;
  ProgressBar* bar_ = nullptr;
};

// The bar is the reporter's only while this lives, however the step ends: memory that
// runs out unwinds through it to the command's message, which must not reach the bar.
class ProgressAttachment {
 public:
  ProgressAttachment(Reporter& report, ProgressBar& bar) : report_(report), bar_(bar) { report.SetProgress(&bar); }
  ~ProgressAttachment() {
    bar_.Clear();
    report_.SetProgress(nullptr);
  }
  ProgressAttachment(const ProgressAttachment&) = delete;
  ProgressAttachment& operator=(const ProgressAttachment&) = delete;

 private:
  Reporter& report_;
  ProgressBar& bar_;
};

// The C library's words for an errno value.
std::string SystemMessage(int error);

// A path as messages show it (UTF-8).
std::string Label(const std::filesystem::path& path);

// "1 file", "2 files".
std::string Plural(size_t count, const char* one, const char* many);

}  // namespace qpk
