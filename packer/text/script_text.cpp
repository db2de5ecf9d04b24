#include "packer/text/script_text.h"

#include <algorithm>
#include <string_view>

#include "cp932_text/cp932_text.h"
#include "packer/text/entry_names.h"
#include "packer/text/text_encoding.h"
#include "packer/system/tool_platform.h"

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kUtf32LeMark{"\xFF\xFE\0\0", 4};
constexpr std::string_view kUtf32BeMark{"\0\0\xFE\xFF", 4};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

bool IsCp932(std::string_view text) {
  std::string ignored;
  return tool::Utf8FromCp932(text, &ignored);
}

std::string HexBytes(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// "line 3" for a fault right after `before`, the text up to it, and "line 3 (GameTitle)"
// when the line names its key before the fault. Lines end as the INI reader ends them:
// at CR LF, CR or LF. Neither byte is ever part of a code page 932 character, nor is '='.
std::string LineLabel(std::string_view before, bool cp932) {
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\n' || (before[i] == '\r' && (i + 1 == before.size() || before[i + 1] != '\n'))) {
      ++line;
      lineStart = i + 1;
    }
  }
  std::string label = "line " + std::to_string(line);
  const std::string_view text = before.substr(lineStart);
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return label;
  std::string_view key = text.substr(0, equals);
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  if (key.empty() || key.size() > 40 || key.front() == '[') return label;
  // Text up to a zero byte need not be UTF-8: shown as code page 932 then, or escaped.
  return label + " (" + (!cp932 && IsUtf8(key) ? Printable(key) : DisplayText(key)) + ")";
}

// The bytes from a fault on, a few, to show: up to `width`, not past the line's end.
std::string FaultBytes(std::string_view text, size_t at, size_t width) {
  std::string_view shown = text.substr(at, width);
  shown = shown.substr(0, std::max<size_t>(1, std::min(shown.find('\r'), shown.find('\n'))));
  return HexBytes(shown);
}

// Where code page 932 first breaks in `text`: a byte that is no character, a lead byte
// without its second byte, or a pair that names none; the width of that character.
size_t FirstNonCp932(std::string_view text, size_t* width) {
  for (size_t at = 0; at < text.size();) {
    const uint8_t b = uint8_t(text[at]);
    *width = IsCp932LeadByte(b) ? 2 : 1;
    if (b >= 0x80 && (at + *width > text.size() || !IsCp932(text.substr(at, *width)))) return at;
    at += *width;
  }
  return text.size();
}

std::string ZeroProblem(std::string_view text, bool marked) {
  const size_t at = text.find('\0');
  if (at == std::string_view::npos) return {};
  if (marked) {
    return LineLabel(text.substr(0, at), false) +
           ": holds the character U+0000, which has no place in an update script";
  }
  return LineLabel(text.substr(0, at), false) +
         ": holds a zero byte, which no text in UTF-8 or code page 932 has (UTF-16 saved without "
         "a byte order mark?); save it as UTF-8 or code page 932";
}

// The UTF-8 text of a UTF-16 file's code units after its mark.
bool Utf8OfUtf16(std::string_view units, bool bigEndian, std::string* utf8, std::string* problem) {
  const auto unitAt = [&](size_t at) -> uint32_t {
    const uint8_t first = uint8_t(units[at]), second = uint8_t(units[at + 1]);
    return bigEndian ? uint32_t(first) << 8 | second : uint32_t(second) << 8 | first;
  };
  for (size_t at = 0; at + 1 < units.size(); at += 2) {
    uint32_t code = unitAt(at);
    if (code >= 0xD800 && code <= 0xDBFF && at + 3 < units.size()) {
      const uint32_t low = unitAt(at + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      *problem = LineLabel(*utf8, false) + ": a UTF-16 surrogate " + CodePointLabel(code) +
                 " without its other half: the file is damaged";
      return false;
    }
    *utf8 += Utf8Of(code);
  }
  if (units.size() % 2 != 0) {
    *problem = LineLabel(*utf8, false) + ": the file ends in half a UTF-16 character (it has an "
               "odd number of bytes): it is cut short";
    return false;
  }
  return true;
}

// The code page 932 form of UTF-8 text, each character faithfully; otherwise the first
// character that has none.
bool Cp932OfUtf8(const std::string& utf8, std::vector<uint8_t>* cp932, std::string* problem) {
  std::string converted, back;
  if (tool::Cp932FromUtf8(utf8, &converted) && tool::Utf8FromCp932(converted, &back) && back == utf8) {
    cp932->assign(converted.begin(), converted.end());
    return true;
  }
  for (size_t at = 0; at < utf8.size();) {
    uint32_t codePoint = 0;
    const size_t length = Utf8SequenceLength(utf8, at, &codePoint);
    const std::string_view character = std::string_view(utf8).substr(at, length);
    const Cp932Form form = Cp932FormOf(character);
    if (form.kind != Cp932Form::Kind::Faithful) {
      std::string what = LineLabel(std::string_view(utf8).substr(0, at), false) + ": the character \"" +
                         std::string(character) + "\" (" + CodePointLabel(codePoint) + ") has no form ";
      if (form.kind == Cp932Form::Kind::None || form.back.empty()) {
        what += "in code page 932, in which the updater reads its script";
      } else {
        uint32_t backPoint = 0;
        const size_t backLength = Utf8SequenceLength(form.back, 0, &backPoint);
        what += "of its own in code page 932, in which the updater reads its script: it would come back as \"" +
                Printable(form.back) + "\"";
        if (backLength == form.back.size()) what += " (" + CodePointLabel(backPoint) + ")";
      }
      *problem = std::move(what);
      return false;
    }
    at += length;
  }
  *problem = "the text has no code page 932 form";
  return false;
}

bool ConvertUtf8(const std::string& utf8, ScriptText* text, std::string* problem) {
  if (std::string zero = ZeroProblem(utf8, true); !zero.empty()) {
    *problem = std::move(zero);
    return false;
  }
  return Cp932OfUtf8(utf8, &text->cp932, problem);
}

}  // namespace

const char* ScriptEncodingName(ScriptEncoding encoding) {
  switch (encoding) {
    case ScriptEncoding::Cp932: return "code page 932";
    case ScriptEncoding::Utf8: return "UTF-8";
    case ScriptEncoding::Utf8WithMark: return "UTF-8 with a byte order mark";
    case ScriptEncoding::Utf16Le: return "UTF-16 LE";
    case ScriptEncoding::Utf16Be: return "UTF-16 BE";
  }
  return "?";
}

bool ReadScriptText(const std::vector<uint8_t>& file, ScriptText* text, std::string* problem) {
  const std::string_view bytes(reinterpret_cast<const char*>(file.data()), file.size());
  *text = ScriptText{};
  if (StartsWith(bytes, kUtf32LeMark) || StartsWith(bytes, kUtf32BeMark)) {
    *problem = "the file begins with a UTF-32 byte order mark; qpk reads update scripts in UTF-8, "
               "UTF-16 and code page 932: save it as UTF-8";
    return false;
  }
  if (StartsWith(bytes, kUtf8Mark)) {
    text->encoding = ScriptEncoding::Utf8WithMark;
    const std::string body(bytes.substr(kUtf8Mark.size()));
    const size_t bad = FirstNonUtf8(body);
    if (bad != body.size()) {
      *problem = LineLabel(std::string_view(body).substr(0, bad), false) + ": the bytes " +
                 FaultBytes(body, bad, 3) + " are no UTF-8, although the file begins with a UTF-8 "
                 "byte order mark";
      return false;
    }
    return ConvertUtf8(body, text, problem);
  }
  if (StartsWith(bytes, kUtf16LeMark) || StartsWith(bytes, kUtf16BeMark)) {
    const bool bigEndian = StartsWith(bytes, kUtf16BeMark);
    text->encoding = bigEndian ? ScriptEncoding::Utf16Be : ScriptEncoding::Utf16Le;
    std::string utf8;
    if (!Utf8OfUtf16(bytes.substr(2), bigEndian, &utf8, problem)) return false;
    return ConvertUtf8(utf8, text, problem);
  }

  if (std::string zero = ZeroProblem(bytes, false); !zero.empty()) {
    *problem = std::move(zero);
    return false;
  }
  const bool cp932 = IsCp932(bytes);
  if (!IsAscii(bytes) && IsUtf8(bytes)) {
    text->encoding = ScriptEncoding::Utf8;
    text->alsoCp932 = cp932;
    if (Cp932OfUtf8(std::string(bytes), &text->cp932, problem)) return true;
    if (!cp932) return false;
    // Read as UTF-8 it holds a character that code page 932 cannot: code page 932 it is.
    *text = ScriptText{};
    problem->clear();
  }
  if (cp932) {
    text->cp932 = file;
    return true;
  }
  size_t width = 1;
  const size_t notUtf8 = FirstNonUtf8(bytes);
  const size_t notCp932 = FirstNonCp932(bytes, &width);
  *problem = "the file is neither UTF-8 nor code page 932 text: " +
             LineLabel(bytes.substr(0, notUtf8), false) + " is no UTF-8 (at the bytes " +
             FaultBytes(bytes, notUtf8, 3) + "), " + LineLabel(bytes.substr(0, notCp932), true) +
             " no code page 932 (at " + FaultBytes(bytes, notCp932, width) + "); save it as one of them";
  return false;
}

ScriptEncoding StoredScriptEncoding(const std::vector<uint8_t>& script) {
  const std::string_view bytes(reinterpret_cast<const char*>(script.data()), script.size());
  if (StartsWith(bytes, kUtf8Mark)) return ScriptEncoding::Utf8WithMark;
  if (StartsWith(bytes, kUtf16LeMark)) return ScriptEncoding::Utf16Le;
  if (StartsWith(bytes, kUtf16BeMark)) return ScriptEncoding::Utf16Be;
  if (!IsAscii(bytes) && IsUtf8(bytes) && !IsCp932(bytes)) return ScriptEncoding::Utf8;
  return ScriptEncoding::Cp932;
}
