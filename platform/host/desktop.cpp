// The desktop: windows the emulation owns, the message boxes shown on it, the focus and
// the cursor, and the log of what the user saw change.
//
// An HWND is the address of a Window held by the state; every function looks the handle
// up first, so a stale or foreign HWND fails with ERROR_INVALID_WINDOW_HANDLE rather than
// being followed. A destroyed window's memory is kept until Reset, so a stale handle never
// names a newer window. A message box is recorded, given a window of the dialog class
// (which FindWindowA sees) while it is open, then answered by the test's answerer, called
// without the state lock so that it may read the desktop back and act on other windows.
// A standard cursor's HCURSOR is the address of its entry in the table below, the same
// for every load.

#include <algorithm>
#include <cstdio>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

// The static control of a message box that holds its text.
constexpr int kMessageBoxTextId = 0xFFFF;

struct StandardCursor {
  int id;
  const char* name;
};

// The system's standard cursors by IDC_ number, named as the event log names them.
constexpr StandardCursor kStandardCursors[] = {
    {32512, "arrow"},    {32513, "ibeam"},  {32514, "wait"},        {32515, "cross"},
    {32516, "uparrow"},  {32642, "sizenwse"}, {32643, "sizenesw"},  {32644, "sizewe"},
    {32645, "sizens"},   {32646, "sizeall"},  {32648, "no"},        {32649, "hand"},
    {32650, "appstarting"}, {32651, "help"},
};

const StandardCursor* CursorById(int id) {
  for (const StandardCursor& cursor : kStandardCursors)
    if (cursor.id == id) return &cursor;
  return nullptr;
}

const StandardCursor* CursorByHandle(HCURSOR handle) {
  for (const StandardCursor& cursor : kStandardCursors)
    if (reinterpret_cast<HCURSOR>(const_cast<StandardCursor*>(&cursor)) == handle) return &cursor;
  return nullptr;
}

HCURSOR HandleOf(const StandardCursor* cursor) {
  return reinterpret_cast<HCURSOR>(const_cast<StandardCursor*>(cursor));
}

std::string CursorName(int id) {
  if (id == 0) return "none";
  const StandardCursor* cursor = CursorById(id);
  return cursor ? cursor->name : std::to_string(id);
}

std::string AnswerName(int answer) {
  switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return std::to_string(answer);
  }
}

std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", value);
  return buffer;
}

Window* FindControl(HWND dialog, int id, DWORD* error) {
  Window* parent = FindWindowByHandle(dialog);
  if (!parent) {
    *error = kErrorInvalidWindowHandle;
    return nullptr;
  }
  for (Window* child : parent->children)
    if (child->id == id) return child;
  *error = kErrorControlIdNotFound;
  return nullptr;
}

void SetText(Window* window, LPCSTR text, const std::u16string& held) {
  window->heldText = held;
  const std::string newText = text ? text : "";
  if (window->text == newText) return;
  window->text = newText;
  RecordDesktopEvent(window->parent ? "text " + std::to_string(window->id) + " " + Quoted(newText)
                                    : "title " + Quoted(newText));
}

}  // namespace

namespace host::detail {

std::u16string HeldOfAnsi(UINT codePage, LPCSTR text) {
  if (!text) return u"";
  const int length = int(std::char_traits<char>::length(text)) + 1;
  std::u16string wide(size_t(length), u'\0');
  DWORD error = 0;
  const int units = portable::WidenText(codePage, 0, text, length, reinterpret_cast<LPWSTR>(wide.data()),
                                        length, &error);
  wide.resize(units > 0 ? size_t(units - 1) : 0);
  return wide;
}

std::string ShownOfAnsi(LPCSTR text) {
  if (!text) return "";
  if (portable::SystemCodePage() == 932) return text;
  const std::u16string wide = HeldOfAnsi(CP_ACP, text);
  if (wide.empty()) return "";
  return portable::Cp932OfWide(reinterpret_cast<LPCWSTR>(wide.c_str()));
}

Window* FindWindowByHandle(HWND handle) {
  if (!handle) return nullptr;
  auto* wanted = reinterpret_cast<Window*>(handle);
  for (const auto& window : TheState().windows)
    if (window.get() == wanted) return wanted;
  return nullptr;
}

Window* NewWindow(const std::string& className, const std::string& text, Window* parent, int id) {
  auto& windows = TheState().windows;
  windows.push_back(std::make_unique<Window>());
  Window* window = windows.back().get();
  window->className = className;
  window->text = text;
  window->heldClass = HeldOfAnsi(CP_ACP, className.c_str());
  window->heldText = HeldOfAnsi(932, text.c_str());
  window->id = id;
  window->parent = parent;
  if (parent) parent->children.push_back(window);
  return window;
}

void DestroyWindow(Window* window) {
  State& state = TheState();
  for (Window* child : std::vector<Window*>(window->children)) DestroyWindow(child);
  if (window->parent) std::erase(window->parent->children, window);
  if (state.focus == window) state.focus = nullptr;
  auto& windows = state.windows;
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&](const auto& held) { return held.get() == window; });
  if (found == windows.end()) return;
  state.destroyedWindows.push_back(std::move(*found));
  windows.erase(found);
}

std::string Describe(const Window* window) {
  if (!window) return "none";
  if (window->parent) return std::to_string(window->id);
  return "window " + Quoted(window->text);
}

void RecordDesktopEvent(std::string line) {
  auto lock = Lock();
  TheState().desktopEvents.push_back(std::move(line));
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsDBCSLeadByte(c) && i + 1 < text.size()) {
      quoted += text[i];
      quoted += text[++i];
    } else if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

}  // namespace host::detail

int host::detail::ShowBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type, const std::u16string& heldText,
                          const std::u16string& heldCaption) {
  host::MessageBoxRecord record{owner, text ? text : "", caption ? caption : "Error", type};
  std::function<int(const host::MessageBoxRecord&)> answerer;
  {
    auto lock = Lock();
    Window* box = NewWindow(kDialogClass, record.caption);
    box->heldText = caption ? heldCaption : u"Error";
    NewWindow(kStaticClass, record.text, box, kMessageBoxTextId)->heldText = heldText;
    record.window = HandleOf(box);
    TheState().messageBoxes.push_back(record);
    RecordDesktopEvent("message box " + Quoted(record.caption) + " " + Quoted(record.text) + " " +
                       Hex(type));
    answerer = TheState().messageBoxAnswerer;
  }
  const int answer = answerer ? answerer(record) : IDOK;
  {
    auto lock = Lock();
    if (Window* box = FindWindowByHandle(record.window)) DestroyWindow(box);
  }
  RecordDesktopEvent("answer " + AnswerName(answer));
  return answer;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  auto lock = Lock();
  DWORD error = ERROR_SUCCESS;
  Window* control = FindControl(dialog, id, &error);
  if (!control) SetLastError(error);
  return HandleOf(control);
}

BOOL host::detail::SetShownItemText(HWND dialog, int id, LPCSTR text, const std::u16string& held) {
  auto lock = Lock();
  DWORD error = ERROR_SUCCESS;
  Window* control = FindControl(dialog, id, &error);
  if (!control) {
    SetLastError(error);
    return FALSE;
  }
  SetText(control, text, held);
  return TRUE;
}

// An ANSI text shown in a window is read in the system's code page, as Windows does; the
// desktop keeps what the player reads in code page 932.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string shownText = ShownOfAnsi(text), shownCaption = ShownOfAnsi(caption);
  return ShowBox(owner, text ? shownText.c_str() : nullptr, caption ? shownCaption.c_str() : nullptr, type,
                 HeldOfAnsi(CP_ACP, text), HeldOfAnsi(CP_ACP, caption));
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  const std::string shown = ShownOfAnsi(text);
  return SetShownItemText(dialog, id, text ? shown.c_str() : nullptr, HeldOfAnsi(CP_ACP, text));
}

BOOL WINAPI SetWindowTextA(HWND handle, LPCSTR text) {
  const std::string shown = ShownOfAnsi(text);
  return SetShownWindowText(handle, text ? shown.c_str() : nullptr, HeldOfAnsi(CP_ACP, text));
}

// Returns nonzero when the window was disabled before the call. Disabling the window that
// has the focus, or one it lies in, takes the focus away.
BOOL WINAPI EnableWindow(HWND handle, BOOL enable) {
  auto lock = Lock();
  Window* window = FindWindowByHandle(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  const bool wasDisabled = !window->enabled;
  window->enabled = enable != FALSE;
  if (window->enabled == wasDisabled)
    RecordDesktopEvent((window->enabled ? "enable " : "disable ") + Describe(window));
  // A disabled window cannot keep the focus: it goes to no window (as under Wine).
  State& state = TheState();
  for (const Window* w = state.focus; !window->enabled && w; w = w->parent) {
    if (w != window) continue;
    state.focus = nullptr;
    RecordDesktopEvent("focus none");
    break;
  }
  return wasDisabled ? TRUE : FALSE;
}

// FALSE for a window that is disabled or not there (the handle is then invalid).
BOOL WINAPI IsWindowEnabled(HWND handle) {
  auto lock = Lock();
  const Window* window = FindWindowByHandle(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  return window->enabled ? TRUE : FALSE;
}

// The sound is the desktop's event "beep" with the type's number.
BOOL WINAPI MessageBeep(UINT type) {
  auto lock = Lock();
  RecordDesktopEvent("beep " + std::to_string(type));
  return TRUE;
}

BOOL host::detail::SetShownWindowText(HWND handle, LPCSTR text, const std::u16string& held) {
  auto lock = Lock();
  Window* window = FindWindowByHandle(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  SetText(window, text, held);
  return TRUE;
}

// Returns the window that had the focus; null, with the focus left alone, for a handle
// that names no window. SetFocus(NULL) takes the focus away.
HWND WINAPI SetFocus(HWND handle) {
  auto lock = Lock();
  State& state = TheState();
  Window* window = nullptr;
  if (handle) {
    window = FindWindowByHandle(handle);
    if (!window) {
      SetLastError(kErrorInvalidWindowHandle);
      return nullptr;
    }
  }
  Window* previous = state.focus;
  state.focus = window;
  if (window != previous) RecordDesktopEvent("focus " + Describe(window));
  return HandleOf(previous);
}

// Only the system's standard cursors exist (a null instance and an IDC_ number): the
// updater carries no cursor resources.
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
  const auto name = reinterpret_cast<UINT_PTR>(cursorName);
  const StandardCursor* cursor = !instance && name <= 0xFFFF ? CursorById(static_cast<int>(name)) : nullptr;
  if (!cursor) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return HandleOf(cursor);
}

// An icon of the program's own module from its RT_GROUP_ICON resource of that id (any
// language), as LoadImageW picks the image of the size asked for; null when the module
// has no such group. Only icons by integer name exist here.
HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags) {
  const auto id = reinterpret_cast<UINT_PTR>(name);
  if (type != IMAGE_ICON || id > 0xFFFF || (instance && instance != host::ProgramInstance()) ||
      !FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14))) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto lock = Lock();
  std::vector<host::LoadedIcon>& icons = TheState().loadedIcons;
  icons.push_back({WORD(id), width, height, flags});
  return reinterpret_cast<HANDLE>(uintptr_t(icons.size()));
}

// The metrics the program asks for, as a system at 96 DPI has them.
int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXICON: case SM_CYICON: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    default: return 0;
  }
}

namespace host {

std::optional<LoadedIcon> WindowIcon(HWND handle, WPARAM which) {
  auto lock = Lock();
  const Window* window = FindWindowByHandle(handle);
  if (!window || which > ICON_BIG) return std::nullopt;
  const uintptr_t number = reinterpret_cast<uintptr_t>(window->icons[which]);
  const std::vector<LoadedIcon>& icons = TheState().loadedIcons;
  if (number == 0 || number > icons.size()) return std::nullopt;
  return icons[number - 1];
}

}  // namespace host

// Returns the previous cursor (null when there was none); a handle LoadCursorA did not
// give is refused and changes nothing.
HCURSOR WINAPI SetCursor(HCURSOR handle) {
  auto lock = Lock();
  State& state = TheState();
  const StandardCursor* cursor = nullptr;
  if (handle) {
    cursor = CursorByHandle(handle);
    if (!cursor) {
      SetLastError(kErrorInvalidCursorHandle);
      return nullptr;
    }
  }
  const int previous = state.cursorId;
  state.cursorId = cursor ? cursor->id : 0;
  if (state.cursorId != previous) RecordDesktopEvent("cursor " + CursorName(state.cursorId));
  return previous ? HandleOf(CursorById(previous)) : nullptr;
}

// Nothing is painted on the host: a window to be redrawn is only counted, for the tests
// (host::Redraws); the drawing calls do nothing and succeed.
BOOL WINAPI InvalidateRect(HWND handle, const RECT* /*rect*/, BOOL /*erase*/) {
  auto lock = Lock();
  if (!FindWindowByHandle(handle)) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  ++TheState().redraws[handle];
  return TRUE;
}

int WINAPI FillRect(HDC, const RECT*, HBRUSH) { return 1; }

int WINAPI FrameRect(HDC, const RECT*, HBRUSH) { return 1; }

HBRUSH WINAPI GetSysColorBrush(int index) { return reinterpret_cast<HBRUSH>(uintptr_t(0x100 + index)); }

namespace host {

int Redraws(HWND window) {
  auto lock = Lock();
  const auto found = TheState().redraws.find(window);
  return found == TheState().redraws.end() ? 0 : found->second;
}

}  // namespace host

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  auto lock = Lock();
  Window* window = FindWindowByHandle(dialog);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  window->ended = true;
  window->endResult = result;
  RecordDesktopEvent("end dialog " + Quoted(window->text) + " " + std::to_string(result));
  return TRUE;
}

namespace host {

const std::vector<MessageBoxRecord>& MessageBoxes() {
  auto lock = Lock();
  return TheState().messageBoxes;
}

void ClearMessageBoxes() {
  auto lock = Lock();
  TheState().messageBoxes.clear();
}

void SetMessageBoxAnswerer(std::function<int(const MessageBoxRecord&)> answerer) {
  auto lock = Lock();
  TheState().messageBoxAnswerer = std::move(answerer);
}

HWND CreateDialogWindow(const std::string& title) {
  auto lock = Lock();
  Window* dialog = NewWindow(kDialogClass, title);
  NewWindow(kButtonClass, "", dialog, 1)->defaultButton = true;
  NewWindow(kButtonClass, "", dialog, 2);
  NewWindow(kButtonClass, "", dialog, 4);
  NewWindow(kStaticClass, "", dialog, 1001);
  NewWindow(kStaticClass, "", dialog, 1002);
  NewWindow(kStaticClass, "", dialog, 1003);
  return HandleOf(dialog);
}

std::string WindowText(HWND window) {
  auto lock = Lock();
  const Window* found = FindWindowByHandle(window);
  return found ? found->text : std::string();
}

bool WindowVisible(HWND window) {
  auto lock = Lock();
  const Window* found = FindWindowByHandle(window);
  return found && found->visible;
}

std::string ControlText(HWND dialog, int id) {
  auto lock = Lock();
  DWORD error;
  const Window* control = FindControl(dialog, id, &error);
  return control ? control->text : std::string();
}

bool ControlEnabled(HWND dialog, int id) {
  auto lock = Lock();
  DWORD error;
  const Window* control = FindControl(dialog, id, &error);
  return control && control->enabled;
}

HWND FocusedWindow() {
  auto lock = Lock();
  return HandleOf(TheState().focus);
}

int CurrentCursor() {
  auto lock = Lock();
  return TheState().cursorId;
}

bool DialogEnded(HWND dialog) {
  auto lock = Lock();
  const Window* window = FindWindowByHandle(dialog);
  return window && window->ended;
}

std::optional<INT_PTR> DialogResult(HWND dialog) {
  auto lock = Lock();
  const Window* window = FindWindowByHandle(dialog);
  if (!window || !window->ended) return std::nullopt;
  return window->endResult;
}

std::vector<std::string> DesktopEvents() {
  auto lock = Lock();
  return TheState().desktopEvents;
}

void ClearDesktopEvents() {
  auto lock = Lock();
  TheState().desktopEvents.clear();
}

}  // namespace host
