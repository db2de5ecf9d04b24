// What build and embed write into the program beside its package: the icon of --icon,
// and the version information, its texts taken from the package's update script
// ([SETUP]: CompanyName, GameTitle, UpdaterVersion, UpdaterTitle) unless an option
// gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packer/pe/icon_file.h"
#include "packer/pe/pe_resources.h"
#include "packer/qpk/qpk_options.h"
#include "packer/qpk/qpk_report.h"
#include "packer/pe/version_resource.h"

namespace qpk {

// The images of the icon file --icon names (none when it names none). False after a
// message naming the file and what is wrong with it.
bool ReadIconOption(const Options& options, std::vector<IconImage>* images, Reporter& report);

// The update script of a sound package image, the first entry of its name as the
// updater takes it; nothing when there is none or it cannot be read.
std::optional<std::vector<uint8_t>> PackageScript(const std::vector<uint8_t>& package);

// The version information of the program `options.output` whose package carries the
// update script `script` (null when it carries none that can be read):
//   CompanyName      --company, else the script's CompanyName
//   FileDescription  --description, else the updater's window title: UpdaterTitle, or
//                    "<GameTitle> アップデータ <UpdaterVersion>"
//   FileVersion      --file-version, else UpdaterVersion
//   InternalName     the output's file name without its extension
//   LegalCopyright   --copyright (else none)
//   OriginalFilename the output's file name
//   ProductName      --product, else GameTitle
//   ProductVersion   UpdaterVersion, else --file-version
// The script's texts (code page 932) are converted as the updater converts what it
// shows. The fixed numbers: the file version those of --file-version, else the numbers
// UpdaterVersion begins with (LeadingVersionNumbers), else 0.0.0.0; the product version
// those of UpdaterVersion, else the file version's. False after a message.
bool MakeVersionInfo(const Options& options, const std::vector<uint8_t>* script, VersionInfo* info,
                     Reporter& report);

// The resources build and embed write beside the package: the icon group and images of
// `icon` (none when empty: the stub's own icon stays) and RT_VERSION 1, all in the
// updater's language. False after a message.
bool ProgramResources(const Options& options, const std::vector<IconImage>& icon,
                      const std::vector<uint8_t>* script, std::vector<PeResource>* resources,
                      Reporter& report);

}  // namespace qpk
