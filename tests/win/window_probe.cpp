// window_probe: makes the running game's window of tests/window_cases.h as an ANSI game
// makes it (RegisterClassA and CreateWindowExA with the code page 932 bytes), reads it
// with window_cases::Read, and then again as a Unicode game makes it (RegisterClassW and
// CreateWindowExW with those bytes read by code page 932); then window_cases::Compare.
// It prints "ansi game", the reading, "unicode game", the reading, and the comparisons.
// Exit status: 0, 1 when a window cannot be made or the report cannot be written. It lets
// the host emulation's windows be held to the system's (under Wine, in each locale).
#include <cstdio>
#include <string>

#include "tests/window_cases.h"

namespace {

LRESULT CALLBACK AnsiProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK WideProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE;

bool ReadAnsiGame(std::string* report) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = AnsiProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = window_cases::kClass;
  if (!RegisterClassA(&windowClass)) return false;
  HWND window = CreateWindowExA(0, window_cases::kClass, window_cases::kTitle, kStyle, 0, 0, 320, 120, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (!window) return false;
  *report += "ansi game\n" + window_cases::Read(window);
  DestroyWindow(window);
  return UnregisterClassA(window_cases::kClass, windowClass.hInstance);
}

bool ReadUnicodeGame(std::string* report) {
  WCHAR wideClass[64], wideTitle[64];
  window_cases::Widen(window_cases::kClass, wideClass, 64);
  window_cases::Widen(window_cases::kTitle, wideTitle, 64);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WideProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = wideClass;
  if (!RegisterClassW(&windowClass)) return false;
  HWND window = CreateWindowExW(0, wideClass, wideTitle, kStyle, 0, 0, 320, 120, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
  if (!window) return false;
  *report += "unicode game\n" + window_cases::Read(window);
  DestroyWindow(window);
  return true;
}

}  // namespace

int main() {
  std::string report;
  if (!ReadAnsiGame(&report) || !ReadUnicodeGame(&report)) {
    std::fprintf(stderr, "window_probe: a window could not be made (error %lu)\n", GetLastError());
    return 1;
  }
  report += window_cases::Compare();
  // Written at once: the C library hands unbuffered output to Wine a byte at a time.
  std::fwrite(report.data(), 1, report.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
