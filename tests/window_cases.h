// A running game's window as start-up reads it (app/startup.cpp): its title and class by
// the ANSI and the wide functions, whether FindWindowA and FindWindowW find it by the
// game's names, and what lstrcmpiW takes as equal. One reading for both sides: the Wine
// test places an ANSI game's and a Unicode game's window in the host emulation and reads
// them with Read, tests/win/window_probe.cpp makes the same windows on the real system
// (under Wine) and reads them with the same Read, and the two reports must be the same,
// under code page 932 and under 1252.
//
// The game's names are code page 932 bytes: what an ANSI game gives the system, and, read
// by code page 932, what a Unicode game gives it.
#pragma once

#include <string>

#include "platform/win32.h"

namespace window_cases {

inline const char kClass[] = "Hoshi\x91\x8B";  // Hoshi窓
// 星降る夜の物語　Ver1.00, an ideographic space (81 40) before the version.
inline const char kTitle[] =
    "\x90\xAF\x8D\x7E\x82\xE9\x96\xE9\x82\xCC\x95\xA8\x8C\xEA\x81\x40Ver1.00";

// Pairs of code page 932 texts that lstrcmpiW compares once they are read by code page 932.
struct ComparePair {
  const char* a;
  const char* b;
};
inline const ComparePair kComparePairs[] = {
    {"GameWindow", "gamewindow"},
    {"\x82\x66\x82\x81\x82\x8D\x82\x85", "\x82\x87\x82\x81\x82\x8D\x82\x85"},  // Ｇａｍｅ, ｇａｍｅ
    {"Game", "\x82\x66\x82\x81\x82\x8D\x82\x85"},                              // Game, Ｇａｍｅ
    {"\x83\x9F\x83\xA0", "\x83\xBF\x83\xC0"},                                  // ΑΒ, αβ
    {"\x84\x40\x84\x41", "\x84\x70\x84\x71"},                                  // АБ, аб
    {"\x90\xAF\x8D\x7E\x82\xE9", "\x90\xAF\x8D\x7E\x82\xE9"},                  // 星降る twice
    {"\x90\xAF\x8D\x7E\x82\xE9", "\x90\xAF\x8D\x7E\x82\xE9" "2"},              // 星降る, 星降る2
    {"\x83\x51\x81\x5B\x83\x80", "\x83\x50\x81\x5B\x83\x80"},                  // ゲーム, ケーム
    {"Hoshi\x91\x8B", "HOSHI\x91\x8B"},                                        // Hoshi窓, HOSHI窓
};

// A code page 932 text read by code page 932, cut to `capacity` units.
inline void Widen(const char* text, WCHAR* wide, int capacity) {
  if (MultiByteToWideChar(932, 0, text, -1, wide, capacity) == 0) wide[0] = 0;
}

inline std::string Hex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) hex += kDigits[(value >> shift) & 0xF];
  return hex;
}

inline std::string HexOfBytes(const char* text) {
  std::string hex;
  for (; *text != 0; ++text) hex += Hex(unsigned(static_cast<unsigned char>(*text)), 2);
  return hex;
}

inline std::string HexOfUnits(const WCHAR* text) {
  std::string hex;
  for (; *text != 0; ++text) hex += Hex(unsigned(*text), 4);
  return hex;
}

// What the system answers about `window`, one line per question: each text function's
// result and text (in hex), and whether FindWindowA and FindWindowW find the window by the
// game's names. The buffers hold every text whole: the probe's windows are its own, whose
// texts come through WM_GETTEXT and its conversions, where another program's come as the
// system holds them.
inline std::string Read(HWND window) {
  char ansi[64];
  WCHAR wide[64];
  std::string report;
  int length = GetWindowTextA(window, ansi, 64);
  report += "GetWindowTextA " + std::to_string(length) + " " + HexOfBytes(ansi) + "\n";
  length = GetWindowTextW(window, wide, 64);
  report += "GetWindowTextW " + std::to_string(length) + " " + HexOfUnits(wide) + "\n";
  length = GetClassNameA(window, ansi, 64);
  report += "GetClassNameA " + std::to_string(length) + " " + HexOfBytes(ansi) + "\n";
  length = GetClassNameW(window, wide, 64);
  report += "GetClassNameW " + std::to_string(length) + " " + HexOfUnits(wide) + "\n";
  report += std::string("FindWindowA ") + (FindWindowA(kClass, kTitle) == window ? "found" : "not found") + "\n";
  WCHAR wideClass[64], wideTitle[64];
  Widen(kClass, wideClass, 64);
  Widen(kTitle, wideTitle, 64);
  report += std::string("FindWindowW ") + (FindWindowW(wideClass, wideTitle) == window ? "found" : "not found") + "\n";
  return report;
}

// Whether lstrcmpiW takes each pair as equal, one line each.
inline std::string Compare() {
  std::string report;
  for (const ComparePair& pair : kComparePairs) {
    WCHAR a[64], b[64];
    Widen(pair.a, a, 64);
    Widen(pair.b, b, 64);
    report += "lstrcmpiW " + HexOfBytes(pair.a) + " " + HexOfBytes(pair.b) + " " +
              (lstrcmpiW(a, b) == 0 ? "equal" : "differ") + "\n";
  }
  return report;
}

}  // namespace window_cases
