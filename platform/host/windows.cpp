// Top-level windows: FindWindowA/W and EnumWindows over what the desktop holds, the texts
// and classes of windows (GetWindowTextA/W, GetClassNameA/W), ShowWindow and
// SetForegroundWindow, and the windows a test places there (a running game, another
// updater).
//
// The desktop holds no z-order; FindWindowA takes the newest matching window, which puts
// an open message box before the dialog it was shown over, and EnumWindows goes from the
// newest to the oldest. A class given as an atom (0x8002) or as "#32770" names the dialog
// class; other atoms name no class the desktop knows. Names compare as the system holds
// them, in UTF-16 (the ANSI functions' read in the system's code page), without regard to
// ASCII case, as FindWindowA's do. Hidden windows are found too.

#include <algorithm>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

char16_t FoldAsciiUnit(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit - u'A' + u'a') : unit; }

bool HeldEqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return FoldAsciiUnit(x) == FoldAsciiUnit(y); });
}

bool ClassMatches(const Window& window, const ClassQuery& query) {
  if (query.any) return true;
  if (query.atom) {
    const auto own = IntegerName(window.className.c_str());
    return own && *own == *query.atom;
  }
  return HeldEqualIgnoringCase(window.heldClass, query.name);
}

// `held` in the caller's buffer of `capacity` units, cut to fit, NUL-terminated; its
// length. Nothing is written when there is no room at all.
int CopyWide(const std::u16string& held, LPWSTR buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  const size_t units = std::min(held.size(), size_t(capacity - 1));
  std::copy_n(held.begin(), units, buffer);
  buffer[units] = 0;
  return int(units);
}

// `held` read in the system's code page ('?' for what it lacks) in the caller's buffer of
// `capacity` bytes, cut at a whole character to fit, NUL-terminated; its length in bytes.
int CopyAnsi(const std::u16string& held, LPSTR buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  const std::string ansi = portable::NarrowOfWide(CP_ACP, reinterpret_cast<LPCWSTR>(held.c_str()));
  size_t bytes = 0;
  while (bytes < ansi.size()) {
    const size_t length = IsDBCSLeadByte(BYTE(ansi[bytes])) && bytes + 1 < ansi.size() ? 2 : 1;
    if (bytes + length > size_t(capacity - 1)) break;
    bytes += length;
  }
  std::copy_n(ansi.begin(), bytes, buffer);
  buffer[bytes] = 0;
  return int(bytes);
}

// The window a text or class function names, or null with the error set (and an empty
// text in the caller's buffer, when it has room). Lock held.
Window* WindowToRead(HWND handle, void* buffer, int capacity, size_t unitBytes) {
  Window* window = FindWindowByHandle(handle);
  if (window) return window;
  if (buffer && capacity > 0) std::fill_n(static_cast<char*>(buffer), unitBytes, 0);
  SetLastError(kErrorInvalidWindowHandle);
  return nullptr;
}

void RecordCall(const char* function, Window* window, int command) {
  State& state = TheState();
  state.windowCalls.push_back(host::WindowCallRecord{function, HandleOf(window), window->text, command});
}

}  // namespace

HWND host::detail::FindHeldWindow(const ClassQuery& className, const std::u16string* title) {
  auto lock = Lock();
  const auto& windows = TheState().windows;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    Window& window = **it;
    if (window.parent || !ClassMatches(window, className)) continue;
    if (title && !HeldEqualIgnoringCase(window.heldText, *title)) continue;
    return HandleOf(&window);
  }
  return nullptr;
}

// The names are read in the system's code page, as the system holds them.
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  ClassQuery query;
  if (className) {
    query.any = false;
    query.atom = IntegerName(className);
    if (!query.atom) query.name = HeldOfAnsi(CP_ACP, className);
  }
  const std::u16string title = HeldOfAnsi(CP_ACP, windowName);
  return FindHeldWindow(query, windowName ? &title : nullptr);
}

// Every top-level window, hidden ones too, newest first, as the desktop held them when
// the call began; one destroyed by an earlier callback is left out. The callback runs
// without the state lock. FALSE when the callback stopped the enumeration.
BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM param) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> handles;
  {
    auto lock = Lock();
    const auto& windows = TheState().windows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (!(*it)->parent) handles.push_back(HandleOf(it->get()));
  }
  for (HWND handle : handles) {
    {
      auto lock = Lock();
      if (!FindWindowByHandle(handle)) continue;
    }
    if (!callback(handle, param)) return FALSE;
  }
  return TRUE;
}

// The text functions answer with the length copied, 0 for an empty text or a handle that
// names no window (ERROR_INVALID_WINDOW_HANDLE).
int WINAPI GetWindowTextA(HWND handle, LPSTR buffer, int capacity) {
  auto lock = Lock();
  const Window* window = WindowToRead(handle, buffer, capacity, 1);
  return window ? CopyAnsi(window->heldText, buffer, capacity) : 0;
}

int WINAPI GetWindowTextW(HWND handle, LPWSTR buffer, int capacity) {
  auto lock = Lock();
  const Window* window = WindowToRead(handle, buffer, capacity, sizeof(WCHAR));
  return window ? CopyWide(window->heldText, buffer, capacity) : 0;
}

int WINAPI GetClassNameA(HWND handle, LPSTR buffer, int capacity) {
  auto lock = Lock();
  const Window* window = WindowToRead(handle, buffer, capacity, 1);
  return window ? CopyAnsi(window->heldClass, buffer, capacity) : 0;
}

int WINAPI GetClassNameW(HWND handle, LPWSTR buffer, int capacity) {
  auto lock = Lock();
  const Window* window = WindowToRead(handle, buffer, capacity, sizeof(WCHAR));
  return window ? CopyWide(window->heldClass, buffer, capacity) : 0;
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

HWND AddUnicodeTopLevelWindow(const std::u16string& className, const std::u16string& title) {
  auto lock = Lock();
  const std::string narrowClass = portable::Cp932OfWide(reinterpret_cast<LPCWSTR>(className.c_str()));
  Window* window = NewWindow(narrowClass, portable::Cp932OfWide(reinterpret_cast<LPCWSTR>(title.c_str())));
  window->heldClass = className;
  window->heldText = title;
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
