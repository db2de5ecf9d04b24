// Helpers shared by every part of the updater.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Appends `name` to the folder in `folder`, in place, with a backslash in between unless
// the folder is empty or already ends in a backslash or slash (found lead-byte aware, so
// the trail byte of a double-byte character never counts). One more NUL follows the
// result's NUL, so that it is also a one-item path list for the shell's copy.
// `capacity` is the size of the caller's buffer: when the result and both NULs do not
// fit, the folder is left unchanged and the result is 0; otherwise 1.
int AppendPath(char* folder, uint32_t capacity, const char* name);

// Whether the system's own code page reads `byte` as the first of a double-byte character
// (IsDBCSLeadByte). Only for walking a path the system resolves, to find the names the
// system finds in it: our own text is read by code page 932 (cp932_text/cp932_text.h).
int IsSystemLeadByte(uint8_t byte);

// What the player reads is our own code page 932 text, converted to UTF-16 by code page
// 932 itself (never the system's) and shown through the wide functions.
constexpr uint32_t ShownTextUnits = 2048;  // each byte gives at most one UTF-16 unit

// `text` as UTF-16 in `wide` (`capacity` units, the NUL included); a text too long is cut
// at a whole character. An empty result when nothing converts.
void WidenCp932(const char* text, WCHAR* wide, uint32_t capacity);

// MessageBoxW, SetWindowTextW and SetDlgItemTextW with code page 932 texts.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);
void SetShownWindowText(HWND window, const char* text);
void SetShownControlText(HWND dialog, int id, const char* text);

// A modal error box with `text`, captioned with the window title as it reads now,
// owned by the wizard when it is open.
void ShowUpdaterError(const char* text);

// The first file a run could not write (UpdateSession.FailedFile) and why: the system's
// error, or FailedOutsideTheFolders (the path leaves its folder, or a link or a file lies
// on the way), or FailedAlreadyTold (the player saw the file's box and gave up). A later
// failure of the same run keeps the first.
constexpr DWORD FailedOutsideTheFolders = 0xE0000001u;
constexpr DWORD FailedAlreadyTold = 0xE0000002u;
void NoteFailedFile(const char* path, DWORD error);
