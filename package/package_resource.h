// Where the updater's payload lies in its own program: resources of the named type
// "UPDATE" in language Japanese (1041), written by qpk and read by start-up.
#pragma once

#include <cstdint>

constexpr char PackageResourceType[] = "UPDATE";
constexpr uint16_t PackageResourceLanguage = 1041;
constexpr uint16_t PackageResourceId = 102;        // the package (package_format.h)
constexpr uint16_t PackageDigestResourceId = 103;  // its digest (package_digest.h)
