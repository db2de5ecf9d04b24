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

enum WizardAction { ActionConfirm = 0, ActionRun = 1, ActionFinish = 2 };

void HandleNextOrBack(HWND window, WPARAM command) {
  UpdateSession.WizardBusy = 1;
  SetInfoText(window, "");
  if (command == WPARAM(ControlBack)) UpdateSession.WizardPage -= 2;
  switch (UpdateSession.WizardPage) {
    case ActionConfirm: ShowConfirmPage(window); break;
    case ActionRun: RunUpdate(window); break;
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

void ShowConfirmPage(HWND window) {
  SetInfoText(window, "%s", TextConfirm);
  EnableControl(window, ControlBack, FALSE);
  EnableControl(window, ControlNext, TRUE);
  EnableControl(window, ControlAbort, TRUE);
}

INT_PTR CALLBACK WizardProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_SETCURSOR:
      if (!UpdateSession.WizardBusy) return FALSE;
      SetCursor(LoadCursorA(nullptr, IDC_WAIT));
      return TRUE;
    case WM_INITDIALOG:
      InitWizard(window);
      return FALSE;
    case WM_COMMAND:
      if (wParam == WPARAM(ControlNext) || wParam == WPARAM(ControlBack)) {
        if (!UpdateSession.WizardBusy) HandleNextOrBack(window, wParam);
      } else if (wParam == WPARAM(ControlAbort)) {
        // Esc and the close box arrive as this command too, also while Abort is disabled
        // (Wine's dialog manager sends it regardless): a disabled Abort (the completion
        // page) refuses them with a beep, as Windows documents, so a finished update is
        // never reported as interrupted.
        if (UpdateSession.WizardBusy) return FALSE;
        if (IsWindowEnabled(GetDlgItem(window, ControlAbort))) {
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
