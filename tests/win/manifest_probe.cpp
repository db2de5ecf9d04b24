// manifest_probe PROGRAM.exe: what Windows itself reads from the manifest of a program,
// through an activation context made of its resource 1 (RT_MANIFEST), as the loader makes
// one when the program starts. Prints
//   runlevel LEVEL UIACCESS       the requested execution level (3: requireAdministrator)
//   supportedOS GUID              each supported-OS entry, in the form of the manifest
//   dpiAware VALUE                the 2005 setting, as text
//   dpiAwareness VALUE            the 2016 setting, as text
//   button BCM_GETIDEALSIZE A B   whether a button answers that message of common controls
//                                 6 (A with the program's context active, B without)
// Exit status 0 when the activation context could be made, 1 otherwise (the program would
// not start: "the side-by-side configuration is incorrect"), 2 usage.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void PrintSetting(HANDLE context, const wchar_t* space, const wchar_t* name, const char* label) {
  wchar_t value[64] = {};
  SIZE_T written = 0;
  if (!QueryActCtxSettingsW(0, context, space, name, value, 63, &written)) {
    std::printf("%s (none)\n", label);
    return;
  }
  char text[64];
  WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, nullptr, nullptr);
  std::printf("%s %s\n", label, text);
}

// A button of the class the active context names answers BCM_GETIDEALSIZE only when it is
// the button of common controls 6. A message-only window: no display is needed.
int ButtonKnowsIdealSize() {
  HWND button = CreateWindowExW(0, L"Button", L"probe", WS_CHILD | BS_PUSHBUTTON, 0, 0, 80, 24, HWND_MESSAGE,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!button) return -1;
  SIZE size = {0, 0};
  const LRESULT answered = SendMessageW(button, BCM_GETIDEALSIZE, 0, LPARAM(&size));
  DestroyWindow(button);
  return answered ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: manifest_probe PROGRAM.exe\n");
    return 2;
  }
  ACTCTXA request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = argv[1];
  request.lpResourceName = MAKEINTRESOURCEA(1);
  HANDLE context = CreateActCtxA(&request);
  if (context == INVALID_HANDLE_VALUE) {
    std::printf("no activation context: error %lu\n", GetLastError());
    return 1;
  }

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
  if (QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, nullptr))
    std::printf("runlevel %d %lu\n", int(level.RunLevel), level.UiAccess);

  // An element is a GUID and a type (20 bytes) or, on systems that know maxversiontested,
  // also a 64-bit version (32 bytes, the array then 8-byte aligned): told by the size.
  SIZE_T needed = 0;
  QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, nullptr, 0, &needed);
  std::vector<uint8_t> compatibility(needed + 8);
  if (needed >= 4 && QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext,
                                  compatibility.data(), compatibility.size(), &needed)) {
    DWORD count;
    std::memcpy(&count, compatibility.data(), sizeof count);
    size_t first = 4, stride = 20;
    if (count && needed == 8 + size_t(count) * 32) first = 8, stride = 32;
    if (needed != first + size_t(count) * stride) std::printf("supportedOS: %lu entries in %lu bytes\n", count,
                                                               static_cast<unsigned long>(needed));
    for (DWORD i = 0; i < count && first + (i + 1) * stride <= needed; ++i) {
      GUID id;
      DWORD type;
      std::memcpy(&id, compatibility.data() + first + i * stride, sizeof id);
      std::memcpy(&type, compatibility.data() + first + i * stride + sizeof id, sizeof type);
      if (type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
      std::printf("supportedOS {%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", id.Data1, id.Data2,
                  id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    }
  }

  PrintSetting(context, L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", "dpiAware");
  PrintSetting(context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", "dpiAwareness");

  const int without = ButtonKnowsIdealSize();
  ULONG_PTR cookie = 0;
  int with = -1;
  if (ActivateActCtx(context, &cookie)) {
    with = ButtonKnowsIdealSize();
    DeactivateActCtx(0, cookie);
  }
  std::printf("button BCM_GETIDEALSIZE %d %d\n", with, without);
  ReleaseActCtx(context);
  return 0;
}
