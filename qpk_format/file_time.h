// The FILETIME clock, which the package's LastWriteTime and Windows' file times count:
// 100-nanosecond units since 1601-01-01 00:00 UTC, against Unix time (seconds since
// 1970-01-01 UTC). Pure arithmetic, shared by the updater, qpk, the host emulation and the
// tests.
#pragma once

#include <cstdint>

constexpr uint64_t FileTimeTicksPerSecond = 10000000;
constexpr int64_t FileTimeSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t FileTimeUnixEpoch = uint64_t(FileTimeSecondsFrom1601To1970) * FileTimeTicksPerSecond;

// The FILETIME value of Unix time `seconds` plus `ticks` 100-ns units (0 to 9 999 999).
// `seconds` must not lie before 1601 (-11 644 473 600).
constexpr uint64_t FileTimeFromUnix(int64_t seconds, uint32_t ticks) {
  return uint64_t(seconds + FileTimeSecondsFrom1601To1970) * FileTimeTicksPerSecond + ticks;
}

// Unix seconds of a FILETIME value (rounded down) and the 100-ns units left over.
constexpr int64_t UnixSecondsOf(uint64_t fileTime) {
  return int64_t(fileTime / FileTimeTicksPerSecond) - FileTimeSecondsFrom1601To1970;
}
constexpr uint32_t TicksWithinSecondOf(uint64_t fileTime) {
  return uint32_t(fileTime % FileTimeTicksPerSecond);
}

// The 64-bit value of a FILETIME, or of any pair laid out like one (PackageFileTime), and
// back: the low and high 32 bits.
template <typename Pair>
constexpr uint64_t FileTimeValue(const Pair& time) {
  return (uint64_t(time.dwHighDateTime) << 32) | uint32_t(time.dwLowDateTime);
}
template <typename Pair>
constexpr Pair FileTimePair(uint64_t value) {
  Pair time{};
  time.dwLowDateTime = decltype(time.dwLowDateTime)(uint32_t(value));
  time.dwHighDateTime = decltype(time.dwHighDateTime)(uint32_t(value >> 32));
  return time;
}

static_assert(FileTimeUnixEpoch == 116444736000000000ull);
static_assert(FileTimeFromUnix(0, 0) == FileTimeUnixEpoch);
static_assert(UnixSecondsOf(FileTimeFromUnix(-FileTimeSecondsFrom1601To1970, 5)) ==
              -FileTimeSecondsFrom1601To1970);
