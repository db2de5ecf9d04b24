// The update script check (script_check.h) as qpk reports it: each finding as an error
// or a warning under the script's name, for a folder being packed or for a package.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/lz/package_writer.h"
#include "packer/qpk/qpk_folder.h"
#include "packer/qpk/qpk_reading.h"
#include "packer/qpk/qpk_report.h"
#include "packer/check/script_check.h"
#include "packer/text/script_text.h"

namespace qpk {

// Whether an entry name is the update script's (UPDATE.INI in any letter case).
bool IsScriptName(const std::string& entryName);

// Runs the check of `script` (null: there is none; else code page 932) against
// `entryNames` and reports what it finds under `label` (the script) or `container` (when
// there is no script). True when there is no error.
bool ReportScriptCheck(const std::string& container, const std::string& label,
                       const std::vector<uint8_t>* script, const std::vector<std::string>& entryNames,
                       Reporter& report, WithheldFile* withheld = nullptr);

// The script file `file` as the package holds it (script_text.h), in `text`. False after
// reporting why it cannot be read under `label`.
bool ReadFolderScript(const std::string& label, const std::vector<uint8_t>& file, ScriptText* text,
                      Reporter& report);

// What qpk says of a script that was not code page 932 ("the update script is UTF-8; it
// is stored as code page 932"); empty for one that was.
std::string ScriptEncodingNote(const ScriptText& text);

// The update script among a folder's files, read into `entries` (in the order of
// `files`), converted to the code page 932 the package holds (ReadFolderScript), with the
// note to show in `note`. With `keepUnread` (a folder packed without its check), a
// script that cannot be read as text is packed as it is, after a warning. False after a
// message.
bool ConvertFolderScript(const std::vector<FolderFile>& files, std::vector<PackerEntry>* entries,
                         bool keepUnread, std::string* note, Reporter& report);

// The check of a folder's script, its files read into `entries` (in the order of
// `files`) and the script converted; `output`, when not null, is the file being written
// in the folder, which is not packed: a line naming it is an error of its own, and
// otherwise it is skipped with a warning.
bool CheckFolderEntries(const std::string& folderArgument, const std::vector<FolderFile>& files,
                        const std::vector<PackerEntry>& entries, Reporter& report,
                        const FolderFile* output = nullptr);

// Whether the package holds no entries; then it carries no update, and `text` says so
// ("carries no update: ..."), for a program or a package file.
bool CarriesNoUpdate(const OpenedPackage& package, std::string* text);

// The check of an opened package's script against its entry names. False after a fault,
// the script's entry being damaged among them.
bool CheckPackageScript(const std::string& path, const OpenedPackage& package, Reporter& report);

}  // namespace qpk
