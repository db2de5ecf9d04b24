#include "packer/progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

std::string FormatByteCount(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = double(bytes);
  int unit = 0;
  // Stops at the last unit, so larger values stay in TiB: 1536 gives "1.5 KiB".
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatProgressLine(const std::string& label, uint64_t done, uint64_t total,
                               double elapsedSeconds, size_t width) {
  if (done > total) done = total;
  const double fraction = total == 0 ? 1.0 : double(done) / double(total);
  const int percent = int(fraction * 100);

  std::string rate = "--";
  std::string left = "--";
  if (elapsedSeconds > 0 && done > 0) {
    const double perSecond = double(done) / elapsedSeconds;
    rate = FormatByteCount(uint64_t(perSecond)) + "/s";
    const uint64_t seconds = uint64_t(double(total - done) / perSecond + 0.5);
    char text[32];
    if (seconds >= 3600) {
      std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", (unsigned long long)(seconds / 3600),
                    (unsigned long long)(seconds / 60 % 60), (unsigned long long)(seconds % 60));
    } else {
      std::snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(seconds / 60),
                    (unsigned long long)(seconds % 60));
    }
    left = text;
  }
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, " %3d%%  %s of %s  %s  %s left", percent,
                FormatByteCount(done).c_str(), FormatByteCount(total).c_str(), rate.c_str(),
                left.c_str());
  // The bar has a fixed width, so the line does not jitter; on a line too narrow for it,
  // it is left out, and what still does not fit is cut.
  constexpr size_t kBarWidth = 12;
  const size_t filled = size_t(fraction * double(kBarWidth));
  std::string line = label + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') +
                     "]" + numbers;
  if (line.size() > width) line = label + numbers;
  if (line.size() > width) line.resize(width);
  return line;
}

ProgressBar::ProgressBar(std::ostream& terminal, bool shown, std::string label, uint64_t total)
    : terminal_(terminal), shown_(shown), label_(std::move(label)), total_(total),
      start_(std::chrono::steady_clock::now()), lastDrawn_(start_) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Update(uint64_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && done < total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  lastDrawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const std::string line = FormatProgressLine(label_, done, total_, elapsed);
  // Spaces over what a longer earlier line left.
  std::string padding(drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0, ' ');
  terminal_ << '\r' << line << padding << std::flush;
  drawnWidth_ = line.size();
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!shown_ || !drawn_) return;
  terminal_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
  // Lets the next Update draw without waiting, and makes a second Clear write nothing.
  drawn_ = false;
  drawnWidth_ = 0;
}
