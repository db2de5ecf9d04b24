// The updater program's resources as numbers and names: what updater.rc builds into it,
// what start-up looks up, what qpk replaces in a publisher's copy and what the host
// emulation carries. The resource compiler's preprocessor reads this file too, so it
// holds only #defines of plain numbers, bare names and strings; C++ code takes them
// through qpk_format/package_resource.h.
#ifndef UPDATER_RESOURCE_IDS_H
#define UPDATER_RESOURCE_IDS_H

// Every resource of the program but the manifest: Japanese (LANG_JAPANESE,
// SUBLANG_DEFAULT), language id 1041.
#define UPDATER_LANGUAGE_PRIMARY 0x11
#define UPDATER_LANGUAGE_SUB 0x01

// The wizard's dialog template, its caption and its controls (in the tab order).
#define UPDATER_WIZARD_TEMPLATE 101
#define UPDATER_WIZARD_CAPTION "UPDATE"
#define UPDATER_CONTROL_NEXT 1
#define UPDATER_CONTROL_ABORT 2
#define UPDATER_CONTROL_BACK 4
#define UPDATER_CONTROL_INFO_TEXT 1001
#define UPDATER_CONTROL_FILE_TEXT 1002
#define UPDATER_CONTROL_PROGRESS 1003

// The package and its digest: resources of the named type UPDATE.
#define UPDATER_PACKAGE_TYPE UPDATE
#define UPDATER_PACKAGE_ID 102
#define UPDATER_DIGEST_ID 103

// What the updater reads beyond the package format's first form, for qpk build and embed
// to hold a package to: RCDATA UPDATER_FEATURES_ID, the word "QPKF" (as a little-endian
// number, UPDATER_FEATURES_MAGIC) followed by a 32-bit little-endian word of feature bits.
// Bit 0 (UPDATER_FEATURE_DELTA_ENTRIES): it reads delta entries (patches).
#define UPDATER_FEATURES_ID 104
#define UPDATER_FEATURES_MAGIC 0x464B5051L
#define UPDATER_FEATURE_DELTA_ENTRIES 1L
#define UPDATER_FEATURES UPDATER_FEATURE_DELTA_ENTRIES

// The program's icon group and version information. Explorer shows the first icon group
// of the resource directory (named groups first, then ids ascending). qpk build --icon
// drops every group the stub has and writes this one as the only one; the updater's own
// icon has the same id, 1, the lowest, so it comes first of the numbered groups. qpk
// writes the version information anew at every build and embed.
#define UPDATER_ICON_GROUP 1
#define UPDATER_VERSION_ID 1

#endif
