// The wide window functions. The desktop keeps its texts in code page 932, as every record
// and transcript has them: a wide text is narrowed to code page 932 ('?' for a character
// it lacks) and shown as it is, whatever the system's code page.

#include <string>

#include "cp932_text/cp932_case.h"
#include "platform/host/host_internal.h"
#include "platform/portable/portable.h"

using namespace host::detail;
using portable::Cp932OfWide;

namespace {

// The code that stands for every character lstrcmpiW takes as equal to the one at `text`
// (its `*units`, 1 or 2): a character code page 932 holds folds as lstrcmpiA folds it
// there (cp932_text/cp932_case.h, held to Windows for every such character); any other
// stands for itself, above every code page 932 one.
uint32_t FoldWideCharacter(LPCWSTR text, size_t* units) {
  const bool pair = text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF;
  *units = pair ? 2 : 1;
  if (pair) return 0x20000u + ((uint32_t(text[0]) - 0xD800) << 10 | (uint32_t(text[1]) - 0xDC00));
  const char16_t one[2] = {text[0], 0};
  const std::string bytes = Cp932OfWide(reinterpret_cast<LPCWSTR>(one));
  // Held only when code page 932 gives this very character back: '?' stands in for what
  // it lacks, and a few characters share a code with another on the way there.
  WCHAR back[4] = {};
  const int length = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.c_str(), int(bytes.size()), back, 4);
  if (length != 1 || back[0] != text[0]) return 0x10000u + text[0];
  uint32_t ignored = 0;
  return FoldCp932Character(bytes.c_str(), &ignored);
}

}  // namespace

// Equal when every character folds alike (FoldWideCharacter); otherwise negative or
// positive as the first that differs folds smaller or larger. Only whether two texts are
// equal is held to Windows, not the order of two that differ. Null sorts before every
// string.
int WINAPI lstrcmpiW(LPCWSTR string1, LPCWSTR string2) {
  if (!string1 || !string2) return string1 ? 1 : string2 ? -1 : 0;
  for (;;) {
    if (*string1 == 0 || *string2 == 0) return *string1 != 0 ? 1 : *string2 != 0 ? -1 : 0;
    size_t units1 = 0, units2 = 0;
    const uint32_t code1 = FoldWideCharacter(string1, &units1), code2 = FoldWideCharacter(string2, &units2);
    if (code1 != code2) return code1 < code2 ? -1 : 1;
    string1 += units1;
    string2 += units2;
  }
}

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
  return ShowBox(owner, text ? narrowText.c_str() : nullptr, caption ? narrowCaption.c_str() : nullptr, type,
                 HeldOfWide(text), HeldOfWide(caption));
}

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  const std::string narrow = Cp932OfWide(text);
  return SetShownItemText(dialog, id, text ? narrow.c_str() : nullptr, HeldOfWide(text));
}

BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text) {
  const std::string narrow = Cp932OfWide(text);
  return SetShownWindowText(window, text ? narrow.c_str() : nullptr, HeldOfWide(text));
}

// The names are compared as they are with what the system holds.
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  ClassQuery query;
  if (className) {
    query.any = false;
    if (IS_INTRESOURCE(className)) {
      query.atom = LOWORD(className);
    } else {
      query.atom = IntegerName(Cp932OfWide(className).c_str());
      query.name = HeldOfWide(className);
    }
  }
  const std::u16string title = HeldOfWide(windowName);
  return FindHeldWindow(query, windowName ? &title : nullptr);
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
