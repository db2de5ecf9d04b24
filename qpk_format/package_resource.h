// Where the updater's payload and wizard lie in its own program (resources/resource_ids.h,
// which updater.rc builds from): resources of the named type "UPDATE" in language
// Japanese (1041), written by qpk and read by start-up, and the wizard's template.
#pragma once

#include <cstdint>

#include "resources/resource_ids.h"

#define UPDATER_RESOURCE_NAME_TEXT(name) #name
#define UPDATER_RESOURCE_NAME(name) UPDATER_RESOURCE_NAME_TEXT(name)

constexpr char PackageResourceType[] = UPDATER_RESOURCE_NAME(UPDATER_PACKAGE_TYPE);
constexpr uint16_t PackageResourceLanguage = (UPDATER_LANGUAGE_SUB << 10) | UPDATER_LANGUAGE_PRIMARY;
constexpr uint16_t PackageResourceId = UPDATER_PACKAGE_ID;        // the package (package_format.h)
constexpr uint16_t PackageDigestResourceId = UPDATER_DIGEST_ID;  // its digest (package_digest.h)
constexpr uint16_t WizardTemplateResourceId = UPDATER_WIZARD_TEMPLATE;  // its dialog, same language
constexpr uint16_t ProgramIconGroupId = UPDATER_ICON_GROUP;    // RT_GROUP_ICON, same language
constexpr uint16_t ProgramVersionId = UPDATER_VERSION_ID;       // RT_VERSION, same language
