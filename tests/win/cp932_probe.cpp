// cp932_probe decode: for every byte from 0x80 that is no lead byte, and every lead byte
// with every trail byte 0x40-0xFC, that MultiByteToWideChar(932, MB_ERR_INVALID_CHARS)
// reads as text, a line "BYTES UNITS" in hex (8140 3000).
// cp932_probe encode: for every code point U+0080 to U+FFFF but the surrogates that
// WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS) gives a form without the default
// character, and that form reads back as the code point, a line "CODE BYTES" in hex
// (3000 8140).
// Exit status: 0, 2 usage. It lets qpk's code page 932 conversions (the C library's on
// Linux) be held to the system's (Wine's).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool IsLead(int byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

void Decode(const std::string& bytes) {
  WCHAR units[4];
  const int count = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), units, 4);
  if (count <= 0) return;
  for (unsigned char b : bytes) std::printf("%02X", b);
  std::printf(" ");
  for (int i = 0; i < count; ++i) std::printf("%04X", unsigned(units[i]));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "decode") == 0) {
    for (int b = 0x80; b < 0x100; ++b) {
      if (!IsLead(b)) Decode(std::string(1, char(b)));
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      for (int trail = 0x40; trail <= 0xFC && IsLead(lead); ++trail) Decode(std::string{char(lead), char(trail)});
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "encode") == 0) {
    for (unsigned code = 0x80; code <= 0xFFFF; ++code) {
      if (code >= 0xD800 && code <= 0xDFFF) continue;
      const WCHAR unit = WCHAR(code);
      char bytes[8];
      BOOL usedDefault = FALSE;
      const int count = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &unit, 1, bytes, sizeof bytes,
                                            nullptr, &usedDefault);
      if (count <= 0 || usedDefault) continue;
      WCHAR back[4];
      if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, count, back, 4) != 1 || back[0] != unit) continue;
      std::printf("%04X ", code);
      for (int i = 0; i < count; ++i) std::printf("%02X", unsigned(uint8_t(bytes[i])));
      std::printf("\n");
    }
    return 0;
  }
  std::fprintf(stderr, "usage: cp932_probe decode|encode\n");
  return 2;
}
