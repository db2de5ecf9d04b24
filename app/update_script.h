// The UPDATE section of the update script: which files a run writes from the package
// and which it copies from the game's disc.
#pragma once

#include <cstdint>

#include "common/session.h"

// The buffers the updater reads section UPDATE's keys into; what lies beyond is cut. The
// script check (packer/check/script_check.cpp) reads with the same sizes to see what it sees.
constexpr int UpdateLineBytes = 1024;       // an UpdateFile line
constexpr int CopyLineBytes = PathBytes;    // a CopyFile line
constexpr int UpdateNumberBytes = PathBytes;  // RequiredDiskSpace, OverwriteOnly

// Fills UpdateSession's UpdateAction and DiscCopyAction tables (from empty) from the
// keys UpdateFile00..15 and CopyFile00..15 of section UPDATE of the script at `path`,
// each list ending at its first absent key. Only lines that apply to `installMode`
// take a record. *hasUpdateEntries / *hasCopyEntries tell whether any UpdateFile /
// CopyFile key exists, whether or not it applies. An UpdateFile field longer than 259
// bytes makes its line take no record: a cut path would name another file. Shows no
// message: every key is optional here, whatever KeysOptional says.
void ReadUpdateEntries(const char* path, uint32_t installMode, int* hasUpdateEntries,
                       int* hasCopyEntries);

// Reads all that an update run uses from section UPDATE of the script at `path` into
// UpdateSession: RequiredDiskSpace and OverwriteOnly (0 when absent), the tables as
// ReadUpdateEntries fills them for `installMode`, HasUpdateEntries and HasCopyEntries.
// Shows no message.
void ReadUpdateSection(const char* path, uint32_t installMode);
