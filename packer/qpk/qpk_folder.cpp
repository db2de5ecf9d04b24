#include "packer/qpk/qpk_folder.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "packer/qpk/qpk_files.h"
#include "packer/qpk/qpk_script_report.h"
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

void SourceFailures::Record(const std::string& label, const std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return;
  failed_ = true;
  label_ = label;
  problem_ = problem;
}

bool SourceFailures::First(std::string* label, std::string* problem) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) return false;
  *label = label_;
  *problem = problem_;
  return true;
}

namespace {

// One folder file's handle, shared by every copy of its source. It stays open while
// reads are under way and is closed once every byte has been delivered, so a folder of
// many files does not hold them all open at once.
struct OpenSource {
  fs::path path;
  uint64_t size = 0;
  std::string label;
  std::shared_ptr<SourceFailures> failures;
  std::mutex mutex;
  std::shared_ptr<tool::File> file;  // null while closed
  uint64_t delivered = 0;            // bytes read since it was last opened

  bool Fail(const std::string& problem, std::string* out) {
    failures->Record(label, problem);
    *out = label + ": " + problem;
    return false;
  }

  std::string Changed(uint64_t now) const {
    return "changed while qpk read it: it was " + std::to_string(size) + " bytes and is now " +
           std::to_string(now);
  }

  bool Read(uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
    if (offset > size || count > size - offset) {
      return Fail("the package writer asked for bytes beyond the file's " + std::to_string(size), problem);
    }
    std::shared_ptr<tool::File> held;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!file) {
        auto opened = std::make_shared<tool::File>();
        std::string reason;
        uint64_t now = 0;
        if (!opened->OpenForReading(path, &reason)) return Fail("cannot open: " + reason, problem);
        if (!opened->Size(&now, &reason)) return Fail("cannot read: " + reason, problem);
        if (now != size) return Fail(Changed(now), problem);
        file = std::move(opened);
        delivered = 0;
      }
      held = file;
    }
    size_t got = 0;
    std::string reason;
    if (!held->ReadAt(offset, to, count, &got, &reason)) return Fail("cannot read: " + reason, problem);
    if (got != count) {
      uint64_t now = offset + got;
      held->Size(&now, &reason);
      return Fail(Changed(now), problem);
    }
    std::lock_guard<std::mutex> lock(mutex);
    delivered += count;
    // Closed when all its bytes have gone by and no other read holds it (a later read
    // opens it again), after a last look at its size: a file that grew while it was read.
    if (delivered >= size && file == held && held.use_count() == 2) {
      uint64_t now = 0;
      if (!held->Size(&now, &reason)) return Fail("cannot read: " + reason, problem);
      file.reset();
      if (now != size) return Fail(Changed(now), problem);
    }
    return true;
  }
};

}  // namespace

PackerSource FileSource(const fs::path& path, uint64_t size, const std::string& label,
                        std::shared_ptr<SourceFailures> failures) {
  auto source = std::make_shared<OpenSource>();
  source->path = path;
  source->size = size;
  source->label = label;
  source->failures = std::move(failures);
  return [source](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
    return source->Read(offset, to, count, problem);
  };
}

bool ReadFolderFiles(const std::vector<FolderFile>& files, const Options& options,
                     std::vector<PackerEntry>* entries, Reporter& report,
                     std::shared_ptr<SourceFailures> failures) {
  for (const FolderFile& file : files) {
    PackerEntry entry;
    entry.name = file.entryName;
    entry.storage = options.store ? PackerEntry::Storage::Stored : PackerEntry::Storage::Auto;
    std::string problem;
    if (IsScriptName(file.entryName)) {
      if (!ReadInputFile(file.path, &entry.data, &problem)) {
        report.Error(Label(file.path), problem);
        return false;
      }
    } else {
      std::error_code ec;
      const uint64_t size = fs::file_size(file.path, ec);
      if (ec) {
        report.Error(Label(file.path), "cannot read: " + ec.message());
        return false;
      }
      entry.source = FileSource(file.path, size, Label(file.path), failures);
      entry.sourceSize = size;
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
