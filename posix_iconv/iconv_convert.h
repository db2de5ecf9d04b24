// Conversion between encodings by the C library's iconv: a service of the system, as
// Windows' MultiByteToWideChar is one there, so it stays out of the system-free text rules
// (cp932_text). The code that needs it on POSIX systems converts through this one
// function: the portable MultiByteToWideChar (platform/portable/wide.cpp) and qpk's code
// page 932 conversions (packer/system/tool_platform_posix.cpp); the tests may too.
#pragma once

#include <string>
#include <string_view>

// `in`, text of the encoding iconv names `from`, in the encoding it names `to` ("CP932",
// "CP936", "CP1252", "UTF-8", "UTF-16LE", ...), into `out`. Strict: false, with `out`
// left as it was, when the C library has no converter between the two, at the first
// character that has no form in `to`, and for input that is malformed or ends inside a
// character. Whole: the result is never cut for room.
bool ConvertWithIconv(const char* to, const char* from, std::string_view in, std::string* out);
