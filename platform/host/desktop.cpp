// The desktop: windows the emulation owns, and the message boxes shown on it.
//
// An HWND is the address of a Window held by the state; every function looks the handle
// up first, so a stale or foreign HWND fails with ERROR_INVALID_WINDOW_HANDLE rather than
// being followed. A message box is recorded, then answered by the test's answerer, called
// without the state lock so that it may read the desktop back.

#include <algorithm>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

constexpr int kWizardControlIds[] = {1, 2, 4, 1001};

Window* FindWindow(HWND handle) {
  auto* wanted = reinterpret_cast<Window*>(handle);
  for (const auto& window : TheState().windows)
    if (window.get() == wanted) return wanted;
  return nullptr;
}

Window* FindControl(HWND dialog, int id, DWORD* error) {
  Window* parent = FindWindow(dialog);
  if (!parent) {
    *error = kErrorInvalidWindowHandle;
    return nullptr;
  }
  for (Window* child : parent->children)
    if (child->id == id) return child;
  *error = kErrorControlIdNotFound;
  return nullptr;
}

HWND HandleOf(Window* window) { return reinterpret_cast<HWND>(window); }

}  // namespace

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  host::MessageBoxRecord record{owner, text ? text : "", caption ? caption : "Error", type};
  std::function<int(const host::MessageBoxRecord&)> answerer;
  {
    auto lock = Lock();
    TheState().messageBoxes.push_back(record);
    answerer = TheState().messageBoxAnswerer;
  }
  return answerer ? answerer(record) : IDOK;
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  auto lock = Lock();
  DWORD error = ERROR_SUCCESS;
  Window* control = FindControl(dialog, id, &error);
  if (!control) SetLastError(error);
  return HandleOf(control);
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  auto lock = Lock();
  DWORD error = ERROR_SUCCESS;
  Window* control = FindControl(dialog, id, &error);
  if (!control) {
    SetLastError(error);
    return FALSE;
  }
  control->text = text ? text : "";
  return TRUE;
}

// Returns nonzero when the window was disabled before the call.
BOOL WINAPI EnableWindow(HWND handle, BOOL enable) {
  auto lock = Lock();
  Window* window = FindWindow(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  const bool wasDisabled = !window->enabled;
  window->enabled = enable != FALSE;
  return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI SetWindowTextA(HWND handle, LPCSTR text) {
  auto lock = Lock();
  Window* window = FindWindow(handle);
  if (!window) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  window->text = text ? text : "";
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
  auto& windows = TheState().windows;
  windows.push_back(std::make_unique<Window>());
  Window* dialog = windows.back().get();
  dialog->text = title;
  for (int id : kWizardControlIds) {
    windows.push_back(std::make_unique<Window>());
    Window* control = windows.back().get();
    control->id = id;
    control->parent = dialog;
    dialog->children.push_back(control);
  }
  return HandleOf(dialog);
}

std::string WindowText(HWND window) {
  auto lock = Lock();
  const Window* found = FindWindow(window);
  return found ? found->text : std::string();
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

}  // namespace host
