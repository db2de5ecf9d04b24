#include "packer/pe/version_resource.h"

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;         // VS_FFI_FILEFLAGSMASK
constexpr uint32_t kFileOs = 0x00040004;          // VOS_NT_WINDOWS32
constexpr uint32_t kFileTypeApplication = 1;      // VFT_APP
constexpr uint16_t kJapanese = 0x0411;
constexpr uint16_t kUnicodeCodePage = 1200;
constexpr char16_t kTableKey[] = u"041104B0";      // the language and code page above, in hex

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Align4(std::vector<uint8_t>& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}
void PutText(std::vector<uint8_t>& b, std::u16string_view text) {
  for (char16_t c : text) Put16(b, c);
  Put16(b, 0);
}

// A block as the top of this file describes it; the children are whole blocks already.
// False when its length would not fit in a WORD.
bool PutBlock(std::vector<uint8_t>& out, std::u16string_view key, bool text, uint16_t valueLength,
              const std::vector<uint8_t>& value, const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> b;
  Put16(b, 0);  // wLength, below
  Put16(b, valueLength);
  Put16(b, text ? 1 : 0);
  PutText(b, key);
  Align4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    Align4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  if (b.size() > 0xFFFF) return false;
  b[0] = uint8_t(b.size());
  b[1] = uint8_t(b.size() >> 8);
  out = std::move(b);
  return true;
}

uint32_t High(const VersionNumbers& n) { return uint32_t(n[0]) << 16 | n[1]; }
uint32_t Low(const VersionNumbers& n) { return uint32_t(n[2]) << 16 | n[3]; }

}  // namespace

std::vector<uint8_t> VersionResourceBytes(const VersionInfo& info) {
  std::vector<std::vector<uint8_t>> strings;
  for (const auto& [key, text] : info.strings) {
    if (text.empty()) continue;
    std::vector<uint8_t> value, block;
    PutText(value, text);
    if (text.size() + 1 > 0xFFFF || !PutBlock(block, key, true, uint16_t(text.size() + 1), value, {})) return {};
    strings.push_back(std::move(block));
  }
  std::vector<uint8_t> table, stringFileInfo, translation, var, varFileInfo, fixed, root;
  if (!PutBlock(table, kTableKey, true, 0, {}, strings) ||
      !PutBlock(stringFileInfo, u"StringFileInfo", true, 0, {}, {table})) {
    return {};
  }
  Put16(translation, kJapanese);
  Put16(translation, kUnicodeCodePage);
  PutBlock(var, u"Translation", false, uint16_t(translation.size()), translation, {});
  PutBlock(varFileInfo, u"VarFileInfo", true, 0, {}, {var});

  Put32(fixed, kFixedSignature);
  Put32(fixed, kFixedStructVersion);
  Put32(fixed, High(info.fileVersion));
  Put32(fixed, Low(info.fileVersion));
  Put32(fixed, High(info.productVersion));
  Put32(fixed, Low(info.productVersion));
  Put32(fixed, kFileFlagsMask);
  Put32(fixed, 0);  // flags: none (no debug, pre-release, patched or private build)
  Put32(fixed, kFileOs);
  Put32(fixed, kFileTypeApplication);
  Put32(fixed, 0);  // subtype
  Put32(fixed, 0);  // date, high and low: none, so that a build is reproducible
  Put32(fixed, 0);
  if (!PutBlock(root, u"VS_VERSION_INFO", false, uint16_t(fixed.size()), fixed, {stringFileInfo, varFileInfo})) {
    return {};
  }
  return root;
}

std::optional<VersionNumbers> LeadingVersionNumbers(std::string_view text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t at = 0;
  while (at < text.size() && !isDigit(text[at])) ++at;
  if (at == text.size()) return {};
  VersionNumbers numbers{};
  for (size_t part = 0; part < numbers.size(); ++part) {
    uint32_t value = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
      value = value * 10 + uint32_t(text[at] - '0');
      if (value > 0xFFFF) return {};
    }
    numbers[part] = uint16_t(value);
    if (at + 1 >= text.size() || text[at] != '.' || !isDigit(text[at + 1])) break;
    ++at;
  }
  return numbers;
}

std::optional<VersionNumbers> ParseVersionNumbers(std::string_view text) {
  VersionNumbers numbers{};
  size_t at = 0;
  for (size_t part = 0; part < numbers.size(); ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return {};
      ++at;
    }
    const size_t start = at;
    uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      value = value * 10 + uint32_t(text[at] - '0');
      if (value > 0xFFFF) return {};
    }
    if (at == start) return {};
    numbers[part] = uint16_t(value);
  }
  if (at != text.size()) return {};
  return numbers;
}

std::string VersionNumbersText(const VersionNumbers& n) {
  return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) + "." +
         std::to_string(n[3]);
}
