// The version resource (RT_VERSION) that Explorer's "Details", the elevation prompt and
// security software read: a VS_VERSIONINFO block with the numeric VS_FIXEDFILEINFO and
// one table of texts, here always Japanese (0x0411) in Unicode (code page 1200).
//
// Every block is wLength, wValueLength, wType (1 text, 0 binary), its key (UTF-16 with
// its NUL), zero bytes to a 4-byte boundary, its value, and its children, each child on
// a 4-byte boundary. wLength counts the block up to the end of its last child, without
// the padding that would follow; a text value's wValueLength counts UTF-16 units with
// the NUL, a binary value's its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr uint16_t PeVersionType = 16;  // RT_VERSION

// Four numbers, most significant first: 1.2.3.4.
using VersionNumbers = std::array<uint16_t, 4>;

struct VersionInfo {
  VersionNumbers fileVersion{};
  VersionNumbers productVersion{};
  // Key and text, in the order written (CompanyName, FileDescription, ...). A text that
  // is empty is left out.
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The RT_VERSION bytes of `info`: VS_VERSION_INFO with the fixed numbers (an application
// for 32-bit Windows, no flags, no date, so the same info gives the same bytes), the
// StringFileInfo table "041104B0" and VarFileInfo's Translation 0x0411, 1200. Empty when
// the block would exceed the 64 KiB a block's length can say.
std::vector<uint8_t> VersionResourceBytes(const VersionInfo& info);

// The numbers that begin `text`, as a version's text gives them: from its first digit,
// up to four numbers separated by dots ("1.01" gives 1.1.0.0, "Ver2.3b" 2.3.0.0), the
// missing ones 0. Nothing when the text has no digit or a number of them is above 65535.
std::optional<VersionNumbers> LeadingVersionNumbers(std::string_view text);

// Exactly "a.b.c.d", each a decimal number 0 to 65535 (fewer parts are refused: an
// option says all four). Nothing otherwise.
std::optional<VersionNumbers> ParseVersionNumbers(std::string_view text);

// "a.b.c.d" of the numbers.
std::string VersionNumbersText(const VersionNumbers& numbers);
