#include "packer/qpk/progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

std::string FormatByteCount(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = double(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatProgressLine(const std::string& label, uint64_t done, uint64_t total,
                               double bytesPerSecond, size_t width) {
  if (done > total) done = total;
  const double fraction = total == 0 ? 1.0 : double(done) / double(total);
  const int percent = int(fraction * 100);

  std::string rate = "--";
  std::string left = "--";
  if (bytesPerSecond > 0) {
    rate = FormatByteCount(uint64_t(bytesPerSecond)) + "/s";
    const uint64_t seconds = uint64_t(double(total - done) / bytesPerSecond + 0.5);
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

ProgressRate::ProgressRate(double windowSeconds, double settleSeconds)
    : window_(windowSeconds), settle_(settleSeconds) {}

void ProgressRate::Add(double seconds, uint64_t done) {
  samples_.push_back({seconds, done});
  // The oldest kept sample is the last one at least a window back, so the rate spans
  // a whole window once there is one.
  while (samples_.size() > 2 && samples_[1].seconds <= seconds - window_) samples_.pop_front();
}

double ProgressRate::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double span = last.seconds - first.seconds;
  if (span < settle_) return 0;
  return double(last.done - first.done) / span;
}

double ProgressBar::SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProgressBar::ProgressBar(std::ostream& terminal, bool shown, std::string label, uint64_t total,
                         Clock clock)
    : terminal_(terminal), shown_(shown), label_(std::move(label)), total_(total),
      clock_(std::move(clock)) {
  if (!shown_) return;
  lastDrawn_ = clock_();
  rate_.Add(lastDrawn_, 0);
}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Update(uint64_t done) {
  if (!shown_) return;
  const double now = clock_();
  if (drawn_ && done < total_ && now - lastDrawn_ < 0.1) return;
  lastDrawn_ = now;
  rate_.Add(now, done);
  const std::string line = FormatProgressLine(label_, done, total_, rate_.BytesPerSecond());
  // Spaces over what a longer earlier line left.
  std::string padding(drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0, ' ');
  terminal_ << '\r' << line << padding << std::flush;
  drawnWidth_ = line.size();
  drawn_ = true;
}

// Allocates nothing: it also runs while memory that ran out unwinds the packing.
void ProgressBar::Clear() {
  if (!shown_ || !drawn_) return;
  terminal_ << '\r';
  for (size_t i = 0; i < drawnWidth_; ++i) terminal_.put(' ');
  terminal_ << '\r' << std::flush;
  drawn_ = false;
  drawnWidth_ = 0;
}
