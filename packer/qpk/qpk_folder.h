// The folder qpk packs: the files directly in it, in the byte order of their entry names.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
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

// What went wrong while the package writer read a folder's file: the first failure,
// kept for the command to report by the file's name.
class SourceFailures {
 public:
  void Record(const std::string& label, const std::string& problem);
  // False when nothing failed; else the first failure's file and problem.
  bool First(std::string* label, std::string* problem) const;

 private:
  mutable std::mutex mutex_;
  std::string label_, problem_;
  bool failed_ = false;
};

// The bytes of the file at `path`, read as the writer asks for them: opened at the first
// read (and again after it was read through once and closed), read at 64-bit offsets. A
// file that is no longer `size` bytes, or ends early, was changed while qpk read it: that
// fails the read, recorded in `failures` under `label`.
PackerSource FileSource(const std::filesystem::path& path, uint64_t size, const std::string& label,
                        std::shared_ptr<SourceFailures> failures);

// The folder's files as entries, with their times or the time of --time, stored when
// --store is given. The update script (the files of its name) is read whole into `data`,
// for its conversion and check; every other file is a source read as it is packed
// (FileSource), recording what fails in `failures`. False after a message.
bool ReadFolderFiles(const std::vector<FolderFile>& files, const Options& options,
                     std::vector<PackerEntry>* entries, Reporter& report,
                     std::shared_ptr<SourceFailures> failures);

}  // namespace qpk
