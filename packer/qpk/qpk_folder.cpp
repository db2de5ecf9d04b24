#include "packer/qpk/qpk_folder.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "packer/qpk/qpk_files.h"
#include "packer/system/tool_platform.h"

namespace fs = std::filesystem;

namespace qpk {

bool CollectFolder(const std::string& folderArgument, NameMode names, const std::string& output,
                   std::vector<FolderFile>* files, Reporter& report,
                   std::optional<FolderFile>* outputFile) {
  const fs::path folder = tool::PathFromUtf8(folderArgument);
  std::error_code ec;
  auto folderStatus = fs::status(folder, ec);
  if (ec || !fs::exists(folderStatus)) {
    report.Error(folderArgument, "no such folder");
    return false;
  }
  if (!fs::is_directory(folderStatus)) {
    report.Error(folderArgument, "not a folder");
    return false;
  }
  const int errorsBefore = report.errors();
  const fs::path outputPath = tool::PathFromUtf8(output);
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code statusError;
    // The entry itself, not what a link names: a package holds the folder's own files.
    auto status = it->symlink_status(statusError);
    if (statusError) {
      report.Error(Label(path), "cannot read: " + statusError.message());
      continue;
    }
    if (fs::is_directory(status)) {
      report.Warning(Label(path), "skipped: a folder (only the files directly in " +
                                      folderArgument + " are packed)");
      continue;
    }
    if (const char* kind = SpecialKind(status)) {
      report.Error(Label(path), std::string("refused: it is ") + kind +
                                    "; only regular files are packed (put a copy of the file "
                                    "itself in the folder)");
      continue;
    }
    std::error_code sameError;
    if (!output.empty() && fs::equivalent(path, outputPath, sameError)) {
      FolderFile skipped;
      skipped.path = path;
      if (outputFile == nullptr) {
        ReportSkippedOutput(skipped, report);
        continue;
      }
      std::string ignored;
      if (!EntryNameOf(path.filename(), names, &skipped.entryName, &ignored)) skipped.entryName.clear();
      *outputFile = std::move(skipped);
      continue;
    }
    FolderFile file;
    file.path = path;
    std::string problem;
    if (!EntryNameOf(path.filename(), names, &file.entryName, &problem)) {
      report.Error(Label(path), problem);
      continue;
    }
    if (const char* unsafe = UnsafeNameProblem(file.entryName)) {
      report.Error(Label(path), unsafe);
      continue;
    }
    files->push_back(std::move(file));
  }
  if (ec) {
    report.Error(folderArgument, "cannot list the folder: " + ec.message());
    return false;
  }
  std::sort(files->begin(), files->end(),
            [](const FolderFile& a, const FolderFile& b) { return a.entryName < b.entryName; });
  // Each folded name once, with the first file (in entry name order) that has it.
  std::unordered_map<std::string, size_t> firstWithName;
  firstWithName.reserve(files->size());
  for (size_t i = 0; i < files->size(); ++i) {
    const FolderFile& file = (*files)[i];
    const auto [first, isNew] = firstWithName.emplace(FoldCase(file.entryName), i);
    if (!isNew) {
      report.Error(Label(file.path),
                   "the name differs from " + Label((*files)[first->second].path) +
                       " only in letter case; the updater would only ever find one of them");
    }
  }
  return report.errors() == errorsBefore;
}

void ReportSkippedOutput(const FolderFile& output, Reporter& report) {
  report.Warning(Label(output.path), "skipped: it is the file being written");
}

bool ReadFolderFiles(const std::vector<FolderFile>& files, const Options& options,
                     std::vector<PackerEntry>* entries, Reporter& report) {
  for (const FolderFile& file : files) {
    PackerEntry entry;
    entry.name = file.entryName;
    entry.storage = options.store ? PackerEntry::Storage::Stored : PackerEntry::Storage::Auto;
    std::string problem;
    if (!ReadInputFile(file.path, &entry.data, &problem)) {
      report.Error(Label(file.path), problem);
      return false;
    }
    if (options.time) {
      entry.lastWriteTime = *options.time;
    } else if (!tool::ReadFileTime(file.path, &entry.lastWriteTime, &problem)) {
      report.Error(Label(file.path), problem);
      return false;
    }
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace qpk
