#include "packer/qpk/qpk_times.h"

#include <cstdint>
#include <cstdio>

#include "qpk_format/file_time.h"

namespace qpk {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
static_assert(FileTimeSecondsFrom1601To1970 % kSecondsPerDay == 0);
constexpr int64_t kDaysFrom1601To1970 = FileTimeSecondsFrom1601To1970 / kSecondsPerDay;

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = unsigned(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + int64_t(dayOfEra) - 719468;
}

}  // namespace

std::string FormatFileTime(uint64_t fileTime) {
  const uint64_t seconds = fileTime / FileTimeTicksPerSecond;  // since 1601
  const unsigned fraction = TicksWithinSecondOf(fileTime);
  // Days counted from 0000-03-01.
  int64_t z = int64_t(seconds / kSecondsPerDay) - kDaysFrom1601To1970 + 719468;
  unsigned secondOfDay = unsigned(seconds % kSecondsPerDay);
  // Civil date from a day count (proleptic Gregorian calendar).
  int64_t era = z / 146097;
  unsigned dayOfEra = unsigned(z - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);

  char text[64];
  int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", (long long)year,
                        month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  if (fraction != 0) std::snprintf(text + n, sizeof text - n, ".%07u", fraction);
  return std::string(text) + "Z";
}

std::optional<uint64_t> ParseTimeOption(const std::string& text) {
  int64_t seconds = 0;
  uint32_t fraction = 0;
  if (!text.empty() && text[0] == '@') {
    const std::string digits = text.substr(1);
    const size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    if (digits.size() == start || digits.size() > 16 ||
        digits.find_first_not_of("0123456789", start) != std::string::npos) {
      return {};
    }
    seconds = std::stoll(digits);
  } else {
    unsigned year, month, day, hour, minute, second;
    int consumed = 0;
    if (text.size() < 20 || std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%n", &year, &month,
                                        &day, &hour, &minute, &second, &consumed) != 6 ||
        consumed != 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
      return {};
    }
    static const unsigned daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > daysIn[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
      return {};
    }
    std::string rest = text.substr(19);
    if (!rest.empty() && rest[0] == '.') {
      const size_t digits = rest.find_first_not_of("0123456789", 1);
      if (digits == 1 || digits == std::string::npos || digits > 8) return {};
      std::string ticks = rest.substr(1, digits - 1);
      ticks.resize(7, '0');
      fraction = uint32_t(std::stoul(ticks));
      rest = rest.substr(digits);
    }
    if (rest != "Z") return {};
    seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  }
  // A FILETIME counts from 1601 in 64 bits: a time outside would come out as another.
  if (seconds < -FileTimeSecondsFrom1601To1970) return {};
  const uint64_t since1601 = uint64_t(seconds + FileTimeSecondsFrom1601To1970);
  if (since1601 > (UINT64_MAX - fraction) / FileTimeTicksPerSecond) return {};
  return FileTimeFromUnix(seconds, fraction);
}

}  // namespace qpk
