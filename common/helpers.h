// Helpers shared by every part of the updater.
#pragma once

#include <cstdint>

#include "platform/win32.h"
#include "resources/resource_ids.h"

// Wizard controls of dialog template 101.
constexpr int ControlNext = UPDATER_CONTROL_NEXT;
constexpr int ControlAbort = UPDATER_CONTROL_ABORT;
constexpr int ControlBack = UPDATER_CONTROL_BACK;
constexpr int ControlInfoText = UPDATER_CONTROL_INFO_TEXT;

// Appends `name` to the folder in `folder`, in place, with a backslash in between unless
// the folder is empty or already ends in a backslash or slash (found lead-byte aware, so
// the trail byte of a double-byte character never counts). One more NUL follows the
// result's NUL, so that it is also a one-item path list for the shell's copy.
// `capacity` is the size of the caller's buffer: when the result and both NULs do not
// fit, the folder is left unchanged and the result is 0; otherwise 1.
int AppendPath(char* folder, uint32_t capacity, const char* name);

// A modal error box with `text`, captioned with the window title as it reads now,
// owned by the wizard when it is open.
void ShowUpdaterError(const char* text);

// Formats into a 1024-byte buffer and makes the result the wizard's information text.
// A finished text is passed as the argument of "%s", never as the format.
void SetInfoText(HWND wizard, const char* format, ...);

// Enables or disables one of the wizard's controls.
void EnableControl(HWND wizard, int id, BOOL enable);
