// The folder qpk packs: the files directly in it, in the byte order of their entry names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/text/entry_names.h"
#include "packer/lz/package_writer.h"
#include "packer/qpk/qpk_options.h"
#include "packer/qpk/qpk_report.h"

namespace qpk {

struct FolderFile {
  std::string entryName;  // code page 932, or the name's bytes
  std::filesystem::path path;
};

// The files directly in the folder `folderArgument`, in the byte order of their entry
// names, without `output` (the file being written, when it lies there): that one is put
// in `outputFile` when given (its entry name empty when it has none), else skipped with a
// warning. Subfolders are skipped with a warning; links and special files are refused, as
// are names a package cannot carry and names that differ only in letter case. False,
// after reporting every such file, when there are any.
bool CollectFolder(const std::string& folderArgument, NameMode names, const std::string& output,
                   std::vector<FolderFile>* files, Reporter& report,
                   std::optional<FolderFile>* outputFile = nullptr);

// That the folder's own output (CollectFolder's `outputFile`) is not packed, as a warning.
void ReportSkippedOutput(const FolderFile& output, Reporter& report);

// Reads the folder's files into entries, with their times or the time of --time, stored
// when --store is given. False after a message.
bool ReadFolderFiles(const std::vector<FolderFile>& files, const Options& options,
                     std::vector<PackerEntry>* entries, Reporter& report);

}  // namespace qpk
