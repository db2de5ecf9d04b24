#include "packer/qpk_script_report.h"

#include <optional>

#include "packer/entry_names.h"
#include "packer/script_check.h"

namespace qpk {

bool IsScriptName(const std::string& entryName) { return FoldCase(entryName) == "update.ini"; }

bool ReportScriptCheck(const std::string& container, const std::string& label,
                       const std::vector<uint8_t>* script, const std::vector<std::string>& entryNames,
                       Reporter& report) {
  if (script == nullptr) {
    report.Error(container, "no UPDATE.INI: the updater needs its update script");
    return false;
  }
  std::vector<ScriptFinding> findings;
  std::string problem;
  if (!CheckUpdateScript(*script, entryNames, &findings, &problem)) {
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

bool CheckFolderEntries(const std::string& folderArgument, const std::vector<FolderFile>& files,
                        const std::vector<PackerEntry>& entries, Reporter& report) {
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
  return ReportScriptCheck(folderArgument, label, script, names, report);
}

bool CheckPackageScript(const std::string& path, const OpenedPackage& package, Reporter& report) {
  std::vector<std::string> names;
  std::optional<uint32_t> scriptIndex;
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    names.push_back(EntryName(package.directory[i]));
    if (!scriptIndex && IsScriptName(names.back())) scriptIndex = i;
  }
  std::vector<uint8_t> script;
  if (scriptIndex) {
    EntryReader reader(package);
    const EntryData data = reader.Read(*scriptIndex);
    if (!data.sound()) {
      report.Error(path + ": " + EntryLabel(*scriptIndex, names[*scriptIndex]), data.problem);
      return false;
    }
    script.assign(data.bytes, data.bytes + package.directory[*scriptIndex].EntrySize);
  }
  return ReportScriptCheck(path, path + ": " + DisplayText(scriptIndex ? names[*scriptIndex] : ""),
                           scriptIndex ? &script : nullptr, names, report);
}

}  // namespace qpk
