// What both runs of a scenario share: the machine's files laid out on the host file
// system, the package built with the project's packer, and the comparison of what the run
// left behind with what the scenario expects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/scenario/scenario.h"

namespace scenario {

// Where a drive of the scenario's machine lies on the host, and how the platform stores a
// file name there: the host emulation keeps the program's code page 932 bytes, Wine
// writes UTF-8.
struct HostLayout {
  std::map<char, std::string> driveFolders;  // upper-case letter -> host folder
  bool utf8Names = false;
  std::string tempFolder;  // the Windows path that %TEMP% stands for
  // The system code page by which an ANSI program reads the path's code page 932 bytes.
  // Code page 932 names are split into names by it (under 1252 the trail byte 0x5C of 表
  // separates two names), and the names a folder is expected to hold are stored so too;
  // UTF-8 names are the characters it reads in those bytes (InSystemCodePage), the same as
  // the path's own under 932.
  unsigned systemCodePage = 932;
};

// The host path of a Windows path (UTF-8) of the scenario; empty for a drive the layout
// does not know.
std::string HostPathOf(const HostLayout& layout, const std::string& windowsPath);

// Mounts a tmpfs of `sizeBytes` on the host folder; false (errno set) where the host
// refuses, as it does to a process that may not mount.
bool MountSmallVolume(const std::string& hostFolder, uint64_t sizeBytes);

// The files of `files` below the Windows folder `folder` (letter case ignored), for the
// free space a volume mounted there shows.
std::vector<const FileSpec*> FilesBelow(const std::vector<FileSpec>& files, const std::string& folder);

// Creates the file or folder (and the folders above it) with its content, time and
// read-only state; throws std::runtime_error when the host refuses.
void MakeFile(const std::string& hostPath, const FileSpec& file);

// The package image of the scenario: its entries (names in code page 932), or the raw
// bytes it gives; a package entry without a time gets 2020-01-01 00:00:00.
std::string PackageImage(const Scenario& scenario);

// The digest record that qpk embeds beside the package `image` (a resource of its own).
std::string PackageDigestOf(const std::string& image);

// `image` with the scenario's damage done to it (unchanged when it has none); throws when
// the damage does not fit the package (no such entry, not stored as the scenario says,
// beyond its data).
std::string DamagedPackage(const Scenario& scenario, const std::string& image);

// The differences between the files afterwards and `after`, one line each; a file
// written "during the run" must have a last-write time between `runStart` and `runEnd`
// (FILETIME values).
std::vector<std::string> CheckAfter(const HostLayout& layout, const std::vector<FileSpec>& after,
                                    uint64_t runStart, uint64_t runEnd);

// The host clock as a FILETIME value.
uint64_t Now();

// A readable difference of two transcripts; empty when they are equal.
std::string TranscriptDifference(const std::vector<std::string>& expected,
                                 const std::vector<std::string>& actual);

// The free bytes a fresh file system of `sizeBytes` shows once `files` are on it, counted
// as tmpfs counts them: each file takes whole pages, folders take none.
uint64_t SmallDriveFree(uint64_t sizeBytes, const std::vector<const FileSpec*>& files);

}  // namespace scenario
