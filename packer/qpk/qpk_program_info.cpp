#include "packer/qpk/qpk_program_info.h"

#include <optional>

#include "common/helpers.h"
#include "common/session.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_format.h"
#include "qpk_format/package_resource.h"
#include "packer/text/entry_names.h"
#include "packer/qpk/qpk_files.h"
#include "packer/qpk/qpk_reading.h"
#include "packer/qpk/qpk_script_report.h"
#include "packer/check/script_check.h"
#include "packer/system/tool_platform.h"
#include "packer/text/text_encoding.h"

namespace qpk {

std::optional<std::vector<uint8_t>> PackageScript(const std::vector<uint8_t>& package) {
  if (package.size() > 0xFFFFFFFFu) return {};
  const uint32_t size = uint32_t(package.size());
  PackageHeader header;
  if (CheckPackageHeader(package.data(), size, &header).fault != PackageFault::None) return {};
  std::vector<PackageEntry> directory(header.EntryCount);
  if (LoadPackageDirectory(package.data(), size, header, directory.data()).fault != PackageFault::None) return {};
  std::vector<uint64_t> offsets(header.EntryCount);
  ComputeDataOffsets(directory.data(), header.EntryCount, offsets.data());
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    const PackageEntry& entry = directory[i];
    if (!IsScriptName(EntryName(entry))) continue;
    if (CheckPackageEntry(entry, offsets[i], size) != PackageFault::None) return {};
    const uint8_t* data = package.data() + offsets[i];
    if (!IsEntryCompressed(entry)) return std::vector<uint8_t>(data, data + entry.EntrySize);
    if (entry.EntrySize > LzMaxDecodedSize(entry.StoredSize)) return {};
    std::vector<uint8_t> script(entry.EntrySize);
    if (DecodePackageEntry(package.data(), entry, uint32_t(offsets[i]), script.data()).status != LzStatus::Ok) {
      return {};
    }
    return script;
  }
  return {};
}

namespace {

// A code page 932 text of the script as the updater shows it.
std::u16string Shown(const std::string& cp932) {
  WCHAR wide[ShownTextUnits];
  WidenCp932(cp932.c_str(), wide, ShownTextUnits);
  std::u16string text;
  for (const WCHAR* c = wide; *c != 0; ++c) text.push_back(char16_t(*c));
  return text;
}

std::u16string Utf16(const std::string& utf8) {
  std::u16string text;
  Utf16FromUtf8(utf8, &text);  // options were checked to be UTF-8; file names are
  return text;
}

}  // namespace

bool ReadIconOption(const Options& options, std::vector<IconImage>* images, Reporter& report) {
  images->clear();
  if (options.icon.empty()) return true;
  std::vector<uint8_t> file;
  std::string problem;
  if (!ReadInputFile(tool::PathFromUtf8(options.icon), &file, &problem) ||
      !ReadIconFile(file, images, &problem)) {
    report.Error(options.icon, problem);
    return false;
  }
  return true;
}

bool MakeVersionInfo(const Options& options, const std::vector<uint8_t>* script, VersionInfo* info,
                     Reporter& report) {
  std::string companyName, gameTitle, updaterVersion, updaterTitle;
  if (script != nullptr) {
    std::vector<std::string> values;
    std::string problem;
    if (!ReadScriptKeys(*script, "SETUP", {"CompanyName", "GameTitle", "UpdaterVersion", "UpdaterTitle"},
                        PathBytes, &values, &problem)) {
      report.Error(options.output, "not written: " + problem);
      return false;
    }
    companyName = values[0];
    gameTitle = values[1];
    updaterVersion = values[2];
    updaterTitle = values[3];
  }
  const std::optional<VersionNumbers> scriptNumbers = LeadingVersionNumbers(updaterVersion);
  if (!scriptNumbers && !options.fileVersion &&
      updaterVersion.find_first_of("0123456789") != std::string::npos) {
    report.Warning(options.output, "UpdaterVersion \"" + DisplayText(updaterVersion) +
                                       "\" has a number above 65535, which the version information "
                                       "cannot hold: its numbers are 0.0.0.0 (give --file-version)");
  }
  info->fileVersion = options.fileVersion.value_or(scriptNumbers.value_or(VersionNumbers{}));
  info->productVersion = scriptNumbers.value_or(info->fileVersion);

  const std::u16string versionText = Shown(updaterVersion);
  const std::u16string fileVersionText =
      options.fileVersion ? Utf16(VersionNumbersText(*options.fileVersion)) : versionText;
  std::u16string description;
  if (options.description) {
    description = Utf16(*options.description);
  } else if (!updaterTitle.empty()) {
    description = Shown(updaterTitle);
  } else if (!gameTitle.empty()) {
    // The window title the updater composes, without the blank an absent version leaves.
    description = Shown(gameTitle) + u" アップデータ" + (versionText.empty() ? u"" : u" " + versionText);
  }
  const std::filesystem::path output = tool::PathFromUtf8(options.output);
  info->strings = {
      {u"CompanyName", options.company ? Utf16(*options.company) : Shown(companyName)},
      {u"FileDescription", description},
      {u"FileVersion", fileVersionText},
      {u"InternalName", Utf16(tool::Utf8FromPath(output.stem()))},
      {u"LegalCopyright", options.copyright ? Utf16(*options.copyright) : u""},
      {u"OriginalFilename", Utf16(tool::Utf8FromPath(output.filename()))},
      {u"ProductName", options.product ? Utf16(*options.product) : Shown(gameTitle)},
      {u"ProductVersion", versionText.empty() ? fileVersionText : versionText},
  };
  return true;
}

bool ProgramResources(const Options& options, const std::vector<IconImage>& icon,
                      const std::vector<uint8_t>* script, std::vector<PeResource>* resources,
                      Reporter& report) {
  resources->clear();
  if (!icon.empty()) *resources = IconResources(icon, ProgramIconGroupId, PackageResourceLanguage);
  VersionInfo info;
  if (!MakeVersionInfo(options, script, &info, report)) return false;
  PeResource version;
  version.type = PeResourceKey::Id(PeVersionType);
  version.name = PeResourceKey::Id(ProgramVersionId);
  version.language = PackageResourceLanguage;
  version.data = VersionResourceBytes(info);
  if (version.data.empty()) {
    report.Error(options.output, "not written: the version information's texts are too long "
                                 "(together more than 64 KiB)");
    return false;
  }
  resources->push_back(std::move(version));
  return true;
}

}  // namespace qpk
