// The update script check (script_check.h) as qpk reports it: each finding as an error
// or a warning under the script's name, for a folder being packed or for a package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/package_writer.h"
#include "packer/qpk_folder.h"
#include "packer/qpk_reading.h"
#include "packer/qpk_report.h"

namespace qpk {

// Whether an entry name is the update script's (UPDATE.INI in any letter case).
bool IsScriptName(const std::string& entryName);

// Runs the check of `script` (null: there is none) against `entryNames` and reports what
// it finds under `label` (the script) or `container` (when there is no script). True
// when there is no error.
bool ReportScriptCheck(const std::string& container, const std::string& label,
                       const std::vector<uint8_t>* script, const std::vector<std::string>& entryNames,
                       Reporter& report);

// The check of a folder's script, its files read into `entries` (in the order of `files`).
bool CheckFolderEntries(const std::string& folderArgument, const std::vector<FolderFile>& files,
                        const std::vector<PackerEntry>& entries, Reporter& report);

// The check of an opened package's script against its entry names. False after a fault,
// the script's entry being damaged among them.
bool CheckPackageScript(const std::string& path, const OpenedPackage& package, Reporter& report);

}  // namespace qpk
