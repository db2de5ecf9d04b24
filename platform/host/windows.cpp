// Top-level windows: FindWindowA over what the desktop holds, ShowWindow and
// SetForegroundWindow, and the windows a test places there (a running game, another
// updater).
//
// The desktop holds no z-order; FindWindowA takes the newest matching window, which puts
// an open message box before the dialog it was shown over. A class given as an atom
// (0x8002) or as "#32770" names the dialog class; other atoms name no class the desktop
// knows. Names compare without regard to ASCII case, as FindWindowA's do. Hidden windows
// are found too.

#include <algorithm>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

bool ClassMatches(const Window& window, LPCSTR className) {
  if (!className) return true;
  if (const auto atom = IntegerName(className)) {
    const auto own = IntegerName(window.className.c_str());
    return own && *own == *atom;
  }
  return NamesEqualIgnoringCase(window.className, className);
}

void RecordCall(const char* function, Window* window, int command) {
  State& state = TheState();
  state.windowCalls.push_back(host::WindowCallRecord{function, HandleOf(window), window->text, command});
}

}  // namespace

HWND host::detail::FindShownWindow(LPCSTR className, LPCSTR windowName) {
  auto lock = Lock();
  const auto& windows = TheState().windows;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Window& window = **it;
    if (window.parent || !ClassMatches(window, className)) continue;
    if (windowName && !NamesEqualIgnoringCase(window.text, windowName)) continue;
    return HandleOf(&window);
  }
  return nullptr;
}

// The name is read in the system's code page, as the window's text was shown.
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  const std::string shown = ShownOfAnsi(windowName);
  return FindShownWindow(className, windowName ? shown.c_str() : nullptr);
}

// Returns nonzero when the window was visible before. SW_HIDE hides it, every other
// command shows it.
BOOL WINAPI ShowWindow(HWND handle, int command) {
  auto lock = Lock();
  Window* window = FindWindowByHandle(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  const bool wasVisible = window->visible;
  window->visible = command != SW_HIDE;
  RecordCall("ShowWindow", window, command);
  RecordDesktopEvent("show " + Describe(window) + " " + std::to_string(command));
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI SetForegroundWindow(HWND handle) {
  auto lock = Lock();
  Window* window = FindWindowByHandle(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  RecordCall("SetForegroundWindow", window, 0);
  RecordDesktopEvent("foreground " + Describe(window));
  return TRUE;
}

namespace host {

HWND AddTopLevelWindow(const std::string& className, const std::string& title) {
  auto lock = Lock();
  Window* window = NewWindow(className, title);
  window->placedByTest = true;
  return HandleOf(window);
}

bool RemoveTopLevelWindow(HWND handle) {
  auto lock = Lock();
  Window* window = FindWindowByHandle(handle);
  if (!window || !window->placedByTest) return false;
  DestroyWindow(window);
  return true;
}

std::vector<WindowCallRecord> WindowCalls() {
  auto lock = Lock();
  return TheState().windowCalls;
}

}  // namespace host
