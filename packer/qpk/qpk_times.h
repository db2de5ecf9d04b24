// File times as qpk shows and takes them: FILETIME values (qpk_format/file_time.h) as UTC
// text in ISO 8601, and the value of --time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qpk {

// UTC, ISO 8601: 2026-12-18T16:42:03Z, with .1234567 before the Z when the 100 ns part
// is not zero. Any FILETIME value can be shown.
std::string FormatFileTime(uint64_t fileTime);

// The value of --time: YYYY-MM-DDTHH:MM:SS[.fraction]Z (UTC) or @SECONDS since 1970;
// nothing for any other text, an impossible date, or a time that a FILETIME cannot hold
// (before 1601, or after 60056-05-28T05:36:10Z).
std::optional<uint64_t> ParseTimeOption(const std::string& text);

}  // namespace qpk
