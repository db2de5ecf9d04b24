// GetPrivateProfileStringA's answer from the bytes of a file.
//
// The rules are those of the real function as measured under Wine (tests/ini_cases.h
// holds each of them as a case, and a Wine test holds both sides to it):
//   - Lines end at CR LF, LF or a lone CR; the last line needs none; no line is too long.
//   - Blanks are space, tab, vertical tab and form feed. They are trimmed around section
//     names, keys and values, in the file and in the question alike.
//   - A section line starts with '[' (after blanks); its name runs to the last ']' of the
//     line. A line with no ']' is an ordinary line. Keys before the first section line
//     belong to a section named "". Only the first section of a name counts.
//   - Any other line is a key: the text before its first '=', the value after it. ';'
//     and '#' are not special, so a comment line is a key whose name starts with ';'.
//     A line without '=' is a key without a value: it answers the default, and still
//     hides later lines of the same key, since the first key of a name wins.
//   - Names compare without regard to ASCII case; the trail byte of a code page 932
//     character is never folded, and never taken for a ']'.
//   - One matching pair of quotes (" or ') around the whole value is removed.
//   - The default loses its trailing spaces (all of them, as Windows promises; Wine
//     keeps the first character when the default is only spaces), then one matching pair
//     of quotes. A null default is "".
//   - The answer is cut to capacity - 1 bytes and terminated; the count of bytes before
//     the NUL is returned. Values are bytes: the cut can fall inside a double-byte
//     character (Wine counts that byte without writing it; Windows promises the cut).
//
// Only the form with both a section and a key is provided: the updater never enumerates
// the sections or keys of a file, so a null section or key answers 0 and an empty string.
// How the file is found and opened is the caller's (ProfileFileReader): a file that
// cannot be read answers as a missing one, with the default.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "cp932_text/cp932_text.h"
#include "platform/portable/portable.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  return portable::NamesEqualIgnoringCase(std::string(a), std::string(b));
}

// The position of the last ']' that is not the trail byte of a double-byte character.
std::optional<size_t> LastClosingBracket(std::string_view line) {
  std::optional<size_t> found;
  const LeadByteRule isLeadByte = LeadByteRuleOf(portable::SystemCodePage());
  for (size_t i = 0; i < line.size(); i = NextCharacter(line.data(), i, isLeadByte, line.size())) {
    if (line[i] == ']') found = i;
  }
  return found;
}

// The value of `key` in the first section named `section`; nullopt when the file has no
// such key or the key has no value.
std::optional<std::string_view> FindValue(std::string_view content, std::string_view section,
                                          std::string_view key) {
  bool inSection = section.empty();  // the keys before the first section line
  bool sectionSeen = inSection;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = Trim(content.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;

    if (line.front() == '[') {
      if (const auto close = LastClosingBracket(line)) {
        if (inSection) return std::nullopt;  // the first section of the name has ended
        inSection = !sectionSeen && SameName(Trim(line.substr(1, *close - 1)), section);
        sectionSeen = sectionSeen || inSection;
        continue;
      }
    }
    if (!inSection) continue;
    const size_t equals = line.find('=');
    const std::string_view name = Trim(line.substr(0, equals));
    if (!SameName(name, key)) continue;
    if (equals == std::string_view::npos) return std::nullopt;
    return Unquote(Trim(line.substr(equals + 1)));
  }
  return std::nullopt;
}

DWORD CopyCut(std::string_view text, LPSTR buffer, DWORD size) {
  if (size == 0) return 0;
  const size_t count = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

}  // namespace

DWORD portable::AnswerProfileString(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                                    LPSTR returnedString, DWORD size, LPCSTR fileName,
                                    ProfileFileReader readFile) {
  if (!returnedString) return 0;
  if (!appName || !keyName) return CopyCut("", returnedString, size);

  if (const auto content = readFile(fileName)) {
    if (const auto value = FindValue(*content, Trim(appName), Trim(keyName)))
      return CopyCut(*value, returnedString, size);
  }

  std::string_view fallback = defaultValue ? defaultValue : "";
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return CopyCut(Unquote(fallback), returnedString, size);
}
