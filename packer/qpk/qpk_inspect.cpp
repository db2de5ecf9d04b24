// The commands that read packages and scripts: check, list, extract, verify. Each reads
// the package through qpk_reading.h and checks each entry on its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "packer/text/entry_names.h"
#include "packer/qpk/qpk_command.h"
#include "packer/qpk/qpk_files.h"
#include "packer/qpk/qpk_folder.h"
#include "packer/qpk/qpk_reading.h"
#include "packer/qpk/qpk_script_report.h"
#include "packer/qpk/qpk_times.h"
#include "packer/system/tool_platform.h"

namespace fs = std::filesystem;

namespace qpk {

// ---------------------------------------------------------------------------------------
// check

int Check(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& target = options.operands[0];
  std::error_code ec;
  if (fs::is_directory(tool::PathFromUtf8(target), ec)) {
    std::vector<FolderFile> files;
    if (!CollectFolder(target, options.names, "", &files, report)) return 1;
    std::vector<std::string> names;
    const FolderFile* scriptFile = nullptr;
    for (const FolderFile& file : files) {
      names.push_back(file.entryName);
      if (scriptFile == nullptr && IsScriptName(file.entryName)) scriptFile = &file;
    }
    std::vector<uint8_t> file;
    std::string problem;
    ScriptText script;
    if (scriptFile != nullptr) {
      const std::string label = Label(scriptFile->path);
      if (!ReadInputFile(scriptFile->path, &file, &problem)) {
        report.Error(label, problem);
        return 1;
      }
      if (!ReadFolderScript(label, file, &script, report)) return 1;
      if (const std::string note = ScriptEncodingNote(script); !note.empty()) {
        out << label << ": " << note << "\n";
      }
    }
    if (!ReportScriptCheck(target, scriptFile ? Label(scriptFile->path) : "",
                           scriptFile ? &script.cp932 : nullptr, names, report)) {
      return 1;
    }
  } else {
    const std::optional<OpenedPackage> package = OpenPackageFile(target, report);
    if (!package) return 1;
    if (!CheckPackageScript(target, *package, report) || package->damaged) return 1;
  }
  out << target << ": the update script is fine";
  if (report.warnings() != 0) out << ", " << Plural(size_t(report.warnings()), "warning", "warnings");
  out << "\n";
  return 0;
}

// A program's UPDATE resources besides its package and digest in language 1041: the
// updater refuses such a program, and on a system of another language Windows could have
// picked one over the package that list and verify show.
void ReportOtherPackageResources(const std::string& path, const OpenedPackage& package, Reporter& report) {
  for (const std::string& other : package.otherPackageResources) {
    report.Error(path, "it also carries the resource " + other +
                           ", which the updater refuses to run beside its package (qpk build and "
                           "embed drop it)");
  }
}

// ---------------------------------------------------------------------------------------
// list

int List(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& path = options.operands[0];
  const std::optional<OpenedPackage> opened = OpenPackageFile(path, report);
  if (!opened) return 1;
  const OpenedPackage& package = *opened;
  ReportOtherPackageResources(path, package, report);
  if (std::string empty; CarriesNoUpdate(package, &empty)) {
    out << path << ": " << empty << "\n";
    return report.errors() == 0 ? 0 : 1;
  }
  char line[200];
  std::snprintf(line, sizeof line, "%-14s  %-10s  %10s  %10s  %s\n", "name", "storage", "size",
                "stored", "time (UTC)");
  out << line;
  for (const PackageEntry& entry : package.directory) {
    const std::string bytes = EntryName(entry);
    std::string name, converted;
    size_t width;
    if (options.names == NameMode::Cp932 && tool::Utf8FromCp932(bytes, &converted)) {
      name = Printable(converted);
      width = bytes.size();  // a code page 932 byte is one column of a terminal
    } else {
      name = options.names == NameMode::Cp932 ? DisplayText(bytes) : Printable(bytes);
      width = name.size();
    }
    name += std::string(width < 14 ? 14 - width : 0, ' ');
    std::snprintf(line, sizeof line, "%s  %-10s  %10u  %10u  %s\n", name.c_str(),
                  IsEntryCompressed(entry) ? "compressed" : "stored", entry.EntrySize,
                  entry.StoredSize, FormatFileTime(PackageTime(entry.LastWriteTime)).c_str());
    out << line;
  }
  return report.errors() == 0 ? 0 : 1;  // a package that does not match its digest
}

// ---------------------------------------------------------------------------------------
// extract

int Extract(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& packagePath = options.operands[0];
  const std::string& folderPath = options.operands[1];
  const std::optional<OpenedPackage> opened = OpenPackageFile(packagePath, report);
  if (!opened) return 1;
  const OpenedPackage& package = *opened;
  if (package.untrusted) {
    report.Error(packagePath, "nothing extracted: no entry can be trusted (above)");
    return 1;
  }
  if (std::string empty; CarriesNoUpdate(package, &empty)) {
    out << packagePath << ": " << empty << "; nothing extracted\n";
    return report.errors() == 0 ? 0 : 1;
  }

  const fs::path folder = tool::PathFromUtf8(folderPath);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    report.Error(folderPath, ec ? "cannot create the folder: " + ec.message() : "not a folder");
    return 1;
  }

  const uint32_t count = package.header.EntryCount;
  std::unordered_map<std::string, uint32_t> firstWithName;  // folded name -> first entry
  uint32_t written = 0;
  EntryReader reader(package);
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const std::string where = packagePath + ": " + EntryLabel(i, name);
    const auto [first, isNew] = firstWithName.emplace(FoldCase(name), i);

    if (const char* problem = UnsafeNameProblem(name)) {
      report.Error(where, std::string("refused: ") + problem);
      continue;
    }
    if (!isNew) {
      report.Warning(where, "skipped: the same name as entry " + std::to_string(first->second) +
                                " apart from letter case; the updater takes that one");
      continue;
    }
    if (i < package.damagedEntries.size() && package.damagedEntries[i]) continue;  // reported
    fs::path fileName;
    std::string problem;
    if (!FileNameOf(name, options.names, &fileName, &problem)) {
      report.Error(where, problem);
      continue;
    }
    const EntryData data = reader.Read(i);
    if (!data.sound()) {
      report.Error(where, data.problem);
      continue;
    }
    const fs::path target = folder / fileName;
    const uint64_t time = PackageTime(entry.LastWriteTime);
    OutputWrite file = WriteOutputFile(target, data.bytes, entry.EntrySize, &time);
    if (file.status == OutputWrite::Status::TimeRefused) {
      // A time this system cannot give a file: the content still comes out.
      file = WriteOutputFile(target, data.bytes, entry.EntrySize, nullptr);
      if (file.written()) {
        report.Warning(where, "its time " + FormatFileTime(time) +
                                  " cannot be given to a file here; the file keeps the time of "
                                  "extraction");
      }
    }
    if (!file.written()) {
      report.Error(Label(target), file.problem);
      continue;
    }
    ++written;
  }
  out << "extracted " << written << " of " << Plural(count, "entry", "entries") << " into "
      << folderPath << "\n";
  return report.errors() == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// verify

int Verify(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& path = options.operands[0];
  const std::optional<OpenedPackage> opened = OpenPackageFile(path, report);
  if (!opened) return 1;
  const OpenedPackage& package = *opened;
  ReportOtherPackageResources(path, package, report);

  const PackageHeader& header = package.header;
  const uint32_t count = header.EntryCount;
  std::unordered_map<std::string, uint32_t> firstWithName;  // folded name -> first entry
  EntryReader reader(package);
  uint32_t compressed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const uint64_t offset = package.offsets[i];
    const std::string where =
        path + ": " + EntryLabel(i, name) + " (data at offset " + std::to_string(offset) + ")";
    const auto [first, isNew] = firstWithName.emplace(FoldCase(name), i);
    if (IsEntryCompressed(entry)) ++compressed;

    const EntryData data = reader.Read(i);
    if (!data.sound()) {
      report.Error(where, data.problem);
      continue;
    }
    const uint32_t streamEnd = data.streamEnd;

    if (!isNew) {
      report.Warning(where, "the same name as entry " + std::to_string(first->second) +
                                " apart from letter case; the updater only ever finds that one");
    }
    if (const char* unsafe = UnsafeNameProblem(name)) {
      report.Warning(where, std::string("qpk extract refuses this name: ") + unsafe);
    }
    if (streamEnd < entry.StoredSize) {
      report.Warning(where, std::to_string(entry.StoredSize - streamEnd) +
                                " bytes of its stored data lie after the end of its stream");
    }
    // Filler: up to the next multiple of 16, but never into the directory when the
    // directory follows the block without padding.
    uint64_t fillerBegin = offset + entry.StoredSize;
    uint64_t fillerEnd = std::min<uint64_t>(offset + PackageBlockSpan(entry.StoredSize),
                                            package.image.size());
    if (offset < header.DirectoryOffset) {
      fillerEnd = std::min<uint64_t>(fillerEnd, header.DirectoryOffset);
    }
    for (uint64_t at = fillerBegin; at < fillerEnd; ++at) {
      if (package.image[at] != 0) {
        report.Warning(where, "nonzero filler byte at offset " + std::to_string(at));
        break;
      }
    }
  }

  if (report.errors() != 0) {
    report.Error(path, Plural(size_t(report.errors()), "problem", "problems") + " found");
    return 1;
  }
  if (std::string empty; CarriesNoUpdate(package, &empty)) {
    out << path << ": ok, but it " << empty;
  } else {
    out << path << ": ok: " << Plural(count, "entry", "entries") << " ("
        << compressed << " compressed, " << count - compressed << " stored), directory "
        << (IsDirectoryCompressed(header) ? "compressed" : "stored");
    if (package.fromProgram) out << (package.digest ? ", digest ok" : ", no digest");
  }
  if (report.warnings() != 0) {
    out << ", " << Plural(size_t(report.warnings()), "warning", "warnings");
  }
  out << "\n";
  return 0;
}

}  // namespace qpk
