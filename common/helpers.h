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

// A modal error box with `text`, captioned with the window title as it reads now,
// owned by the wizard when it is open.
void ShowUpdaterError(const char* text);
