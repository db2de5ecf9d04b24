// A progress bar for qpk's long steps, drawn on one terminal line of standard error:
// how much is done, the rate, and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

// The line for `done` of `total` bytes after `elapsedSeconds`, at most `width`
// characters, for example
//   packing [#####-------]  45%  12.3 MiB of 27.0 MiB  3.1 MiB/s  0:05 left
// The rate and the time left read "--" until there is a rate to go by. Without room for
// the bar it is left out.
std::string FormatProgressLine(const std::string& label, uint64_t done, uint64_t total,
                               double elapsedSeconds, size_t width = 79);

// "812 B", "12.3 KiB", "4.0 MiB", "1.2 GiB".
std::string FormatByteCount(uint64_t bytes);

class ProgressBar {
 public:
  // Draws nothing at all unless `shown` (the caller passes whether standard error is a
  // terminal and the user did not ask for quiet).
  ProgressBar(std::ostream& terminal, bool shown, std::string label, uint64_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws with `done` bytes, at most ten times a second, and always at the end.
  void Update(uint64_t done);
  // Takes the bar off its line, so that the next message starts on a clean line.
  void Clear();

 private:
  std::ostream& terminal_;
  bool shown_;
  std::string label_;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
  size_t drawnWidth_ = 0;
  bool drawn_ = false;
};
