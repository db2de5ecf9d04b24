// The update run: what the wizard's last page does.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// Checks the free space, writes the script's update entries from the package, copies
// its copy entries from the game disc and leaves the wizard on its completion state
// (Next labelled "完了", enabled, focused). Too little free space (for the script's
// requirement, or for every new file at once on a drive) leaves the wizard open with
// Back and Abort enabled; every other stop ends the dialog with -1 after telling the
// user why. The run is all or nothing: every update entry, then every file of every
// copy entry (copied from the disc file by file by the run itself), is staged beside its
// target, and only when all are staged does the commit put them in place, under the
// journal (app/update_journal.h); a stop before the commit's end leaves every file as
// it was. Works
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

// Holds every folder from InstPath (or DataPath, for a target below it and not below
// InstPath) down to the folder of `target` (UpdateSession.HeldFolders), each opened by
// handle and, below the installation's folder, refused when that handle shows a link:
// once held, no folder on the way can be renamed, deleted or replaced until
// ReleaseHeldFolders. 1 when held; HoldMissing when a folder on the way is not there
// (nothing below it is either); 0 when `target` lies in neither folder or a folder on the
// way is a link or cannot be held. `target` is a caller's buffer, changed and restored
// during the walk.
constexpr int HoldMissing = 2;
int HoldWayTo(char* target);
// 1 when every held folder's path still names the folder held (by volume and file
// index), and, below the installation's folders, no link: what a swap of a folder on the
// way, made where the system lets a held folder be renamed, leaves is told.
int HeldWayIsIntact();
// Lets go of the one folder held under exactly `path` (so that it may be removed), or of
// every held folder.
void ReleaseHeldFolder(const char* path);
void ReleaseHeldFolders();
