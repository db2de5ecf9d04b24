// A progress bar for qpk's long steps, drawn on one terminal line of standard error:
// how much is done, the rate, and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <string>

// The line for `done` of `total` bytes at `bytesPerSecond`, at most `width` characters,
// for example
//   packing [#####-------]  45%  12.3 MiB of 27.0 MiB  3.1 MiB/s  0:05 left
// The rate and the time left read "--" while the rate is 0 (not known yet). Without
// room for the bar it is left out.
std::string FormatProgressLine(const std::string& label, uint64_t done, uint64_t total,
                               double bytesPerSecond, size_t width = 79);

// "812 B", "12.3 KiB", "4.0 MiB", "1.2 GiB".
std::string FormatByteCount(uint64_t bytes);

// The rate of a count over a recent window of time: what a bar shows as the speed, and
// divides what is left by, so that both follow a change of pace (the last large entry
// going on alone) within a few seconds rather than averaging it away.
class ProgressRate {
 public:
  // Samples older than `windowSeconds` behind the newest are dropped; the rate is known
  // once the samples span `settleSeconds`.
  explicit ProgressRate(double windowSeconds = 5.0, double settleSeconds = 0.5);
  // `done` at `seconds` (both never less than before).
  void Add(double seconds, uint64_t done);
  // Bytes per second over the samples kept; 0 until they span settleSeconds.
  double BytesPerSecond() const;

 private:
  struct Sample {
    double seconds;
    uint64_t done;
  };
  double window_, settle_;
  std::deque<Sample> samples_;
};

class ProgressBar {
 public:
  // Seconds since some fixed point: the steady clock, or a test's.
  using Clock = std::function<double()>;
  static double SteadySeconds();

  // Draws nothing at all unless `shown` (the caller passes whether standard error is a
  // terminal and the user did not ask for quiet).
  ProgressBar(std::ostream& terminal, bool shown, std::string label, uint64_t total,
              Clock clock = SteadySeconds);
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
  Clock clock_;
  double lastDrawn_ = 0;
  ProgressRate rate_;
  size_t drawnWidth_ = 0;
  bool drawn_ = false;
};
