#include "app/wizard.h"

#include <cstdarg>

#include "app/update_run.h"
#include "qpk_format/package_resource.h"
#include "common/helpers.h"
#include "common/session.h"

namespace {

// 「%s」のアップデートを開始します
const char TextIntro[] =
    "\x81\x75%s\x81\x76\x82\xCC\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x8A\x4A"
    "\x8E\x6E\x82\xB5\x82\xDC\x82\xB7";
// アップデートを実行します
const char TextConfirm[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x8E\xC0\x8D\x73\x82\xB5\x82\xDC"
    "\x82\xB7";

// アップデートを中止しますか？ / 中止すると、ファイルはすべてアップデート前の状態に戻ります
const char TextConfirmAbort[] =
    "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xF0\x92\x86\x8E\x7E\x82\xB5\x82\xDC"
    "\x82\xB7\x82\xA9\x81\x48\x0D\x0A\x92\x86\x8E\x7E\x82\xB7\x82\xE9\x82\xC6\x81\x41\x83\x74"
    "\x83\x40\x83\x43\x83\x8B\x82\xCD\x82\xB7\x82\xD7\x82\xC4\x83\x41\x83\x62\x83\x76\x83\x66"
    "\x81\x5B\x83\x67\x91\x4F\x82\xCC\x8F\xF3\x91\xD4\x82\xC9\x96\xDF\x82\xE8\x82\xDC\x82\xB7";

// The bar of the bytes written: a frame, the part done in the highlight colour, the rest
// in the dialog's; nothing before a run has begun.
void DrawProgress(const DRAWITEMSTRUCT& item) {
  RECT bar = item.rcItem;
  if (UpdateSession.ProgressBar == nullptr) {
    FillRect(item.hDC, &bar, GetSysColorBrush(COLOR_BTNFACE));
    return;
  }
  FrameRect(item.hDC, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
  bar.left += 1;
  bar.top += 1;
  bar.right -= 1;
  bar.bottom -= 1;
  const int32_t shown = UpdateSession.ProgressShown > 0 ? UpdateSession.ProgressShown : 0;
  RECT done = bar;
  done.right = bar.left + LONG((bar.right - bar.left) * shown / 1000);
  FillRect(item.hDC, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
  bar.left = done.right;
  FillRect(item.hDC, &bar, GetSysColorBrush(COLOR_BTNFACE));
}

enum WizardAction { ActionConfirm = 0, ActionRun = 1, ActionFinish = 2 };

void HandleNextOrBack(HWND window, WPARAM command) {
  UpdateSession.WizardBusy = 1;
  SetInfoText(window, "");
  // The increment below still follows, so the net move is one back. After a run stopped for lack
  // of space the page is 2; Back makes it 0, shows Confirm and leaves 1, ready to run again.
  if (command == WPARAM(ControlBack)) UpdateSession.WizardPage -= 2;
  switch (UpdateSession.WizardPage) {
    case ActionConfirm: ShowConfirmPage(window); break;
    case ActionRun: RunUpdate(window); break;
    // EndDialog only marks the dialog to close, so the lines after the switch still run.
    case ActionFinish: EndDialog(window, 0); break;
    default: break;
  }
  UpdateSession.WizardPage += 1;
  UpdateSession.WizardBusy = 0;
}

}  // namespace

void InitWizard(HWND window) {
  UpdateSession.WizardBusy = 0;
  UpdateSession.WizardPage = 0;
  UpdateSession.WizardWindow = window;
  SetShownWindowText(window, UpdateSession.WindowTitle);
  // A dialog shows no icon of its own: the program's (the publisher's, when qpk build was
  // given one) goes to the title bar and the taskbar, in the sizes the system uses.
  HINSTANCE program = GetModuleHandleA(nullptr);
  const int sizes[2][2] = {{SM_CXSMICON, SM_CYSMICON}, {SM_CXICON, SM_CYICON}};
  for (int which = ICON_SMALL; which <= ICON_BIG; ++which) {
    HANDLE icon = LoadImageW(program, MAKEINTRESOURCEW(ProgramIconGroupId), IMAGE_ICON,
                             GetSystemMetrics(sizes[which][0]), GetSystemMetrics(sizes[which][1]), LR_SHARED);
    if (icon != nullptr) SendMessageW(window, WM_SETICON, WPARAM(which), reinterpret_cast<LPARAM>(icon));
  }
  char intro[MessageBytes];
  wsprintfA(intro, TextIntro, UpdateSession.InstallSettings.GameTitle);
  SetInfoText(window, "%s", intro);
  EnableControl(window, ControlBack, FALSE);
  EnableControl(window, ControlNext, TRUE);
  EnableControl(window, ControlAbort, TRUE);
}

// Sets all three buttons because Back can lead here from a stopped run, which left Back enabled.
void ShowConfirmPage(HWND window) {
  SetInfoText(window, "%s", TextConfirm);
  EnableControl(window, ControlBack, FALSE);
  EnableControl(window, ControlNext, TRUE);
  EnableControl(window, ControlAbort, TRUE);
}

INT_PTR CALLBACK WizardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      if (!UpdateSession.WizardBusy) return FALSE;
      SetCursor(LoadCursorA(nullptr, IDC_WAIT));
      return TRUE;
    case WM_INITDIALOG:
      InitWizard(window);
      return FALSE;
    case WM_DRAWITEM: {
      const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item == nullptr || item->CtlID != UINT(ControlProgress)) return FALSE;
      DrawProgress(*item);
      return TRUE;
    }
    case WM_COMMAND:
      if (wParam == WPARAM(ControlNext) || wParam == WPARAM(ControlBack)) {
        if (!UpdateSession.WizardBusy) HandleNextOrBack(window, wParam);
      } else if (wParam == WPARAM(ControlAbort)) {
        // Esc and the close box arrive as this command too, also while Abort is disabled
        // (Wine's dialog manager sends it regardless): a disabled Abort (the completion
        // page) refuses them with a beep, as Windows documents, so a finished update is
        // never reported as interrupted.
        const BOOL enabled = IsWindowEnabled(GetDlgItem(window, ControlAbort));
        if (UpdateSession.WizardBusy) {
          // While a run stages (Abort enabled), the player is asked first; the run stops
          // at its next look and leaves every file as it was.
          if (enabled && UpdateSession.AbortAllowed && !UpdateSession.CancelRequested) {
            UpdateSession.AbortAllowed = 0;  // one question at a time
            UpdateSession.CancelRequested = ShowMessageBox(window, TextConfirmAbort, UpdateSession.WindowTitle,
                                                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
            UpdateSession.AbortAllowed = 1;
          }
          return FALSE;
        }
        if (enabled) {
          EndDialog(window, -1);
        } else {
          MessageBeep(MB_OK);
        }
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void SetInfoText(HWND wizard, const char* format, ...) {
  char text[MessageBytes];
  va_list arguments;
  va_start(arguments, format);
  wvsprintfA(text, format, arguments);
  va_end(arguments);
  SetShownControlText(wizard, ControlInfoText, text);
}

void EnableControl(HWND wizard, int id, BOOL enable) {
  EnableWindow(GetDlgItem(wizard, id), enable);
}
