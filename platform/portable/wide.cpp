// What MultiByteToWideChar answers for the code pages a system may be set to here (932,
// 936, 1252, and CP_ACP for the one it is set to: portable::SystemCodePage), through the C
// library's converters (posix_iconv), one character at a time: a character with no form,
// or a lead byte without its second byte, becomes the code page's default character
// (U+30FB for 932, U+003F otherwise) unless MB_ERR_INVALID_CHARS asks for a failure. And
// the way back to code page 932 for those who keep texts so (the emulated desktop, qpk's
// console).

#include <string>

#include "cp932_text/cp932_text.h"
#include "platform/portable/portable.h"
#include "platform/win32.h"
#include "posix_iconv/iconv_convert.h"

namespace {

const char* IconvName(UINT codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 1252: return "CP1252";
    default: return nullptr;
  }
}

// The UTF-16 code units of one character of the code page `from`, or none when it has no
// form.
std::u16string WidenOne(const char* from, const char* in, size_t inBytes) {
  std::string out;
  if (!ConvertWithIconv("UTF-16LE", from, std::string_view(in, inBytes), &out)) return {};
  std::u16string units;
  for (size_t at = 0; at + 1 < out.size(); at += 2) {
    units += char16_t(uint8_t(out[at]) | uint8_t(out[at + 1]) << 8);
  }
  return units;
}

}  // namespace

namespace portable {

std::string Cp932OfWide(LPCWSTR wide) { return NarrowOfWide(932, wide); }

std::string NarrowOfWide(UINT codePage, LPCWSTR wide) {
  const UINT page = codePage == CP_ACP ? SystemCodePage() : codePage;
  const char* name = IconvName(page);
  std::string narrow;
  if (!wide) return narrow;
  for (const WCHAR* p = wide; *p != 0;) {
    const size_t units = (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ? 2 : 1;
    char in[4];
    for (size_t i = 0; i < units; ++i) {
      in[2 * i] = char(p[i] & 0xFF);
      in[2 * i + 1] = char(p[i] >> 8);
    }
    std::string out;
    const bool ok = name && ConvertWithIconv(name, "UTF-16LE", std::string_view(in, 2 * units), &out);
    // The five bytes 1252 leaves undefined come back from the control characters that
    // stand for them, as MultiByteToWideChar reads them.
    const bool undefinedIn1252 =
        page == 1252 && (*p == 0x81 || *p == 0x8D || *p == 0x8F || *p == 0x90 || *p == 0x9D);
    if (!ok && undefinedIn1252) {
      narrow += char(*p);
    } else {
      narrow += ok ? out : std::string("?");
    }
    p += units;
  }
  return narrow;
}

}  // namespace portable

int portable::WidenText(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength, DWORD* error) {
  if (codePage == CP_ACP) codePage = portable::SystemCodePage();
  const char* name = IconvName(codePage);
  if (!name || !multiByte || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 ||
      (wideLength > 0 && !wide) || (flags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0) {
    *error = (ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = multiByteLength == -1 ? std::char_traits<char>::length(multiByte) + 1
                                              : size_t(multiByteLength);
  const char16_t fallback = codePage == 932 ? 0x30FB : 0x003F;
  std::u16string converted;
  for (size_t i = 0; i < length;) {
    const uint8_t b = uint8_t(multiByte[i]);
    if (b < 0x80) {
      converted += char16_t(b);
      ++i;
      continue;
    }
    const size_t width = LeadByteRuleOf(codePage)(b) ? 2 : 1;
    std::u16string units;
    if (i + width <= length) units = WidenOne(name, multiByte + i, width);
    // The five bytes 1252 leaves undefined stand for the control characters of their value.
    if (units.empty() && codePage == 1252) units = std::u16string(1, char16_t(b));
    if (units.empty()) {
      if (flags & MB_ERR_INVALID_CHARS) {
        *error = (ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      units = std::u16string(1, fallback);
    }
    converted += units;
    i += width;
  }
  if (wideLength == 0) return int(converted.size());
  if (converted.size() > size_t(wideLength)) {
    *error = (ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  converted.copy(reinterpret_cast<char16_t*>(wide), converted.size());
  return int(converted.size());
}

