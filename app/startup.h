// The updater's entry: start-up checks, the wizard, the exit code.
#pragma once

#include <cstdint>

#include "package/package_resource.h"
#include "platform/win32.h"

constexpr int UpdateResourceId = PackageResourceId;
constexpr int WizardTemplateId = 101;

// Runs the whole updater. Returns 1 after a completed wizard, 0 on every other path;
// every failure has been shown to the user, and ReleasePackage has run exactly once.
int RunUpdater(HINSTANCE instance);

// The bytes of resource `id` of type `type` in the module, in place, and their number in
// *size; null when the resource is missing, empty or cannot be loaded.
const uint8_t* LoadUpdateResource(HINSTANCE instance, int id, const char* type, uint32_t* size);

// Frees the opened package (once) and deletes this process's temporary update script.
void ReleasePackage();
