// Win32 services that are plain code, without a machine behind them: the text functions
// of code page 932 (text.cpp: wsprintfA, lstrcmpiA, IsDBCSLeadByte, ...) and the rules by
// which GetPrivateProfileStringA answers from a file's bytes (profile.cpp). They are the
// real thing on any system, held to Windows' own answers by the tests (tests/ini_cases.h
// under Wine, tests/cp932_case_test.cpp), and serve two programs on Linux: the host
// emulation (platform/host), which puts them on its emulated drives, and qpk, which reads
// update scripts with the updater's own code over the real file system.
#pragma once

#include <optional>
#include <string>

#include "platform/win32.h"

namespace portable {

// The system's ANSI code page, which IsDBCSLeadByte follows: 932 unless set (936 and 1252
// are the others it knows; any other is taken as single-byte).
void SetSystemCodePage(UINT codePage);
UINT SystemCodePage();

// What MultiByteToWideChar answers to these arguments (code pages 932, 936, 1252 and
// CP_ACP); on failure 0 and the error in `error`.
int WidenText(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength, LPWSTR wide,
              int wideLength, DWORD* error);

// A wide text in code page 932 ('?' for a character code page 932 lacks); "" for null.
std::string Cp932OfWide(LPCWSTR wide);

// A wide text in the code page (932, 936, 1252 or CP_ACP), '?' for a character it lacks.
std::string NarrowOfWide(UINT codePage, LPCWSTR wide);

// Equal ignoring ASCII case, a code page 932 double-byte character compared as it is.
bool NamesEqualIgnoringCase(const std::string& a, const std::string& b);

// The whole content of the file a Windows program names `path`, or nothing when it cannot
// be opened or read (which GetPrivateProfileStringA answers as a missing file).
using ProfileFileReader = std::optional<std::string> (*)(const char* path);

// What GetPrivateProfileStringA answers to these arguments, with `readFile` reading the
// file it names (only when the question has both a section and a key).
DWORD AnswerProfileString(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue,
                          LPSTR returnedString, DWORD size, LPCSTR fileName,
                          ProfileFileReader readFile);

}  // namespace portable
