// wizard_icon_probe: opens the updater's wizard template (resources/updater.rc, linked
// into this program as into the updater) with a procedure that runs the wizard's own
// InitWizard, then asks the window for its icons as the title bar and the taskbar do
// (WM_GETICON) and prints each one's size in pixels: "small WxH big WxH" (0x0 for none).
// Exit status 0, or 1 when the dialog cannot be made.
#include <cstdio>

#include "app/wizard.h"
#include "platform/win32.h"
#include "qpk_format/package_resource.h"

namespace {

void SizeOf(HWND window, WPARAM which, int* width, int* height) {
  *width = *height = 0;
  HICON icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0));
  ICONINFO info = {};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return;
  BITMAP bitmap = {};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
    *width = bitmap.bmWidth;
    *height = bitmap.bmHeight;
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
}

INT_PTR CALLBACK ProbeProc(HWND window, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  InitWizard(window);
  int size[4];
  SizeOf(window, ICON_SMALL, &size[0], &size[1]);
  SizeOf(window, ICON_BIG, &size[2], &size[3]);
  std::printf("small %dx%d big %dx%d\n", size[0], size[1], size[2], size[3]);
  EndDialog(window, 0);
  return TRUE;
}

}  // namespace

int main() {
  const INT_PTR ended = DialogBoxParamW(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(WizardTemplateResourceId),
                                        nullptr, ProbeProc, 0);
  std::fflush(stdout);
  return ended == 0 ? 0 : 1;
}
