#include "packer/qpk/qpk_script_report.h"

#include <optional>

#include "packer/text/entry_names.h"
#include "packer/check/script_check.h"

namespace qpk {

bool IsScriptName(const std::string& entryName) { return FoldCase(entryName) == "update.ini"; }

bool ReportScriptCheck(const std::string& container, const std::string& label,
                       const std::vector<uint8_t>* script, const std::vector<std::string>& entryNames,
                       Reporter& report, WithheldFile* withheld) {
  if (script == nullptr) {
    report.Error(container, "no UPDATE.INI: the updater needs its update script");
    return false;
  }
  std::vector<ScriptFinding> findings;
  std::string problem;
  if (!CheckUpdateScript(*script, entryNames, &findings, &problem, withheld)) {
    report.Error(label, problem);
    return false;
  }
  bool fine = true;
  for (const ScriptFinding& f : findings) {
    const std::string where = label + ": " + f.where;
    if (f.error) {
      report.Error(where, f.message);
      fine = false;
    } else {
      report.Warning(where, f.message);
    }
  }
  return fine;
}

bool ReadFolderScript(const std::string& label, const std::vector<uint8_t>& file, ScriptText* text,
                      Reporter& report) {
  std::string problem;
  if (ReadScriptText(file, text, &problem)) return true;
  report.Error(label, problem);
  return false;
}

std::string ScriptEncodingNote(const ScriptText& text) {
  if (text.encoding == ScriptEncoding::Cp932) return {};
  return std::string("the update script is ") + ScriptEncodingName(text.encoding) +
         (text.alsoCp932 ? " (its bytes would read as code page 932 too, but as other text)" : "") +
         "; it is stored as code page 932";
}

bool ConvertFolderScript(const std::vector<FolderFile>& files, std::vector<PackerEntry>* entries,
                         bool keepUnread, std::string* note, Reporter& report) {
  for (size_t i = 0; i < entries->size(); ++i) {
    PackerEntry& entry = (*entries)[i];
    if (!IsScriptName(entry.name)) continue;
    const std::string label = Label(files[i].path);
    ScriptText text;
    std::string problem;
    if (!ReadScriptText(entry.data, &text, &problem)) {
      if (!keepUnread) {
        report.Error(label, problem);
        return false;
      }
      report.Warning(label, problem + "; it is packed as it is");
      return true;
    }
    entry.data = std::move(text.cp932);
    if (const std::string said = ScriptEncodingNote(text); !said.empty()) *note = label + ": " + said;
    return true;  // the updater reads the first
  }
  return true;
}

bool CheckFolderEntries(const std::string& folderArgument, const std::vector<FolderFile>& files,
                        const std::vector<PackerEntry>& entries, Reporter& report,
                        const FolderFile* output) {
  std::vector<std::string> names;
  const std::vector<uint8_t>* script = nullptr;
  std::string label;
  for (size_t i = 0; i < entries.size(); ++i) {
    names.push_back(entries[i].name);
    if (script == nullptr && IsScriptName(entries[i].name)) {
      script = &entries[i].data;
      label = Label(files[i].path);
    }
  }
  WithheldFile withheld;
  if (output != nullptr) withheld.entryName = output->entryName;
  const bool fine =
      ReportScriptCheck(folderArgument, label, script, names, report, output ? &withheld : nullptr);
  if (output != nullptr && !withheld.named) ReportSkippedOutput(*output, report);
  return fine;
}

bool CarriesNoUpdate(const OpenedPackage& package, std::string* text) {
  if (package.header.EntryCount != 0) return false;
  *text = package.fromProgram
              ? "carries no update: its package has no entries (an updater as it is built, before "
                "qpk build or qpk embed gives it one)"
              : "carries no update: the package has no entries";
  return true;
}

bool CheckPackageScript(const std::string& path, const OpenedPackage& package, Reporter& report) {
  // The files the lines can name: each whole entry, and the file each delta entry stands
  // for (its own name, a "~D" one when the whole entry is there too, names no file).
  std::vector<std::string> names;
  std::optional<uint32_t> scriptIndex;
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    const PackageEntry& entry = package.directory[i];
    if (IsDeltaEntry(entry)) {
      if (std::string target = DeltaTargetName(package, i); !target.empty()) names.push_back(std::move(target));
      continue;
    }
    names.push_back(EntryName(entry));
    if (!scriptIndex && IsScriptName(names.back())) scriptIndex = i;
  }
  if (std::string empty; CarriesNoUpdate(package, &empty)) {
    report.Error(path, empty);
    return false;
  }
  std::vector<uint8_t> script;
  const std::string scriptName = scriptIndex ? EntryName(package.directory[*scriptIndex]) : "";
  const std::string label = path + ": " + DisplayText(scriptName);
  if (scriptIndex) {
    EntryReader reader(package);
    const EntryData data = reader.Read(*scriptIndex);
    if (!data.sound()) {
      report.Error(path + ": " + EntryLabel(*scriptIndex, scriptName), data.problem);
      return false;
    }
    script.assign(data.bytes, data.bytes + package.directory[*scriptIndex].EntrySize);
    // A package made by a qpk that stored scripts as they were.
    if (const ScriptEncoding found = StoredScriptEncoding(script); found != ScriptEncoding::Cp932) {
      report.Error(label, std::string("the update script is ") + ScriptEncodingName(found) +
                              ", but the updater reads it as code page 932 and would show its "
                              "Japanese garbled; pack the update's folder again, and qpk stores it "
                              "converted");
      return false;
    }
  }
  return ReportScriptCheck(path, label, scriptIndex ? &script : nullptr, names, report);
}

}  // namespace qpk
