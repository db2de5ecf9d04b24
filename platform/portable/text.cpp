// Text services of the system ANSI code page, which here is always 932 (Japanese).
//
// wvsprintfA is its own formatter, not vsnprintf: wsprintf knows only %% %c %s %d %i %u
// %x %X with the flags '-', '0' and '#', a width, a precision and the 'h' and 'l' size
// prefixes, has no '*' width and no floating point, prints a null string as "(null)",
// and never writes more than 1024 bytes including the terminating NUL. Integer
// arguments are 32 bits wide with or without 'l', as on Windows; 'h' keeps 16 of them.
// A directive it does not know prints its type character.

#include <cstring>
#include <string>
#include <string_view>

#include "cp932_text/cp932_case.h"
#include "cp932_text/cp932_text.h"
#include "platform/portable/portable.h"

namespace {

constexpr size_t kOutputLimit = 1024;  // bytes, including the NUL
constexpr int kLargestField = 1 << 20;

class Output {
 public:
  explicit Output(char* buffer) : buffer_(buffer) {}

  void Put(char c) {
    if (length_ < kOutputLimit - 1) buffer_[length_++] = c;
  }
  void Put(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i) Put(text[i]);
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    buffer_[length_] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* buffer_;
  size_t length_ = 0;
};

struct Directive {
  bool leftAlign = false;
  bool zeroPad = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;  // none
  char size = 0;       // 'h', 'l' or none
};

// `prefix` is the sign or "0x"; zeros from the '0' flag go between it and the body.
void PutField(Output& out, const Directive& d, std::string_view prefix, const char* body,
              size_t bodyLength, bool zerosAllowed) {
  const int padding = d.width - static_cast<int>(prefix.size() + bodyLength);
  if (d.leftAlign) {
    out.Put(prefix.data(), prefix.size());
    out.Put(body, bodyLength);
    out.Repeat(' ', padding);
  } else if (d.zeroPad && zerosAllowed) {
    out.Put(prefix.data(), prefix.size());
    out.Repeat('0', padding);
    out.Put(body, bodyLength);
  } else {
    out.Repeat(' ', padding);
    out.Put(prefix.data(), prefix.size());
    out.Put(body, bodyLength);
  }
}

void PutInteger(Output& out, const Directive& d, char type, va_list* arguments) {
  const bool isSigned = type == 'd' || type == 'i';
  uint32_t magnitude;
  bool negative = false;
  if (isSigned) {
    int32_t value = va_arg(*arguments, int);
    if (d.size == 'h') value = static_cast<int16_t>(value);
    negative = value < 0;
    magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  } else {
    magnitude = va_arg(*arguments, unsigned int);
    if (d.size == 'h') magnitude = static_cast<uint16_t>(magnitude);
  }

  const unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
  const char* digitSet = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[16];
  int count = 0;
  for (uint32_t rest = magnitude; rest != 0; rest /= base) reversed[count++] = digitSet[rest % base];
  std::string digits;
  const int minimumDigits = d.precision >= 0 ? d.precision : 1;  // ".0" prints 0 as nothing
  if (count < minimumDigits) digits.assign(minimumDigits - count, '0');
  while (count > 0) digits += reversed[--count];

  std::string_view prefix;
  if (negative) prefix = "-";
  if (d.alternate && base == 16 && magnitude != 0) prefix = type == 'X' ? "0X" : "0x";
  PutField(out, d, prefix, digits.data(), digits.size(), d.precision < 0);
}

// Takes the va_list by pointer so that every directive consumes from the same list.
int Format(char* buffer, const char* format, va_list* arguments) {
  Output out(buffer);
  if (!format) return out.Finish();
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    ++p;
    Directive d;
    for (;; ++p) {
      if (*p == '-') d.leftAlign = true;
      else if (*p == '0') d.zeroPad = true;
      else if (*p == '#') d.alternate = true;
      else break;
    }
    for (; *p >= '0' && *p <= '9'; ++p)
      if (d.width < kLargestField) d.width = d.width * 10 + (*p - '0');
    if (*p == '.') {
      d.precision = 0;
      for (++p; *p >= '0' && *p <= '9'; ++p)
        if (d.precision < kLargestField) d.precision = d.precision * 10 + (*p - '0');
    }
    if (*p == 'h' || *p == 'l') d.size = *p++;
    const char type = *p;
    if (!type) break;
    ++p;
    switch (type) {
      case 'c': {
        const char c = static_cast<char>(va_arg(*arguments, int));
        PutField(out, d, "", &c, 1, true);
        break;
      }
      case 's': {
        const char* text = va_arg(*arguments, const char*);
        if (!text) text = "(null)";
        const size_t length = d.precision >= 0 ? strnlen(text, static_cast<size_t>(d.precision))
                                               : std::strlen(text);
        PutField(out, d, "", text, length, true);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        PutInteger(out, d, type, arguments);
        break;
      default:  // "%%" and directives wsprintf does not know
        out.Put(type);
        break;
    }
  }
  return out.Finish();
}

}  // namespace

int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list arguments) {
  if (!buffer) return 0;
  va_list copy;
  va_copy(copy, arguments);
  const int written = Format(buffer, format, &copy);
  va_end(copy);
  return written;
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = wvsprintfA(buffer, format, arguments);
  va_end(arguments);
  return written;
}

// Windows' comparison under code page 932 (cp932_text/cp932_case.h): the emulated updater
// finds an entry by the same names as the real one and as qpk checks them.
int WINAPI lstrcmpiA(LPCSTR string1, LPCSTR string2) { return CompareCp932IgnoringCase(string1, string2); }

LPSTR WINAPI lstrcpyA(LPSTR destination, LPCSTR source) {
  if (!destination || !source) return nullptr;
  return std::strcpy(destination, source);
}

LPSTR WINAPI lstrcatA(LPSTR destination, LPCSTR source) {
  if (!destination || !source) return nullptr;
  return std::strcat(destination, source);
}

int WINAPI lstrlenA(LPCSTR string) { return string ? static_cast<int>(std::strlen(string)) : 0; }

namespace {
UINT CurrentSystemCodePage = 932;
}  // namespace

void portable::SetSystemCodePage(UINT codePage) { CurrentSystemCodePage = codePage; }

UINT portable::SystemCodePage() { return CurrentSystemCodePage; }

// The lead bytes of the system's code page (cp932_text/cp932_text.h): 932 and 936 have
// them, a single-byte one such as 1252 none.
BOOL WINAPI IsDBCSLeadByte(BYTE testChar) {
  return LeadByteRuleOf(CurrentSystemCodePage)(testChar) ? TRUE : FALSE;
}

// Windows compares identifiers and INI names so: ASCII letters folded (FoldAscii), a
// double-byte character of the system's code page compared as it is.
bool portable::NamesEqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const LeadByteRule isLeadByte = LeadByteRuleOf(CurrentSystemCodePage);
  for (size_t i = 0; i < a.size();) {
    const size_t next = NextCharacter(a.data(), i, isLeadByte, a.size());
    if (next - i == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (FoldAscii(uint8_t(a[i])) != FoldAscii(uint8_t(b[i]))) {
      return false;
    }
    i = next;
  }
  return true;
}
