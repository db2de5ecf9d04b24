// What MultiByteToWideChar answers for the code pages a system may be set to here (932, 936, 1252,
// and CP_ACP for the one it is set to: portable::SystemCodePage), through the C library's
// converters, one character at a time: a character with no form, or a lead byte without
// its second byte, becomes the code page's default character (U+30FB for 932, U+003F
// otherwise) unless MB_ERR_INVALID_CHARS asks for a failure. And the way back to code
// page 932 for those who keep texts so (the emulated desktop, qpk's console).

#include <iconv.h>

#include <string>

#include "platform/portable/portable.h"
#include "platform/win32.h"

namespace {

const char* IconvName(UINT codePage) {
  switch (codePage) {
    case 932: return "CP932";
    case 936: return "CP936";
    case 1252: return "CP1252";
    default: return nullptr;
  }
}

// The code units of one converted character, or none when it has no form.
std::u16string ConvertOne(const char* from, const char* to, const char* in, size_t inBytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return {};
  char out[16];
  char* source = const_cast<char*>(in);
  char* target = out;
  size_t left = inBytes, room = sizeof out;
  const bool ok = iconv(cd, &source, &left, &target, &room) != size_t(-1) && left == 0;
  iconv_close(cd);
  if (!ok) return {};
  std::u16string units;
  for (char* p = out; p + 1 < target; p += 2) {
    units += char16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
  }
  return units;
}

bool IsLeadByteOf(UINT codePage, uint8_t b) {
  if (codePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (codePage == 936) return b >= 0x81 && b <= 0xFE;
  return false;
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
    iconv_t cd = name ? iconv_open(name, "UTF-16LE") : iconv_t(-1);
    char out[8];
    char* source = in;
    char* target = out;
    size_t left = 2 * units, room = sizeof out;
    const bool ok = cd != iconv_t(-1) && iconv(cd, &source, &left, &target, &room) != size_t(-1);
    if (cd != iconv_t(-1)) iconv_close(cd);
    // The five bytes 1252 leaves undefined come back from the control characters that
    // stand for them, as MultiByteToWideChar reads them.
    const bool undefinedIn1252 =
        page == 1252 && (*p == 0x81 || *p == 0x8D || *p == 0x8F || *p == 0x90 || *p == 0x9D);
    if (!ok && undefinedIn1252) {
      narrow += char(*p);
    } else {
      narrow += ok ? std::string(out, target) : std::string("?");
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
    const size_t width = IsLeadByteOf(codePage, b) ? 2 : 1;
    std::u16string units;
    if (i + width <= length) units = ConvertOne(name, "UTF-16LE", multiByte + i, width);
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

