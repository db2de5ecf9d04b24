#include "packer/text/text_encoding.h"

#include <cstdio>

#include "packer/system/tool_platform.h"

size_t Utf8SequenceLength(std::string_view text, size_t at, uint32_t* codePoint) {
  const unsigned char b = text[at];
  size_t length;
  uint32_t value;
  if (b < 0x80) {
    *codePoint = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, value = b & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = text[at + i];
    if ((c & 0xC0) != 0x80) return 0;
    value = value << 6 | (c & 0x3F);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *codePoint = value;
  return length;
}

size_t FirstNonUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceLength(text, at, &codePoint);
    if (length == 0) return at;
    at += length;
  }
  return text.size();
}

bool IsUtf8(std::string_view text) { return FirstNonUtf8(text) == text.size(); }

std::string Utf8Of(uint32_t codePoint) {
  std::string out;
  if (codePoint < 0x80) {
    out += char(codePoint);
  } else if (codePoint < 0x800) {
    out += char(0xC0 | codePoint >> 6);
    out += char(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += char(0xE0 | codePoint >> 12);
    out += char(0x80 | (codePoint >> 6 & 0x3F));
    out += char(0x80 | (codePoint & 0x3F));
  } else {
    out += char(0xF0 | codePoint >> 18);
    out += char(0x80 | (codePoint >> 12 & 0x3F));
    out += char(0x80 | (codePoint >> 6 & 0x3F));
    out += char(0x80 | (codePoint & 0x3F));
  }
  return out;
}

bool Utf16FromUtf8(std::string_view utf8, std::u16string* utf16) {
  utf16->clear();
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = 0;
    const size_t length = Utf8SequenceLength(utf8, at, &code);
    if (length == 0) return false;
    if (code >= 0x10000) {
      utf16->push_back(char16_t(0xD800 + ((code - 0x10000) >> 10)));
      utf16->push_back(char16_t(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      utf16->push_back(char16_t(code));
    }
    at += length;
  }
  return true;
}

std::string CodePointLabel(uint32_t codePoint) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", unsigned(codePoint));
  return text;
}

Cp932Form Cp932FormOf(std::string_view utf8Character) {
  Cp932Form form;
  if (!tool::Cp932FromUtf8(utf8Character, &form.cp932)) {
    form.cp932.clear();
    return form;
  }
  if (tool::Utf8FromCp932(form.cp932, &form.back) && form.back == utf8Character) {
    form.kind = Cp932Form::Kind::Faithful;
    form.back.clear();
  } else {
    form.kind = Cp932Form::Kind::Other;
  }
  return form;
}
