// The wide window functions. The desktop keeps its texts in code page 932, as every record
// and transcript has them: a wide text is narrowed to code page 932 ('?' for a character
// it lacks) and shown as it is, whatever the system's code page.

#include <string>

#include "platform/host/host_internal.h"
#include "platform/portable/portable.h"

using namespace host::detail;
using portable::Cp932OfWide;

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                               LPWSTR wide, int wideLength) {
  DWORD error = 0;
  const int units =
      portable::WidenText(codePage, flags, multiByte, multiByteLength, wide, wideLength, &error);
  if (units == 0) SetLastError(error);
  return units;
}

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::string narrowText = Cp932OfWide(text);
  const std::string narrowCaption = Cp932OfWide(caption);
  return ShowBox(owner, text ? narrowText.c_str() : nullptr,
                     caption ? narrowCaption.c_str() : nullptr, type);
}

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  const std::string narrow = Cp932OfWide(text);
  return SetShownItemText(dialog, id, text ? narrow.c_str() : nullptr);
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
  const std::string narrow = Cp932OfWide(text);
  return SetShownWindowText(window, text ? narrow.c_str() : nullptr);
}

// A class given as an atom stays one.
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  const bool atom = className && (UINT_PTR(className) >> 16) == 0;
  const std::string narrowClass = atom ? std::string() : Cp932OfWide(className);
  const std::string narrowName = Cp932OfWide(windowName);
  LPCSTR classArgument = atom ? reinterpret_cast<LPCSTR>(className)
                              : (className ? narrowClass.c_str() : nullptr);
  return FindShownWindow(classArgument, windowName ? narrowName.c_str() : nullptr);
}

// Template names are resource ids here, as in the narrow form; the template is the same.
INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam) {
  if (templateName && (UINT_PTR(templateName) >> 16) != 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  return RunWizardDialog(instance, reinterpret_cast<LPCSTR>(templateName), owner, dialogProc,
                         initParam, true);
}
