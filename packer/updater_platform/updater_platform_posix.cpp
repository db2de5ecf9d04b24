// The Win32 services that the updater's own code needs inside the Linux qpk, where the
// script check (script_check.cpp) reads update scripts with ReadIniKey and
// ReadUpdateEntries. The text functions are the portable ones (platform/portable); this
// file gives those that meet the system: GetPrivateProfileStringA, with the portable
// rules over a file of the real file system, the message boxes and
// MultiByteToWideChar. The updater's code is
// reached by plain host paths: UpdaterFolder names the folder's own files.
//
// The test programs run the same packer code against the host emulation instead
// (tests/updater_folder_host/updater_folder_host.cpp); a program links one of the two.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "packer/system/tool_platform.h"
#include "platform/portable/portable.h"
#include "platform/win32.h"

namespace {

std::optional<std::string> ReadHostFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                                      LPSTR returnedString, DWORD size, LPCSTR fileName) {
  return portable::AnswerProfileString(appName, keyName, defaultValue, returnedString, size,
                                       fileName, ReadHostFile);
}

// qpk reads every key silently, so the updater's code never asks it for a box; were it to,
// a console program shows the box's caption and text (code page 932 bytes, as given) on
// standard error and goes on.
int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::cerr << "qpk: " << (caption ? caption : "") << ": " << (text ? text : "") << '\n';
  return IDOK;
}

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::string narrowText = portable::Cp932OfWide(text);
  const std::string narrowCaption = portable::Cp932OfWide(caption);
  return MessageBoxA(owner, narrowText.c_str(), narrowCaption.c_str(), type);
}

// qpk has no windows: every window handle names none.
BOOL WINAPI SetWindowTextW(HWND, LPCWSTR) { return FALSE; }
BOOL WINAPI SetDlgItemTextW(HWND, int, LPCWSTR) { return FALSE; }

namespace {
thread_local DWORD LastError = 0;
}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                               LPWSTR wide, int wideLength) {
  DWORD error = 0;
  const int units =
      portable::WidenText(codePage, flags, multiByte, multiByteLength, wide, wideLength, &error);
  if (units == 0) LastError = error;
  return units;
}


namespace tool {

UpdaterFolder::UpdaterFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(folder, ec);
  windowsFolder_ = (ec ? folder : whole).string();
  if (windowsFolder_.empty() || windowsFolder_.back() != '/') windowsFolder_ += '/';
}

UpdaterFolder::~UpdaterFolder() = default;

std::string UpdaterFolder::PathOf(const std::string& name) const { return windowsFolder_ + name; }

}  // namespace tool
