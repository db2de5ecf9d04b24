// The update run: what the wizard's last page does.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Checks the free space, writes the script's update entries from the package, copies
// its copy entries from the game disc and leaves the wizard on its completion state
// (Next labelled "完了", enabled, focused). Too little free space (for the script's
// requirement, or for every new file at once on a drive) leaves the wizard open with
// Back and Abort enabled; every other stop ends the dialog with -1 after telling the
// user why. The update entries are all or nothing: each is staged beside its target,
// and only when all are staged does the commit put them in place, under the journal
// (app/update_journal.h); a stop before the commit's end leaves every file as it was.
// Copy entries follow the commit, and those done before a failed one stay done. Works
// from what start-up read of section UPDATE (UpdateSession's RequiredDiskSpace,
// OverwriteOnly, tables and flags), never from the script file, so every run of one
// session does the same.
//
// Every target stays inside its folder: an update or copy line whose path is rooted,
// holds a drive, stream, device or ".." component, or meets a link (reparse point) on
// the way from the installation (or data) folder, fails as a failed write or copy. An
// existing data file is never replaced: only a missing one comes from the package.
void RunUpdate(HWND wizard);

// The folders of the installation are names the system resolves, so these read them as
// the system does (its lead bytes), ignoring ASCII case, comparing double-byte characters
// as they are.
// 1 when `folder` is `outer` or lies below it.
int IsWithin(const char* folder, const char* outer);
// 1 when `folder` lies below `outer` (and is not `outer` itself).
int LiesBelow(const char* folder, const char* outer);
// The part of `path` below `outer` (after its separators), when `path` lies below it;
// else null.
const char* PathBelow(const char* path, const char* outer);
// 1 when no folder on `path` below `outer` (which `path` lies below), and not `path`
// itself, is a link (a reparse point). `outer` itself is not looked at; a missing name
// ends the walk. `path` is a caller's buffer, changed and restored during the walk.
int NoLinkBelow(char* path, const char* outer);

enum ShellCopyResult { CopyDone = 0, CopyFailed = 1, CopyAborted = 2 };

// Copies with the shell between double-NUL-terminated path lists. With
// `suppressShellErrors` the shell shows none of its own error boxes (FOF_NOERRORUI): a
// failure is only the result.
ShellCopyResult ShellCopy(HWND owner, const char* source, const char* destination,
                          int suppressShellErrors);
