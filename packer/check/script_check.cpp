// The update script check.
//
// What the updater reads it reads through its own functions: the keys with ReadIniKey
// (GetPrivateProfileStringA: the system's on Windows, the host emulation, held to it, on
// Linux), the lines with ReadUpdateEntries. To learn what one line means in every
// installation mode, the line alone is written to a script of its own as UpdateFile00
// (or CopyFile00), quoted so that the reader gives back exactly its bytes, and read for
// the modes 0 to 9 and for a mode that no mode digit names (10). A line applies to a mode
// when it gives a record there.
//
// Only what the updater cannot say is found by scanning the text: keys it never asks
// for (after a gap, number 16 and above, a misspelt number or name) and keys that appear
// twice. The scan follows the INI rules the updater's reader follows (trimmed names
// compared without regard to case; the first section of a name counts).
#include "packer/check/script_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "app/update_script.h"
#include "cp932_text/cp932_text.h"
#include "common/session.h"
#include "cp932_text/target_path.h"
#include "qpk_format/package_format.h"
#include "packer/text/entry_names.h"
#include "packer/system/tool_platform.h"
#include "settings/settings_access.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kModes = 11;  // 0 to 9, and 10 for a mode no digit names
constexpr uint32_t kLongRead = 65536;
constexpr int kListKeys = MaxUpdateEntries;  // numbers 00 to 15

std::string Quoted(std::string_view cp932) { return "\"" + DisplayText(cp932) + "\""; }

std::string NumberedKey(const char* prefix, int n) {
  char key[32];
  std::snprintf(key, sizeof key, "%s%02d", prefix, n);
  return key;
}

// ---------------------------------------------------------------------------------------
// The updater's reading

// The script and one-line scripts in a private temporary folder that the updater's code
// reaches. The session record, which the updater's functions use, is put back as it was.
class UpdaterReading {
 public:
  UpdaterReading() : saved_(std::make_unique<UpdateSessionRecord>(UpdateSession)) {}
  ~UpdaterReading() {
    reach_.reset();
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
    UpdateSession = *saved_;
  }

  bool Open(const std::vector<uint8_t>& script, std::string* problem) {
    std::error_code ec;
    const fs::path temporary = fs::temp_directory_path(ec);
    if (ec) {
      *problem = "no temporary folder to examine the update script in: " + ec.message();
      return false;
    }
    std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, "qpk-check-%016llx", (unsigned long long)random());
      if (fs::create_directory(temporary / name, ec)) folder_ = temporary / name;
    }
    if (folder_.empty()) {
      *problem = "cannot make a temporary folder in " + tool::Utf8FromPath(temporary) + ": " +
                 ec.message();
      return false;
    }
    reach_ = std::make_unique<tool::UpdaterFolder>(folder_);
    if (!reach_->ok()) {
      *problem = reach_->problem();
      return false;
    }
    script_ = Write(std::string(script.begin(), script.end()), problem);
    return !script_.empty();
  }

  // The key's value as the updater reads it into a buffer of `capacity` bytes; nothing
  // when it is absent or empty.
  std::optional<std::string> Read(const char* section, const std::string& key, uint32_t capacity) {
    std::string value(capacity, '\0');
    // An absent key is a finding here, not a message box.
    if (!ReadIniKeyAs(MissingKey::Silent, section, key.c_str(), value.data(), capacity,
                      script_.c_str()))
      return {};
    value.resize(std::char_traits<char>::length(value.c_str()));
    return value;
  }

  // What the updater makes of the UpdateFile line `value` in each mode.
  std::array<std::optional<UpdateActionRecord>, kModes> UpdateLine(const std::string& value,
                                                                   std::string* problem) {
    std::array<std::optional<UpdateActionRecord>, kModes> records;
    const std::string path = Write("[UPDATE]\r\nUpdateFile00=\"" + value + "\"\r\n", problem);
    for (uint32_t mode = 0; mode < kModes && !path.empty(); ++mode) {
      int hasUpdate = 0, hasCopy = 0;
      ReadUpdateEntries(path.c_str(), mode, &hasUpdate, &hasCopy);
      if (UpdateSession.UpdateActionCount == 1) records[mode] = UpdateSession.UpdateAction[0];
    }
    return records;
  }

  // What the updater makes of the CopyFile line `value` in installation mode `mode`.
  std::optional<DiscCopyActionRecord> CopyLine(const std::string& path, uint32_t mode) {
    int hasUpdate = 0, hasCopy = 0;
    ReadUpdateEntries(path.c_str(), mode, &hasUpdate, &hasCopy);
    if (UpdateSession.DiscCopyActionCount != 1) return {};
    return UpdateSession.DiscCopyAction[0];
  }
  std::string WriteCopyLine(const std::string& value, std::string* problem) {
    return Write("[UPDATE]\r\nCopyFile00=\"" + value + "\"\r\n", problem);
  }

 private:
  // A new file of the folder (one name per file, so that no reader can serve an earlier
  // file's content from a cache); its path for the updater, or "" after a problem.
  std::string Write(const std::string& content, std::string* problem) {
    const std::string name = "S" + std::to_string(files_++) + ".INI";
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    if (!out) {
      *problem = "cannot write the update script's temporary copy in " + tool::Utf8FromPath(folder_);
      return "";
    }
    return reach_->PathOf(name);
  }

  std::unique_ptr<UpdateSessionRecord> saved_;
  fs::path folder_;
  std::unique_ptr<tool::UpdaterFolder> reach_;
  std::string script_;
  int files_ = 0;
};

// ---------------------------------------------------------------------------------------
// The scan for keys the updater never asks for

struct ScannedKey {
  std::string section;  // as written
  std::string name;     // as written
  int line;
  bool inFirstSection;  // in the first section of its name: the only one the reader sees
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The keys of the script in their order; each section's first occurrence in `sections`,
// each further one in `repeatedSections` (the key name empty in both).
std::vector<ScannedKey> ScanKeys(const std::vector<uint8_t>& bytes, std::vector<ScannedKey>* sections,
                                 std::vector<ScannedKey>* repeatedSections) {
  std::vector<ScannedKey> keys;
  const std::string text(bytes.begin(), bytes.end());
  std::string section;
  bool first = true;
  std::set<std::string> seen{""};
  int lineNumber = 0;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(at, end - at));
    ++lineNumber;
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    if (line.empty()) continue;
    std::optional<size_t> closing;
    for (size_t i = 0; i < line.size(); i = NextCharacter(line.data(), i, IsCp932LeadByte, line.size())) {
      if (line[i] == ']') closing = i;
    }
    if (line.front() == '[' && closing) {
      section = std::string(Trim(line.substr(1, *closing - 1)));
      first = seen.insert(FoldCase(section)).second;
      (first ? sections : repeatedSections)->push_back({section, "", lineNumber, first});
      continue;
    }
    const std::string_view name = Trim(line.substr(0, line.find('=')));
    if (!name.empty()) keys.push_back({section, std::string(name), lineNumber, first});
  }
  return keys;
}

// The number of a key `prefix` followed by decimal digits (compared without regard to
// case), with the digits as written; nothing for any other key.
std::optional<std::pair<long, std::string>> ListNumber(const std::string& key, const char* prefix) {
  const std::string folded = FoldCase(key), wanted = FoldCase(prefix);
  if (folded.compare(0, wanted.size(), wanted) != 0 || folded.size() == wanted.size()) return {};
  const std::string digits = key.substr(wanted.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return {};
  const long number = digits.size() > 6 ? 999999 : std::stol(digits);
  return std::make_pair(number, digits);
}

// The number of single-character edits (insert, delete, replace, swap two neighbours)
// that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// ---------------------------------------------------------------------------------------
// The check

struct RequiredKey {
  const char* name;
  bool cutIsError;  // a cut value names another registry key
};
constexpr RequiredKey kRequiredKeys[] = {
    {"CompanyName", true}, {"GameTitle", false}, {"GameClass", false}, {"GameDir", true}};
constexpr const char* kOptionalKeys[] = {"GameTitleA", "UpdaterVersion", "UpdaterTitle"};

class Check {
 public:
  Check(UpdaterReading& reading, const std::vector<std::string>& entryNames,
        std::vector<ScriptFinding>* findings, WithheldFile* withheld)
      : reading_(reading), findings_(findings), withheld_(withheld) {
    for (const std::string& name : entryNames) entries_.insert(FoldCase(name));
    entryNames_ = entryNames;
  }

  bool Run(const std::vector<uint8_t>& script, std::string* problem) {
    std::vector<ScannedKey> sections, repeated;
    scanned_ = ScanKeys(script, &sections, &repeated);
    CheckSectionNames(sections);
    CheckSetup();
    CheckSectionText("SETUP", repeated);
    const int updateLines = CheckUpdateFiles(problem);
    if (!problem->empty()) return false;
    const int copyLines = CheckCopyFiles(problem);
    if (!problem->empty()) return false;
    if (updateLines == 0 && copyLines == 0) {
      Error("[UPDATE]", "no UpdateFile00 and no CopyFile00: the update run stops with \"No "
                        "'UpdateFileXX' and 'CopyFileXX'\"");
    }
    CheckNumber("RequiredDiskSpace");
    CheckNumber("OverwriteOnly");
    CheckSectionText("UPDATE", repeated);
    CheckUnnamedEntries();
    return true;
  }

 private:
  void Error(const std::string& where, const std::string& message) {
    findings_->push_back({true, where, message});
  }
  void Warning(const std::string& where, const std::string& message) {
    findings_->push_back({false, where, message});
  }

  // Reads a value into `capacity` bytes, as the updater does; says when that cuts it.
  std::optional<std::string> ReadChecked(const char* section, const std::string& key,
                                         uint32_t capacity, bool cutIsError) {
    std::optional<std::string> value = reading_.Read(section, key, capacity);
    if (value && value->size() == capacity - 1) {
      const std::optional<std::string> whole = reading_.Read(section, key, kLongRead);
      if (whole && whole->size() > value->size()) {
        const std::string message = "the value is " + std::to_string(whole->size()) +
                                    " bytes long; the updater reads only the first " +
                                    std::to_string(capacity - 1);
        if (cutIsError) {
          Error("[" + std::string(section) + "] " + key, message);
          return {};
        }
        Warning("[" + std::string(section) + "] " + key, message);
      }
    }
    return value;
  }

  // Sections the updater never reads, with the one a misspelt name likely means.
  void CheckSectionNames(const std::vector<ScannedKey>& sections) {
    static const char* const kRead[] = {"SETUP", "UPDATE"};
    for (const ScannedKey& section : sections) {
      const std::string folded = FoldCase(section.section);
      if (folded == "setup" || folded == "update") continue;
      std::string message = "the updater reads no section of this name, so it never reads the keys "
                            "in it (line " + std::to_string(section.line) + ")";
      size_t nearest = 3;
      for (const char* read : kRead) {
        const size_t distance = EditDistance(folded, FoldCase(read));
        if (distance < nearest && folded.size() >= 3) {
          nearest = distance;
          message = "the updater reads no section of this name, so it never reads the keys in it "
                    "(line " + std::to_string(section.line) + "); is it [" + read + "] misspelt?";
        }
      }
      Warning("[" + DisplayText(section.section) + "]", message);
    }
  }

  void CheckSetup() {
    for (const RequiredKey& key : kRequiredKeys) {
      if (!ReadChecked("SETUP", key.name, PathBytes, key.cutIsError) &&
          !reading_.Read("SETUP", key.name, kLongRead)) {
        Error(std::string("[SETUP] ") + key.name,
              "missing or empty: the updater stops at start-up without it");
      }
    }
    for (const char* key : kOptionalKeys) ReadChecked("SETUP", key, PathBytes, false);
  }

  // Keys of one section that the updater never reads, and a section that comes twice.
  void CheckSectionText(const char* section, const std::vector<ScannedKey>& repeated) {
    const std::string folded = FoldCase(section);
    for (const ScannedKey& r : repeated) {
      if (FoldCase(r.section) == folded) {
        Warning("[" + r.section + "]", "a second [" + r.section + "] section, on line " +
                                           std::to_string(r.line) + ": the updater reads only the first");
      }
    }
    std::map<std::string, int> firstLine;
    for (const ScannedKey& key : scanned_) {
      if (!key.inFirstSection || FoldCase(key.section) != folded) continue;
      const std::string where = "[" + std::string(section) + "] " + DisplayText(key.name);
      auto [first, inserted] = firstLine.emplace(FoldCase(key.name), key.line);
      if (!inserted) {
        Warning(where, "appears again on line " + std::to_string(key.line) +
                           "; the updater reads only the first, on line " + std::to_string(first->second));
        continue;
      }
      if (key.name[0] == ';' || key.name[0] == '#') continue;  // a comment, by custom
      if (folded == "update" && (ListNumber(key.name, "UpdateFile") || ListNumber(key.name, "CopyFile"))) {
        continue;  // CheckListKeys
      }
      if (!IsKnownKey(folded, FoldCase(key.name))) {
        Warning(where, "the updater reads no key of this name");
      }
    }
  }

  static bool IsKnownKey(const std::string& section, const std::string& key) {
    if (section == "setup") {
      for (const RequiredKey& k : kRequiredKeys) if (FoldCase(k.name) == key) return true;
      for (const char* k : kOptionalKeys) if (FoldCase(k) == key) return true;
      return false;
    }
    return key == "requireddiskspace" || key == "overwriteonly";
  }

  // How many keys of a numbered list the updater reads, with warnings for those of the
  // script it never reads.
  int CheckListKeys(const char* prefix) {
    int count = 0;
    while (count < kListKeys && reading_.Read("UPDATE", NumberedKey(prefix, count), kLongRead)) ++count;
    for (const ScannedKey& key : scanned_) {
      if (!key.inFirstSection || FoldCase(key.section) != "update") continue;
      const auto number = ListNumber(key.name, prefix);
      if (!number) continue;
      const std::string where = "[UPDATE] " + key.name;
      const std::string wanted = NumberedKey(prefix, int(number->first));
      if (number->first >= kListKeys) {
        Warning(where, "never read: the updater reads " + NumberedKey(prefix, 0) + " to " +
                           NumberedKey(prefix, kListKeys - 1) + " only");
      } else if (number->second.size() != 2) {
        Warning(where, "never read: the updater asks for " + wanted + ", with two digits");
      } else if (number->first > count) {
        Warning(where, "never read: " + NumberedKey(prefix, count) +
                           " is missing or empty, and the list ends there");
      } else if (number->first == count && !reading_.Read("UPDATE", wanted, kLongRead)) {
        Warning(where, "empty: the updater takes it as missing, and the list ends here");
      }
    }
    return count;
  }

  int CheckUpdateFiles(std::string* problem) {
    const int count = CheckListKeys("UpdateFile");
    for (int n = 0; n < count; ++n) {
      const std::string key = NumberedKey("UpdateFile", n);
      const std::string where = "[UPDATE] " + key;
      const std::optional<std::string> value = ReadChecked("UPDATE", key, UpdateLineBytes, true);
      if (!value) continue;
      CheckUpdateLine(where, *value, problem);
      if (!problem->empty()) return count;
    }
    return count;
  }

  void CheckUpdateLine(const std::string& where, const std::string& value, std::string* problem) {
    // The fields as the updater's tokenizer cuts them, for what the records cannot say:
    // a field cut to fit, a drive letter taken for a disc prefix.
    const char* cursor = value.c_str();
    std::vector<std::string> fields;
    for (int field = 1; field <= 3; ++field) {
      const char* start = cursor;
      while (*start == ' ') ++start;
      char slot[ListItemBytes];
      int cut = 0;
      UpdateSession.CurrentDisc = -1;
      if (!TakeListItem(slot, &cursor, &cut)) break;
      fields.push_back(slot);
      if (cut) {
        Error(where, "field " + std::to_string(field) + " is longer than " +
                         std::to_string(ListItemBytes - 1) + " bytes; the updater skips the line");
        return;
      }
      if (UpdateSession.CurrentDisc != -1 && slot[0] != 0) {
        Warning(where, "the \"" + DisplayText(std::string(start, 2)) + "\" before " +
                           Quoted(slot) + " is dropped: a target path lies in the game's folder "
                           "and cannot name a drive");
      }
    }

    const auto records = reading_.UpdateLine(value, problem);
    if (!problem->empty()) return;
    std::optional<UpdateActionRecord> record;
    for (uint32_t mode = 0; mode < kModes; ++mode) {
      if (records[mode]) record = records[mode];
    }
    if (!record) return;  // not reachable: a line is skipped only for a cut field
    const std::string target = record->TargetPath;
    const std::string entry = target.substr(size_t(record->NameOffset));
    const TargetPathFault fault = CheckTargetPath(target.c_str());
    if (target.empty()) {
      Error(where, "names no file: the line reads as an empty target path");
    } else if (fault != TargetPathInside) {
      Error(where, "the target path " + Quoted(target) + " is refused: " +
                       DescribeTargetPathFault(fault) + "; the updater writes only inside the "
                       "game's folders and fails this line");
    } else if (entry.empty()) {
      Error(where, "the target path " + Quoted(target) + " ends in a backslash: it names a folder, not a file");
    } else if (entry.size() > PackageMaxNameBytes) {
      Error(where, "the package entry name " + Quoted(entry) + " (from the target path " + Quoted(target) +
                       ") is " + std::to_string(entry.size()) + " bytes long; an entry name holds at most " +
                       std::to_string(PackageMaxNameBytes));
    } else if (const std::string rest = IgnoredAfterNonSelector(fields, *record); !rest.empty()) {
      // The first field (after a mode digit) is taken for the path: what follows is lost.
      const std::string message = NotSelector(target) + ", so the updater takes " + Quoted(target) +
                                  " for the target path and ignores " + Quoted(rest);
      if (entries_.count(FoldCase(entry))) {
        Warning(where, message);
        named_.insert(FoldCase(entry));
      } else {
        Error(where, message + "; the package has no entry " + Quoted(entry));
      }
    } else if (entries_.count(FoldCase(entry))) {
      named_.insert(FoldCase(entry));
    } else if (withheld_ != nullptr && FoldCase(entry) == FoldCase(withheld_->entryName)) {
      withheld_->named = true;
      Error(where, "names " + Quoted(entry) + ", the file being written (the output), which is not "
                   "packed into itself; write the output outside the folder");
    } else {
      std::string message = "the package has no entry " + Quoted(entry);
      if (entry != target) message += " (the last part of the target path " + Quoted(target) + ")";
      Error(where, message);
    }
    if (!target.empty() && fault == TargetPathInside) {
      WarnWhereOtherSystemsRefuse(where, "the target path", target, "this line");
    }
  }

  // The updater hands a path to the system as it is and holds it to the rules as the
  // system reads it too (CheckTargetPathOnSystem): where another code page splits its
  // bytes otherwise (under 1252 the trail byte 0x5C of ソ separates), a path code page 932
  // accepts may name a device or a parent folder there.
  void WarnWhereOtherSystemsRefuse(const std::string& where, const char* what, const std::string& path,
                                   const char* failed) {
    struct OtherSystem {
      const char* codePage;
      LeadByteRule isLeadByte;
    };
    static const OtherSystem kOthers[] = {
        {"1252", LeadByteRuleOf(1252)},
        {"936", LeadByteRuleOf(936)},
    };
    for (const OtherSystem& other : kOthers) {
      const TargetPathFault fault = CheckTargetPathOnSystem(path.c_str(), other.isLeadByte);
      if (fault == TargetPathInside) continue;
      Warning(where, std::string(what) + " " + Quoted(path) + " is refused on a system of code page " + other.codePage +
                         ", which reads its bytes otherwise than code page 932: " +
                         DescribeTargetPathFault(fault) + "; the updater fails " + failed + " there");
    }
  }

  // The field after the one a line of the plain kind takes for its target path, when there
  // is one: then that field was meant as a selector. Empty otherwise.
  static std::string IgnoredAfterNonSelector(const std::vector<std::string>& fields,
                                             const UpdateActionRecord& record) {
    if (record.ActionKind != KindPlain) return {};
    const size_t selector = fields.size() > 0 && fields[0].size() == 1 && fields[0][0] >= '0' &&
                                    fields[0][0] <= '9'
                                ? 1 : 0;
    return selector + 1 < fields.size() ? fields[selector + 1] : std::string();
  }

  static std::string NotSelector(const std::string& field) {
    const std::string quoted = Quoted(field);
    std::string bare = field;
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    if (bare.size() < field.size() && (FoldCase(bare) == "u" || FoldCase(bare) == "d")) {
      return quoted + " before the comma is not a selector: a field keeps the blanks before its comma";
    }
    if (field.size() >= 2 && field.find_first_not_of("0123456789") == std::string::npos) {
      return quoted + " before the comma is neither a mode filter (a single digit 0-9) nor a "
                      "selector (u or d)";
    }
    return quoted + " before the comma is not a selector (u: written when newer, d: a data file "
                    "the player keeps; a single digit 0-9 before either is a mode filter)";
  }

  int CheckCopyFiles(std::string* problem) {
    const int count = CheckListKeys("CopyFile");
    // For each mode 0 to 9, whether a copy entry has found a disc drive yet.
    std::array<bool, 10> haveDrive{};
    for (int n = 0; n < count; ++n) {
      const std::string key = NumberedKey("CopyFile", n);
      const std::string where = "[UPDATE] " + key;
      const std::optional<std::string> value = ReadChecked("UPDATE", key, CopyLineBytes, true);
      if (!value) continue;
      const std::string path = reading_.WriteCopyLine(*value, problem);
      if (path.empty()) return count;

      std::optional<DiscCopyActionRecord> record;
      std::vector<int> noDriveYet;
      for (uint32_t mode = 0; mode < kModes; ++mode) {
        const auto r = reading_.CopyLine(path, mode);
        if (!r) continue;
        record = r;
        if (mode < 10) {
          if (r->Disc == 0 && !haveDrive[mode]) noDriveYet.push_back(int(mode));
          haveDrive[mode] = true;
        }
      }
      if (!record) {
        const int32_t mode = int32_t(uint8_t((*value)[0])) - '0';
        Warning(where, "the mode \"" + DisplayText(value->substr(0, 1)) + "\" before the comma is not a "
                       "digit 0-9: the line applies only where the installation mode is " +
                       std::to_string(mode));
        record = reading_.CopyLine(path, uint32_t(mode));
        if (!record) continue;
      }
      const std::string relative = record->RelativePath;
      if (record->Disc < 0 || record->Disc > 9) {
        const size_t at = (*value)[1] == ',' ? 2 : 0;
        Error(where, "the disc \"" + DisplayText(value->substr(at, 1)) + "\" before the colon is not "
                     "a digit 0-9; the updater fails this copy");
      } else if (relative.empty()) {
        Error(where, "names nothing to copy: the path is empty");
      } else if (relative.find(':') != std::string::npos) {
        Error(where, "the path " + Quoted(relative) + " contains ':'; only one character before "
                     "a colon is a disc number, and the path cannot name a drive");
      } else if (const TargetPathFault fault = CheckTargetPath(relative.c_str()); fault != TargetPathInside) {
        // The one path names the file on the disc and the target in the game's folder.
        Error(where, "the path " + Quoted(relative) + " is refused: " + DescribeTargetPathFault(fault) +
                         "; it is both the source on the disc and the target in the game's "
                         "folder, and the updater fails this copy");
      } else if (!noDriveYet.empty()) {
        std::string modes;
        if (noDriveYet.size() < 10) {
          modes = noDriveYet.size() == 1 ? " (installation mode " : " (installation modes ";
          for (size_t i = 0; i < noDriveYet.size(); ++i) {
            modes += (i ? ", " : "") + std::to_string(noDriveYet[i]);
          }
          modes += ")";
        }
        Error(where, "names no disc, and no copy entry before it has found one" + modes +
                         ": the updater has no drive to copy from; write the disc number "
                         "before the path, as in 1:" + DisplayText(relative));
      }
      if (record->Disc >= 0 && record->Disc <= 9 && !relative.empty() &&
          CheckTargetPath(relative.c_str()) == TargetPathInside) {
        WarnWhereOtherSystemsRefuse(where, "the path", relative, "this copy");
      }
    }
    return count;
  }

  void CheckNumber(const char* key) {
    const std::string where = std::string("[UPDATE] ") + key;
    const std::optional<std::string> value = reading_.Read("UPDATE", key, UpdateNumberBytes);
    if (!value) return;
    const int32_t number = ParseSigned32(value->c_str());
    // The updater's own scan: the value is a whole number when its digits run to the end.
    const NumberPrefix prefix = ScanNumberPrefix(value->c_str());
    const bool digits = prefix.digits != prefix.end && *prefix.end == '\0';
    const bool diskSpace = std::string(key) == "RequiredDiskSpace";
    if (!digits) {
      Error(where, Quoted(*value) + " is not a whole number; the updater reads it as " +
                       std::to_string(number) + (diskSpace ? "" : number ? " (on)" : " (off)"));
    } else if (diskSpace && number < 0) {
      Error(where, Quoted(*value) + " is negative; the updater takes it as " +
                       std::to_string(uint32_t(number)) + " bytes");
    } else if (diskSpace && BeyondSigned32(std::string(prefix.digits, prefix.end))) {
      Warning(where, Quoted(*value) + " is beyond 2147483647; the updater reads it as 2147483647");
    }
  }

  // Whether the decimal digits name a number above the signed 32-bit range.
  static bool BeyondSigned32(const std::string& digits) {
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(first);
    return significant.size() > 10 || (significant.size() == 10 && significant > "2147483647");
  }

  void CheckUnnamedEntries() {
    std::set<std::string> reported;
    for (const std::string& name : entryNames_) {
      const std::string folded = FoldCase(name);
      if (folded == "update.ini" || named_.count(folded) || !reported.insert(folded).second) continue;
      Warning("entry " + Quoted(name), "no UpdateFile line names it; the updater never writes it");
    }
  }

  UpdaterReading& reading_;
  std::vector<ScriptFinding>* findings_;
  WithheldFile* withheld_;
  std::set<std::string> entries_;  // folded
  std::vector<std::string> entryNames_;
  std::set<std::string> named_;    // folded entry names that a line writes
  std::vector<ScannedKey> scanned_;
};

}  // namespace

bool CheckUpdateScript(const std::vector<uint8_t>& script, const std::vector<std::string>& entryNames,
                       std::vector<ScriptFinding>* findings, std::string* problem,
                       WithheldFile* withheld) {
  UpdaterReading reading;
  if (!reading.Open(script, problem)) return false;
  problem->clear();
  Check check(reading, entryNames, findings, withheld);
  return check.Run(script, problem);
}

bool ReadScriptKeys(const std::vector<uint8_t>& script, const char* section,
                    const std::vector<std::string>& keys, uint32_t capacity,
                    std::vector<std::string>* values, std::string* problem) {
  UpdaterReading reading;
  if (!reading.Open(script, problem)) return false;
  values->clear();
  for (const std::string& key : keys) values->push_back(reading.Read(section, key, capacity).value_or(""));
  return true;
}

bool ReadScriptUpdateLines(const std::vector<uint8_t>& script, std::vector<ScriptUpdateLine>* lines,
                           std::string* problem) {
  UpdaterReading reading;
  if (!reading.Open(script, problem)) return false;
  problem->clear();
  lines->clear();
  for (int n = 0; n < kListKeys; ++n) {
    const std::optional<std::string> value = reading.Read("UPDATE", NumberedKey("UpdateFile", n), UpdateLineBytes);
    if (!value) break;
    const auto records = reading.UpdateLine(*value, problem);
    if (!problem->empty()) return false;
    for (const std::optional<UpdateActionRecord>& record : records) {
      if (!record) continue;
      ScriptUpdateLine line;
      line.number = n;
      line.kind = record->ActionKind;
      line.target = record->TargetPath;
      line.entry = line.target.substr(size_t(record->NameOffset));
      lines->push_back(std::move(line));
      break;
    }
  }
  return true;
}
