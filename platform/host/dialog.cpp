// Modal dialogs: DialogBoxParamA with the dialog of template 101, as resources/updater.rc
// writes it (wizard_template.h), its loop that asks the test's dialog driver what the user
// does, and the user's input as the dialog manager delivers it.
//
// Messages reach the dialog procedure synchronously and without the state lock, so the
// procedure may call any emulated function and show message boxes, and input given from a
// message-box answerer enters it again while it is still running, as a real procedure is
// entered from the nested message loop of its MessageBoxA. Unlike Windows, an open box
// does not disable its owner, so that a test can give input to the dialog behind the box
// and see that the program drops it.
//
// The loop ends when EndDialog has been called. It also ends, with -1 and an entry in
// DesktopErrors, when there is no driver, when the driver keeps returning without input
// reaching the dialog, or after 100000 waits: a test that forgot to act, or that acts
// without end, fails instead of hanging.

#include <cstdio>

#include "platform/host/host_internal.h"
#include "platform/host/wizard_template.h"

using namespace host::detail;

namespace {

using host::rc::kWizardTemplate;

constexpr int kIdleWaitLimit = 1000;
constexpr int kWaitLimit = 100000;  // however busy the driver, no test needs more

void RecordDesktopError(const std::string& title, const std::string& what) {
  auto lock = Lock();
  TheState().desktopErrors.push_back("DialogBoxParamA " + Quoted(title) + ": " + what +
                                     "; the dialog ended with -1");
}

// Sends a message to the dialog's procedure, without the lock; nullopt when the dialog or
// its procedure is gone.
std::optional<INT_PTR> Send(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    auto lock = Lock();
    const Window* window = FindWindowByHandle(dialog);
    if (!window || !window->proc) return std::nullopt;
    proc = window->proc;
  }
  return proc(dialog, message, wParam, lParam);
}

LPARAM AsLParam(Window* window) { return reinterpret_cast<LPARAM>(HandleOf(window)); }

Window* ControlOf(const Window* dialog, int id) {
  for (Window* child : dialog->children)
    if (child->id == id) return child;
  return nullptr;
}

// The dialog, when it takes input now: a live dialog with a procedure, visible, enabled
// and not ended. Lock held.
Window* InputTarget(HWND dialog) {
  Window* window = FindWindowByHandle(dialog);
  if (!window || window->parent || !window->proc || !window->visible || !window->enabled ||
      window->ended)
    return nullptr;
  return window;
}

bool Clickable(const Window* control) {
  return control && control->className == kButtonClass && control->enabled && control->visible;
}

// Input that reached the dialog: counted for the idle guard and logged. Lock held.
void NoteInput(const std::string& line) {
  ++TheState().userInputs;
  RecordDesktopEvent(line);
}

// A click of button `id`, as its WM_COMMAND notification.
void DeliverClick(HWND dialog, int id, LPARAM button) {
  Send(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), button);
}

// Runs the dialog until EndDialog; its result, or -1 when the loop had to be cut off.
INT_PTR RunModalLoop(HWND dialog) {
  int idleWaits = 0;
  for (int waits = 0;; ++waits) {
    std::function<void(HWND)> driver;
    uint64_t inputsBefore = 0;
    {
      auto lock = Lock();
      State& state = TheState();
      const Window* window = FindWindowByHandle(dialog);
      if (!window) {
        RecordDesktopError("", "the dialog was destroyed while it was open");
        return -1;
      }
      if (window->ended) return window->endResult;
      if (!state.dialogDriver) {
        RecordDesktopError(window->text, "no dialog driver");
        return -1;
      }
      if (idleWaits >= kIdleWaitLimit) {
        RecordDesktopError(window->text, "the dialog driver gave no input in " +
                                             std::to_string(kIdleWaitLimit) + " waits in a row");
        return -1;
      }
      if (waits >= kWaitLimit) {
        RecordDesktopError(window->text, "the dialog did not end in " + std::to_string(kWaitLimit) +
                                             " waits");
        return -1;
      }
      driver = state.dialogDriver;
      inputsBefore = state.userInputs;
    }
    driver(dialog);
    auto lock = Lock();
    idleWaits = TheState().userInputs == inputsBefore ? idleWaits + 1 : 0;
  }
}

}  // namespace

namespace {

// A text of the template (UTF-16 in the resource) as the dialog shows it, in code page
// 932 as the desktop keeps texts: as it is when made with DialogBoxParamW; through the
// system's code page with DialogBoxParamA, so that a character the code page lacks reads
// '?'.
std::string TemplateText(const char16_t* text, bool wideDialog) {
  if (wideDialog || portable::SystemCodePage() == 932) return portable::Cp932OfWide(text);
  return ShownOfAnsi(portable::NarrowOfWide(CP_ACP, text).c_str());
}

}  // namespace

// Template 101 of the program's module is the only one; a null procedure is refused.
// An owner that names no window gives 0, every other failure -1, as documented.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam) {
  return RunWizardDialog(instance, templateName, owner, dialogProc, initParam, false);
}

INT_PTR host::detail::RunWizardDialog(HINSTANCE instance, LPCSTR templateName, HWND owner,
                                      DLGPROC dialogProc, LPARAM initParam, bool wideDialog) {
  HWND dialog = nullptr;
  HWND focusControl = nullptr;
  {
    auto lock = Lock();
    const std::optional<WORD> templateId = templateName ? IntegerName(templateName) : std::nullopt;
    if (instance != host::ProgramInstance() || templateId != kWizardTemplate.id) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return -1;
    }
    if (owner && !FindWindowByHandle(owner)) {
      SetLastError(kErrorInvalidWindowHandle);
      return 0;
    }
    if (!dialogProc) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    if (TheState().dialogCreationFails) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    Window* window = NewWindow(kDialogClass, TemplateText(kWizardTemplate.caption, wideDialog));
    window->proc = dialogProc;
    for (size_t i = 0; i < kWizardTemplate.controlCount; ++i) {
      const host::rc::Control& control = kWizardTemplate.controls[i];
      const bool button = control.windowClass == host::rc::ControlClass::Button;
      Window* child = NewWindow(button ? kButtonClass : kStaticClass, TemplateText(control.text, wideDialog),
                                window, int(control.id));
      child->defaultButton =
          button && (control.style & host::rc::BS_TYPEMASK) == host::rc::BS_DEFPUSHBUTTON;
      child->tabStop = (control.style & host::rc::WS_TABSTOP) != 0;
    }
    dialog = HandleOf(window);
    focusControl = HandleOf(window->children.front());  // the first tab stop
    RecordDesktopEvent("open dialog " + Quoted(window->text));
  }

  // A procedure that answers TRUE lets the dialog manager give the focus to wParam.
  const std::optional<INT_PTR> setFocus =
      Send(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focusControl), initParam);
  {
    auto lock = Lock();
    if (setFocus && *setFocus) {
      if (FindWindowByHandle(focusControl)) SetFocus(focusControl);
    } else if (Window* window = FindWindowByHandle(dialog)) {
      // The dialog is activated as it is shown: unless the procedure put the focus on one
      // of its controls, the first tab stop that is enabled and visible takes it (as Wine
      // does).
      const Window* focus = TheState().focus;
      if (!focus || focus->parent != window) {
        for (Window* child : window->children) {
          if (child->tabStop && child->enabled && child->visible) {
            SetFocus(HandleOf(child));
            break;
          }
        }
      }
    }
  }

  const INT_PTR result = RunModalLoop(dialog);
  auto lock = Lock();
  if (Window* window = FindWindowByHandle(dialog)) {
    RecordDesktopEvent("close dialog " + Quoted(window->text));
    DestroyWindow(window);
  }
  return result;
}

namespace host {

void SetDialogDriver(std::function<void(HWND dialog)> driver) {
  auto lock = Lock();
  TheState().dialogDriver = std::move(driver);
}

void SetDialogCreationFails(bool fails) {
  auto lock = Lock();
  TheState().dialogCreationFails = fails;
}

bool ClickButton(HWND dialog, int id) {
  LPARAM button = 0;
  {
    auto lock = Lock();
    const Window* target = InputTarget(dialog);
    Window* control = target ? ControlOf(target, id) : nullptr;
    if (!Clickable(control)) return false;
    button = AsLParam(control);
    NoteInput("click " + std::to_string(id));
    // The button takes the focus as the mouse goes down on it (as Wine's buttons do).
    SetFocus(HandleOf(control));
  }
  DeliverClick(dialog, id, button);
  return true;
}

bool PressEnter(HWND dialog) {
  Window* button = nullptr;
  int id = 0;
  {
    auto lock = Lock();
    const Window* target = InputTarget(dialog);
    if (!target) return false;
    Window* focus = TheState().focus;
    if (focus && focus->parent == target && focus->className == kButtonClass) {
      button = focus;
    } else {
      for (Window* child : target->children)
        if (child->defaultButton) button = child;
    }
    if (!Clickable(button)) return false;
    id = button->id;
    NoteInput("press enter");
  }
  DeliverClick(dialog, id, AsLParam(button));
  return true;
}

bool PressEscape(HWND dialog) {
  LPARAM cancel = 0;
  {
    auto lock = Lock();
    const Window* target = InputTarget(dialog);
    if (!target) return false;
    cancel = AsLParam(ControlOf(target, IDCANCEL));
    NoteInput("press escape");
  }
  Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), cancel);
  return true;
}

bool CloseWindow(HWND dialog) {
  {
    auto lock = Lock();
    if (!InputTarget(dialog)) return false;
    NoteInput("press close");
  }
  const std::optional<INT_PTR> handled = Send(dialog, WM_CLOSE, 0, 0);
  if (!handled || *handled) return true;
  // The dialog manager's own handling of WM_CLOSE: IDCANCEL, even when the IDCANCEL
  // button is disabled (as under Wine).
  LPARAM cancel = 0;
  {
    auto lock = Lock();
    const Window* window = FindWindowByHandle(dialog);
    if (!window || window->ended) return true;
    cancel = AsLParam(const_cast<Window*>(ControlOf(window, IDCANCEL)));
  }
  Send(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), cancel);
  return true;
}

bool MoveMouseOver(HWND dialog) {
  {
    auto lock = Lock();
    if (!InputTarget(dialog)) return false;
    NoteInput("mouse over");
  }
  const std::optional<INT_PTR> handled =
      Send(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  if (handled && !*handled) SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  return true;
}

std::vector<std::string> DesktopErrors() {
  auto lock = Lock();
  return TheState().desktopErrors;
}

void PostToQueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto lock = Lock();
  MSG queued = {};
  queued.hwnd = window;
  queued.message = message;
  queued.wParam = wParam;
  queued.lParam = lParam;
  TheState().messageQueue.push_back(queued);
}

void SetMessageSource(std::function<void()> source) {
  auto lock = Lock();
  TheState().messageSource = std::move(source);
}

size_t QueuedMessages() {
  auto lock = Lock();
  return TheState().messageQueue.size();
}

}  // namespace host

namespace {

// Whether `handle` is `ancestor` or lies in it. Lock held.
bool IsWithinWindow(HWND handle, HWND ancestor) {
  for (const Window* w = FindWindowByHandle(handle); w; w = w->parent)
    if (HandleOf(const_cast<Window*>(w)) == ancestor) return true;
  return false;
}

// The message given to the procedure of `target` (a dialog), logged as handled; the close
// box, when the procedure leaves it, as the dialog manager's IDCANCEL.
LRESULT Deliver(HWND target, const MSG& message) {
  {
    auto lock = Lock();
    Window* window = FindWindowByHandle(target);
    if (!window || !window->proc) return 0;
    char number[16];
    std::snprintf(number, sizeof number, "0x%04X", message.message);
    RecordDesktopEvent(std::string("handled ") + number + " " + Quoted(window->text));
  }
  if (message.message == WM_SYSCOMMAND && (message.wParam & 0xFFF0) == SC_CLOSE) {
    host::CloseWindow(target);
    return 0;
  }
  const std::optional<INT_PTR> result = Send(target, message.message, message.wParam, message.lParam);
  return result ? LRESULT(*result) : 0;
}

}  // namespace

// The one thread's queue: messages for `window` and its children (any when null) in the
// range (all when both bounds are 0), oldest first.
BOOL WINAPI PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  std::function<void()> source;
  {
    auto lock = Lock();
    source = TheState().messageSource;
  }
  if (source) source();
  auto lock = Lock();
  std::deque<MSG>& queue = TheState().messageQueue;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (window && !IsWithinWindow(it->hwnd, window)) continue;
    if ((filterMin != 0 || filterMax != 0) && (it->message < filterMin || it->message > filterMax))
      continue;
    *message = *it;
    if (removeFlags & PM_REMOVE) queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

// Key messages are translated: a key down of Esc or Enter posts its character.
BOOL WINAPI TranslateMessage(const MSG* message) {
  if (!message || (message->message != WM_KEYDOWN && message->message != WM_KEYUP)) return FALSE;
  if (message->message == WM_KEYDOWN &&
      (message->wParam == VK_ESCAPE || message->wParam == VK_RETURN)) {
    host::PostToQueue(message->hwnd, WM_CHAR, message->wParam, message->lParam);
  }
  return TRUE;
}

// A dialog's control has no procedure of its own here: its messages go nowhere.
LRESULT WINAPI DispatchMessageA(const MSG* message) {
  return message ? Deliver(message->hwnd, *message) : 0;
}

BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG message) {
  if (!message) return FALSE;
  {
    auto lock = Lock();
    if (!FindWindowByHandle(dialog) || !IsWithinWindow(message->hwnd, dialog)) return FALSE;
  }
  if (message->message == WM_KEYDOWN && message->wParam == VK_ESCAPE) {
    host::PressEscape(dialog);
  } else if (message->message == WM_KEYDOWN && message->wParam == VK_RETURN) {
    host::PressEnter(dialog);
  } else if (message->message == WM_CHAR || message->message == WM_KEYUP) {
    // the dialog manager has taken the key down already
  } else {
    Deliver(message->hwnd, *message);  // a control's message goes nowhere (no procedure)
  }
  return TRUE;
}

// The wide forms: the emulation's messages carry no text, so they are the same calls. The
// queue does not tell a window made wide from one made ANSI.
BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  return PeekMessageA(message, window, filterMin, filterMax, removeFlags);
}

LRESULT WINAPI DispatchMessageW(const MSG* message) { return DispatchMessageA(message); }

BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message) { return IsDialogMessageA(dialog, message); }

// WM_SETICON and WM_GETICON as the default window procedure handles them; any other
// message goes to a dialog's procedure, and nowhere for a window without one.
LRESULT WINAPI SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETICON || message == WM_GETICON) {
    auto lock = Lock();
    Window* window = FindWindowByHandle(handle);
    if (!window || wParam > ICON_BIG) return 0;
    HICON previous = window->icons[wParam];
    if (message == WM_SETICON) window->icons[wParam] = reinterpret_cast<HICON>(lParam);
    return reinterpret_cast<LRESULT>(previous);
  }
  return LRESULT(Send(handle, message, wParam, lParam).value_or(0));
}
