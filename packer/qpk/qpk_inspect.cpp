// The commands that read packages and scripts: check, list, extract, verify. Each reads
// the package through qpk_reading.h and checks each entry on its own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>
#include <unordered_map>

#include "packer/text/entry_names.h"
#include "packer/qpk/qpk_bases.h"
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

// An entry name (code page 932) as list shows it, and the columns it takes.
std::string ShownName(const std::string& bytes, NameMode names, size_t* width) {
  std::string converted;
  if (names == NameMode::Cp932 && tool::Utf8FromCp932(bytes, &converted)) {
    *width = bytes.size();  // a code page 932 byte is one column of a terminal
    return Printable(converted);
  }
  std::string name = names == NameMode::Cp932 ? DisplayText(bytes) : Printable(bytes);
  *width = name.size();
  return name;
}

// The lines under a delta entry: the file it stands for, and each patch's base.
void ListDeltaEntry(const EntryData& data, NameMode names, std::ostream& out) {
  if (!data.sound()) {
    out << "  damaged: " << data.problem << "\n";
    return;
  }
  const DeltaView& view = data.deltaView;
  size_t width = 0;
  out << "  for " << ShownName(view.TargetName, names, &width) << ": " << view.ResultSize << " bytes, "
      << PatchCount(view.PatchCount) << "\n";
  for (uint32_t k = 0; k < view.PatchCount; ++k) {
    const DeltaPatchView patch = DeltaPatchAt(view, k);
    out << "    from " << DisplayText(patch.BaseLabel) << ": " << patch.SourceSize << " bytes, a patch of "
        << uint64_t(patch.StreamLength) + patch.StoredLength << " bytes";
    if (patch.StoredLength != 0) out << " (" << patch.StoredLength << " of them stored)";
    out << "\n";
  }
}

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
  EntryReader reader(package);
  for (uint32_t i = 0; i < package.directory.size(); ++i) {
    const PackageEntry& entry = package.directory[i];
    size_t width = 0;
    std::string name = ShownName(EntryName(entry), options.names, &width);
    name += std::string(width < 14 ? 14 - width : 0, ' ');
    const char* storage = IsDeltaEntry(entry) ? "delta" : IsEntryCompressed(entry) ? "compressed" : "stored";
    std::snprintf(line, sizeof line, "%s  %-10s  %10u  %10u  %s\n", name.c_str(), storage, entry.EntrySize,
                  entry.StoredSize, FormatFileTime(PackageTime(entry.LastWriteTime)).c_str());
    out << line;
    if (IsDeltaEntry(entry)) ListDeltaEntry(reader.Read(i), options.names, out);
  }
  return report.errors() == 0 ? 0 : 1;  // a package that does not match its digest
}

// ---------------------------------------------------------------------------------------
// extract

// Writes `target` with `time` (or the time of extraction, when the system cannot give it
// that one) through `write`, which gives the file its content: false after reporting why
// under `where`.
bool WriteExtracted(const std::string& where, const fs::path& target, uint64_t time,
                    const std::function<OutputWrite(const uint64_t* time)>& write, Reporter& report) {
  OutputWrite file = write(&time);
  if (file.status == OutputWrite::Status::TimeRefused) {
    // A time this system cannot give a file: the content still comes out.
    file = write(nullptr);
    if (file.written()) {
      report.Warning(where, "its time " + FormatFileTime(time) +
                                " cannot be given to a file here; the file keeps the time of "
                                "extraction");
    }
  }
  if (!file.written()) {
    report.Error(Label(target), file.problem);
    return false;
  }
  return true;
}

// The new file that the delta entry `view` stands for, rebuilt into `target` from the
// first file of the bases, at the targets of the lines that write it, that a patch starts
// from (or that already is the new file). False after a message under `where`.
bool RebuildFromBase(const std::string& where, const DeltaView& view, const std::vector<ScriptUpdateLine>& lines,
                     const Options& options, const fs::path& target, uint64_t time, Reporter& report) {
  const std::string file = DisplayText(view.TargetName);
  if (options.bases.empty()) {
    report.Error(where, "not extracted: the package carries " + file + " only as patches; give the earlier "
                        "release it is patched from with --base");
    return false;
  }
  std::string looked;
  for (const std::string& base : options.bases) {
    for (const ScriptUpdateLine* line : PatchedLinesOf(lines, view.TargetName)) {
      fs::path sourcePath;
      std::string problem;
      if (!BaseFilePath(base, line->target, options.names, &sourcePath, &problem)) {
        report.Error(base, problem);
        return false;
      }
      looked += (looked.empty() ? "" : ", ") + Label(sourcePath);
      if (LookAtBaseFile(sourcePath).kind != BaseFileState::Kind::File) continue;
      uint64_t size = 0, digest = 0;
      if (!DigestOfFile(sourcePath, &size, &digest, &problem)) {
        report.Error(Label(sourcePath), problem);
        return false;
      }
      const bool already = size == view.ResultSize && digest == view.ResultDigest;
      const std::optional<uint32_t> k = PatchFrom(view, size, digest);
      if (!already && !k) continue;
      // A file that already is the new one is copied as it is (and held to the digest).
      const auto write = [&](const uint64_t* fileTime) {
        OutputFile out;
        OutputWrite result;
        if (!out.Open(target, &result.problem)) return result;
        std::string sinkProblem, sourceProblem;
        uint64_t copied = 0;
        const auto sink = [&](const uint8_t* bytes, uint32_t count) {
          copied = DeltaDigest(copied, bytes, count);
          return out.Write(bytes, count, &sinkProblem);
        };
        PatchStatus status = PatchStatus::Ok;
        std::string patchName;
        if (already) {
          if (!CopyFileTo(sourcePath, sink, &sourceProblem)) {
            status = sinkProblem.empty() ? PatchStatus::SourceFailed : PatchStatus::SinkRefused;
          } else if (copied != view.ResultDigest) {
            status = PatchStatus::DigestMismatch;
          }
        } else {
          const DeltaPatchView patch = DeltaPatchAt(view, *k);
          patchName = " the patch from " + DisplayText(patch.BaseLabel) + " applied to";
          status = ApplyPatchToFile(view, patch, sourcePath, sink, &sourceProblem).status;
        }
        if (status == PatchStatus::Ok) return out.Commit(fileTime);
        if (status == PatchStatus::SinkRefused) {
          result.problem = sinkProblem;
        } else if (status == PatchStatus::SourceFailed) {
          result.problem = "not written: " + Label(sourcePath) + ": " + sourceProblem;
        } else {
          result.problem = "not written:" + patchName + " " + Label(sourcePath) + ": " + DescribePatchStatus(status);
        }
        return result;
      };
      return WriteExtracted(where, target, time, write, report);
    }
  }
  report.Error(where, "not extracted: the package carries " + file + " only as patches, and no patch starts from " +
                          (looked.empty() ? "a file of the bases (no line of the script writes it)" : looked));
  return false;
}

int Extract(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& packagePath = options.operands[0];
  const std::string& folderPath = options.operands[1];
  if (!CheckBaseFolders(options.bases, report)) return 1;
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
  // The script's lines tell where each base holds the file a patch starts from.
  const bool deltas = HasDeltaEntries(package);
  std::vector<ScriptUpdateLine> lines;
  bool hasScript = false;
  if (deltas && !options.bases.empty() && !PackageUpdateLines(packagePath, package, &lines, &hasScript, report)) {
    return 1;
  }

  const uint32_t count = package.header.EntryCount;
  // Folded name -> first entry; delta entries are looked up by the file they stand for.
  std::unordered_map<std::string, uint32_t> firstWithName, firstDelta;
  uint32_t written = 0, files = 0, rebuilt = 0;
  EntryReader reader(package);
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const std::string where = packagePath + ": " + EntryLabel(i, name);
    const uint64_t time = PackageTime(entry.LastWriteTime);
    if (IsDeltaEntry(entry)) {
      if (i < package.damagedEntries.size() && package.damagedEntries[i]) continue;  // reported
      const EntryData data = reader.Read(i);
      if (!data.sound()) {
        report.Error(where, data.problem);
        continue;
      }
      const DeltaView view = data.deltaView;
      const std::string target = view.TargetName;
      // A file with a whole entry comes from it; the updater reads only the first delta
      // entry of a file.
      if (FindWholeEntry(package, target) || !firstDelta.emplace(FoldCase(target), i).second) continue;
      ++files;
      if (const char* problem = UnsafeNameProblem(target)) {
        report.Error(where, "refused: the file it stands for, " + DisplayText(target) + ": " + problem);
        continue;
      }
      fs::path fileName;
      std::string problem;
      if (!FileNameOf(target, options.names, &fileName, &problem)) {
        report.Error(where, problem);
        continue;
      }
      if (RebuildFromBase(where, view, lines, options, folder / fileName, time, report)) {
        ++written;
        ++rebuilt;
      }
      continue;
    }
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
    ++files;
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
    const auto write = [&](const uint64_t* fileTime) {
      return WriteOutputFile(target, data.bytes, entry.EntrySize, fileTime);
    };
    if (WriteExtracted(where, target, time, write, report)) ++written;
  }
  if (deltas) {
    out << "extracted " << written << " of " << Plural(files, "file", "files") << " into " << folderPath;
    if (rebuilt != 0) out << " (" << rebuilt << " rebuilt from the bases)";
    out << "\n";
  } else {
    out << "extracted " << written << " of " << Plural(count, "entry", "entries") << " into " << folderPath << "\n";
  }
  return report.errors() == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// verify

// The patches of a sound delta entry, each decoded without its source: a fault of the
// patch itself is an error under `where`.
void VerifyPatches(const std::string& where, const DeltaView& view, Reporter& report) {
  for (uint32_t k = 0; k < view.PatchCount; ++k) {
    const DeltaPatchView patch = DeltaPatchAt(view, k);
    const PatchReport checked = CheckPatchWithoutSource(view, patch);
    if (checked.status == PatchStatus::Ok || checked.status == PatchStatus::DigestMismatch) continue;
    std::string what = DescribePatchStatus(checked.status);
    if (checked.status == PatchStatus::StreamDamaged) {
      what += ": " + std::string(DescribeLzStatus(checked.lz.status)) + " (at stream byte " +
              std::to_string(checked.lz.bytesRead) + " of " + std::to_string(patch.StreamLength) + ")";
    }
    report.Error(where, "patch " + std::to_string(k) + " (from " + DisplayText(patch.BaseLabel) + "): " + what);
  }
}

// Every file the package carries as patches, rebuilt from each base in `options.bases` at
// the targets of the script's lines that write it, held against its digest; `rebuilt`
// counts those that were. The faults are reported: a patch that does not rebuild the file,
// and a base that the package cannot update (no file there, or none a patch starts from,
// for a file the package carries only as patches).
void VerifyFromBases(const std::string& path, const OpenedPackage& package, const Options& options,
                     size_t* rebuilt, Reporter& report) {
  std::vector<ScriptUpdateLine> lines;
  bool hasScript = false;
  if (!PackageUpdateLines(path, package, &lines, &hasScript, report)) return;
  if (!hasScript) {
    report.Error(path, "no update script: the bases' files are found by its target paths");
    return;
  }
  EntryReader reader(package);
  std::unordered_map<std::string, uint32_t> firstDelta;  // folded TargetName -> entry
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    if (!IsDeltaEntry(package.directory[i])) continue;
    const EntryData data = reader.Read(i);
    if (!data.sound()) continue;  // reported
    const DeltaView view = data.deltaView;
    const std::string target = view.TargetName;
    if (!firstDelta.emplace(FoldCase(target), i).second) continue;  // the updater never reads it
    const bool whole = FindWholeEntry(package, target).has_value();
    const std::string file = DisplayText(target);
    for (const std::string& base : options.bases) {
      std::set<fs::path> seen;  // two lines of one target are one file
      for (const ScriptUpdateLine* line : PatchedLinesOf(lines, target)) {
        fs::path sourcePath;
        std::string problem;
        if (!BaseFilePath(base, line->target, options.names, &sourcePath, &problem)) {
          report.Error(base, problem);
          continue;
        }
        if (!seen.insert(sourcePath).second) continue;
        const std::string where = Label(sourcePath);
        const BaseFileState state = LookAtBaseFile(sourcePath);
        if (state.kind == BaseFileState::Kind::Other) {
          report.Error(where, "not a file, so no release's " + file);
          continue;
        }
        if (state.kind == BaseFileState::Kind::Missing) {
          if (!whole) {
            report.Error(where, "missing: the package carries " + file + " only as patches, so an installation "
                                "of this release cannot be updated");
          }
          continue;
        }
        uint64_t size = 0, digest = 0;
        if (!DigestOfFile(sourcePath, &size, &digest, &problem)) {
          report.Error(where, problem);
          continue;
        }
        if (size == view.ResultSize && digest == view.ResultDigest) continue;  // already the new file
        const std::optional<uint32_t> k = PatchFrom(view, size, digest);
        if (!k) {
          if (whole) {
            report.Warning(where, "no patch of " + file + " starts from this file; the updater writes the whole file");
          } else {
            report.Error(where, "no patch of " + file + " starts from this file, and the package carries " + file +
                                    " only as patches");
          }
          continue;
        }
        const DeltaPatchView patch = DeltaPatchAt(view, *k);
        const PatchReport applied =
            ApplyPatchToFile(view, patch, sourcePath, [](const uint8_t*, uint32_t) { return true; }, &problem);
        if (applied.status == PatchStatus::SourceFailed) {
          report.Error(where, problem);
        } else if (applied.status != PatchStatus::Ok) {
          report.Error(where, "the patch from " + DisplayText(patch.BaseLabel) + " does not rebuild " + file + ": " +
                                  DescribePatchStatus(applied.status));
        } else {
          ++*rebuilt;
        }
      }
    }
  }
}

int Verify(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& path = options.operands[0];
  if (!CheckBaseFolders(options.bases, report)) return 1;
  const std::optional<OpenedPackage> opened = OpenPackageFile(path, report);
  if (!opened) return 1;
  const OpenedPackage& package = *opened;
  ReportOtherPackageResources(path, package, report);

  const PackageHeader& header = package.header;
  const uint32_t count = header.EntryCount;
  // Folded name -> first entry; delta entries are looked up by the file they stand for.
  std::unordered_map<std::string, uint32_t> firstWithName, firstDelta;
  EntryReader reader(package);
  uint32_t compressed = 0, deltas = 0, patches = 0;
  // The delta entries that stand for a file with no whole entry and carry no patch.
  std::vector<std::pair<std::string, std::string>> nothingToMake;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const uint64_t offset = package.offsets[i];
    const std::string where =
        path + ": " + EntryLabel(i, name) + " (data at offset " + std::to_string(offset) + ")";
    const bool delta = IsDeltaEntry(entry);
    const auto [first, isNew] =
        delta ? std::make_pair(firstWithName.end(), true) : firstWithName.emplace(FoldCase(name), i);
    if (delta) {
      ++deltas;
    } else if (IsEntryCompressed(entry)) {
      ++compressed;
    }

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
    if (delta) {
      const DeltaView& view = data.deltaView;
      patches += view.PatchCount;
      VerifyPatches(where, view, report);
      const auto [firstFor, firstOfTarget] = firstDelta.emplace(FoldCase(view.TargetName), i);
      if (!firstOfTarget) {
        report.Warning(where, "a second delta entry for " + DisplayText(view.TargetName) + " (the first is entry " +
                                  std::to_string(firstFor->second) + "); the updater only ever reads that one");
      } else if (view.PatchCount == 0) {
        nothingToMake.emplace_back(where, view.TargetName);
      }
    } else if (const char* unsafe = UnsafeNameProblem(name)) {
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
  for (const auto& [where, target] : nothingToMake) {
    if (!FindWholeEntry(package, target)) {
      report.Error(where, "it carries no patch, and the package has no whole entry for " + DisplayText(target) +
                              ": the updater has nothing to make the file from");
    }
  }
  size_t rebuilt = 0;
  if (!options.bases.empty()) VerifyFromBases(path, package, options, &rebuilt, report);

  if (report.errors() != 0) {
    report.Error(path, Plural(size_t(report.errors()), "problem", "problems") + " found");
    return 1;
  }
  if (std::string empty; CarriesNoUpdate(package, &empty)) {
    out << path << ": ok, but it " << empty;
  } else {
    out << path << ": ok: " << Plural(count, "entry", "entries") << " (" << compressed << " compressed, "
        << count - compressed - deltas << " stored";
    if (deltas != 0) out << ", " << deltas << " of patches: " << PatchCount(patches);
    out << "), directory " << (IsDirectoryCompressed(header) ? "compressed" : "stored");
    if (package.fromProgram) out << (package.digest ? ", digest ok" : ", no digest");
    if (!options.bases.empty()) out << ", " << Plural(rebuilt, "file", "files") << " rebuilt from the bases";
  }
  if (report.warnings() != 0) {
    out << ", " << Plural(size_t(report.warnings()), "warning", "warnings");
  }
  out << "\n";
  return 0;
}

}  // namespace qpk
