// The updater's entry: start-up checks, the wizard, the exit code.
#pragma once

#include <cstdint>

#include "qpk_format/package_resource.h"
#include "platform/win32.h"

// How start-up holds its update script, once written, until it has read it: open for
// reading and sharing reading only, so that the INI functions can read it by name (they
// need share nothing more than reading) and no other process can write, replace, rename
// or delete it (tests/script_hold_cases.h).
constexpr DWORD ScriptHoldAccess = GENERIC_READ;
constexpr DWORD ScriptHoldSharing = FILE_SHARE_READ;

// Runs the whole updater. Returns 1 after a completed wizard, 0 on every other path;
// every failure has been shown to the user, and ReleasePackage has run exactly once.
int RunUpdater(HINSTANCE instance);

// The bytes of resource `id` of type `type` in language Japanese (1041) in the module, in
// place, and their number in *size; null when the program carries it in no other language
// and not in Japanese, or it is empty or cannot be loaded. Never another language's bytes,
// also where the system would fall back to one.
const uint8_t* LoadUpdateResource(HINSTANCE instance, int id, const char* type, uint32_t* size);

// 1 when the module carries resource `id` of `type` in no language but Japanese (or not at
// all); 0 when another language of it exists, which a program as qpk writes it never has.
int CarriesNoOtherLanguage(HINSTANCE instance, int id, const char* type);

// Frees the opened package (once) and, while this process's temporary update script
// still exists (a stop before start-up had read it whole), closes and deletes it.
void ReleasePackage();
