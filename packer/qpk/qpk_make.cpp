// The commands that make programs and packages: pack, build, embed.
//
// pack and build read the folder's files in the byte order of their entry names, check
// the update script against them with the updater's own reading (script_check.h), and
// only then compress. The same folder and options always give the same bytes.
#include <filesystem>
#include <optional>
#include <system_error>

#include "qpk_format/package_resource.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_resources.h"
#include "packer/qpk/qpk_command.h"
#include "packer/qpk/qpk_files.h"
#include "packer/qpk/qpk_folder.h"
#include "packer/qpk/qpk_program_info.h"
#include "packer/qpk/qpk_reading.h"
#include "packer/qpk/qpk_script_report.h"
#include "packer/system/tool_platform.h"

namespace fs = std::filesystem;

namespace qpk {

namespace {

const PeResourceKey kPackageType = PackageResourceTypeKey();
const PeResourceKey kPackageId = PeResourceKey::Id(PackageResourceId);
constexpr uint16_t kPackageLanguage = PackageResourceLanguage;
constexpr uint16_t kDialogType = 5;  // RT_DIALOG
constexpr uint16_t kWizardDialog = WizardTemplateResourceId;

// The package of the folder `options.operands[0]`: its files read, the script stored as
// code page 932 and checked (unless --no-check), compressed; in `note`, what became of a
// script in another encoding. False after the reasons have been reported.
bool MakePackage(const Options& options, std::vector<uint8_t>* image, size_t* entryCount,
                 std::string* note, Reporter& report) {
  const std::string& folderArgument = options.operands[0];
  std::vector<FolderFile> files;
  std::optional<FolderFile> output;
  if (!CollectFolder(folderArgument, options.names, options.output, &files, report, &output)) return false;
  std::vector<PackerEntry> entries;
  if (!ReadFolderFiles(files, options, &entries, report)) return false;
  if (!ConvertFolderScript(files, &entries, options.noCheck, note, report)) {
    report.Error(options.output, "not written: the update script cannot be read (above)");
    return false;
  }
  if (options.noCheck) {
    if (output) ReportSkippedOutput(*output, report);
  } else if (!CheckFolderEntries(folderArgument, files, entries, report, output ? &*output : nullptr)) {
    report.Error(options.output, "not written: the update script has errors (above)");
    return false;
  }

  uint64_t total = 0;
  for (const PackerEntry& entry : entries) total += entry.data.size();
  ProgressBar bar(report.stream(), options.progressTerminal && !options.quiet, "packing", total);
  report.SetProgress(&bar);
  // The bar is the reporter's only while it lives, however the packing ends: memory that
  // runs out unwinds through here to the command's message, which must not reach it.
  struct Detach {
    Reporter& report;
    ProgressBar& bar;
    ~Detach() {
      bar.Clear();
      report.SetProgress(nullptr);
    }
  } detach{report, bar};
  PackOptions packOptions;
  packOptions.parse = options.fast ? LzParse::Lazy : LzParse::Optimal;
  packOptions.progress = [&bar](uint64_t done) { bar.Update(done); };
  std::string problem;
  const bool written = WritePackage(entries, packOptions, image, &problem);
  bar.Clear();
  report.SetProgress(nullptr);
  if (!written) {
    report.Error(options.output, problem);
    return false;
  }
  if (entries.empty()) report.Warning(folderArgument, "no files to pack; the package is empty");
  *entryCount = entries.size();
  return true;
}

bool WriteOutput(const std::string& output, const std::vector<uint8_t>& bytes, Reporter& report) {
  const OutputWrite written =
      WriteOutputFile(tool::PathFromUtf8(output), bytes.data(), bytes.size(), nullptr);
  if (!written.written()) {
    report.Error(output, written.problem);
    return false;
  }
  return true;
}

// The updater to embed into: --stub, else updater.exe beside qpk, else the project's
// build tree seen from qpk's (build/host/qpk -> build/win32/updater.exe).
bool FindStub(const Options& options, std::string* stub, Reporter& report) {
  if (!options.stub.empty()) {
    *stub = options.stub;
    return true;
  }
  const fs::path self = tool::ExecutablePath();
  std::vector<fs::path> candidates;
  if (!self.empty()) {
    candidates.push_back(self.parent_path() / "updater.exe");
    candidates.push_back(self.parent_path().parent_path() / "win32" / "updater.exe");
  }
  std::string looked;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      *stub = Label(candidate);
      return true;
    }
    looked += (looked.empty() ? "" : " and ") + Label(candidate);
  }
  report.Error(options.output, "no updater to embed into: give --stub STUB.exe" +
                                   (looked.empty() ? std::string() : " (looked for " + looked + ")"));
  return false;
}

// The stub's bytes with `package` as its package resource, and the icon and version
// information the options and the package's script give. False after a message.
bool EmbedInto(const Options& options, const std::string& stub, const std::vector<uint8_t>& stubBytes,
               const std::vector<IconImage>& icon, const std::vector<uint8_t>& package,
               std::vector<uint8_t>* program, Reporter& report) {
  std::vector<PeResource> looks;
  if (!ProgramResources(options, icon, package, &looks, report)) return false;
  std::string problem;
  if (std::vector<PeResource> carried; ReadPeResources(stubBytes, &carried, &problem)) {
    for (const PeResource* other : OtherPackageResources(carried)) {
      report.Warning(stub, "its resource " + DescribeUpdateResource(*other) +
                               " is dropped: the updater takes only its package and digest in "
                               "language 1041, and refuses a program that carries another");
    }
  }
  if (!EmbedPackageWithDigest(stubBytes, package, looks, program, &problem)) {
    report.Error(stub, "cannot embed into it: " + problem);
    return false;
  }
  std::vector<PeResource> resources;
  if (ReadPeResources(stubBytes, &resources, &problem) &&
      FindPeResource(resources, PeResourceKey::Id(kDialogType), PeResourceKey::Id(kWizardDialog),
                     kPackageLanguage) == nullptr) {
    report.Warning(stub, "it has no dialog 101 in language 1041, so it is hardly the updater; "
                         "the result will not show the wizard");
  }
  return true;
}

bool ReadStub(const std::string& stub, std::vector<uint8_t>* bytes, Reporter& report) {
  std::string problem;
  if (!ReadInputFile(tool::PathFromUtf8(stub), bytes, &problem)) {
    report.Error(stub, problem);
    return false;
  }
  // Refused now rather than after the packing: not a program, signed, no room.
  std::vector<uint8_t> trial;
  if (!SetPeResource(*bytes, kPackageType, kPackageId, kPackageLanguage, {}, &trial, &problem)) {
    report.Error(stub, "cannot embed into it: " + problem);
    return false;
  }
  return true;
}

}  // namespace

int Pack(const Options& options, std::ostream& out, Reporter& report) {
  std::vector<uint8_t> image;
  size_t count = 0;
  std::string note;
  if (!MakePackage(options, &image, &count, &note, report)) return 1;
  if (!WriteOutput(options.output, image, report)) return 1;
  if (!options.quiet) {
    if (!note.empty()) out << note << "\n";
    out << "packed " << Plural(count, "file", "files") << " into " << options.output << " ("
        << image.size() << " bytes)\n";
  }
  return 0;
}

int Build(const Options& options, std::ostream& out, Reporter& report) {
  std::string stub;
  std::vector<uint8_t> stubBytes;
  std::vector<IconImage> icon;
  if (!FindStub(options, &stub, report) || !ReadStub(stub, &stubBytes, report) ||
      !ReadIconOption(options, &icon, report)) {
    return 1;
  }
  std::vector<uint8_t> package;
  size_t count = 0;
  std::string note;
  if (!MakePackage(options, &package, &count, &note, report)) return 1;
  std::vector<uint8_t> program;
  if (!EmbedInto(options, stub, stubBytes, icon, package, &program, report)) return 1;
  if (!WriteOutput(options.output, program, report)) return 1;
  if (!options.quiet) {
    if (!note.empty()) out << note << "\n";
    out << "built " << options.output << " (" << program.size() << " bytes) from " << stub
        << " and " << Plural(count, "file", "files") << " (a package of " << package.size()
        << " bytes)\n";
  }
  return 0;
}

int Embed(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& stub = options.operands[0];
  const std::string& packagePath = options.operands[1];
  std::vector<uint8_t> stubBytes;
  std::vector<IconImage> icon;
  if (!ReadStub(stub, &stubBytes, report) || !ReadIconOption(options, &icon, report)) return 1;
  const std::optional<OpenedPackage> opened = OpenPackageFile(packagePath, report);
  if (!opened) return 1;
  const OpenedPackage& package = *opened;
  if (!CheckAllEntries(packagePath, package, report) || package.damaged) {
    report.Error(options.output, "not written: the package is damaged (above)");
    return 1;
  }
  if (std::string empty; !options.noCheck && CarriesNoUpdate(package, &empty)) {
    report.Error(packagePath, empty);
    report.Error(options.output, "not written: there is no update to embed");
    return 1;
  }
  if (!options.noCheck && !CheckPackageScript(packagePath, package, report)) {
    report.Error(options.output, "not written: the update script has errors (above)");
    return 1;
  }
  std::vector<uint8_t> program;
  if (!EmbedInto(options, stub, stubBytes, icon, package.image, &program, report)) return 1;
  if (!WriteOutput(options.output, program, report)) return 1;
  if (!options.quiet) {
    out << "embedded " << packagePath << " (a package of " << package.image.size()
        << " bytes) into " << options.output << " (" << program.size() << " bytes)\n";
  }
  return 0;
}

}  // namespace qpk
