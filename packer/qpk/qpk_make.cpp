// The commands that make programs and packages: pack, build, embed.
//
// pack and build read the folder's files in the byte order of their entry names, check
// the update script against them with the updater's own reading (script_check.h), and
// only then compress. The same folder and options always give the same bytes, whatever
// the number of threads.
//
// Nothing large is held whole: the package writer reads each file as it goes and writes
// the package into a temporary file beside the output (pack renames it into place);
// build and embed then write the program around it, copying the package in slices and
// computing its digest and the program's checksum on the way.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "qpk_format/lz_decode.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_format.h"
#include "qpk_format/package_patch.h"
#include "qpk_format/package_resource.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_resources.h"
#include "packer/qpk/qpk_bases.h"
#include "packer/qpk/qpk_command.h"
#include "packer/qpk/qpk_delta.h"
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
constexpr uint16_t kRcDataType = 10;  // RT_RCDATA
constexpr uint16_t kFeaturesId = UPDATER_FEATURES_ID;
constexpr uint32_t kFeaturesMagic = UPDATER_FEATURES_MAGIC;
constexpr uint32_t kReadsDeltaEntries = UPDATER_FEATURE_DELTA_ENTRIES;
// The package goes into the program in slices of this size.
constexpr uint64_t kProgramSlice = uint64_t(1) << 20;

// The package a folder gave: what the summary says of it, and the update script the
// version information takes its texts from (as the package holds it).
struct MadePackage {
  size_t entryCount = 0;  // the folder's files
  std::vector<PatchMade> patches;
  uint64_t size = 0;
  std::optional<std::vector<uint8_t>> script;
};

// The package of the folder `options.operands[0]`, written into `file` (opened beside
// `near` once the folder was read, so that it is not among the folder's files): its
// files listed, the script read, stored as code page 932 and checked (unless
// --no-check), then every file read and compressed as the writer goes; in `note`, what
// became of a script in another encoding. False after the reasons have been reported.
bool MakePackage(const Options& options, const fs::path& near, OutputFile& file, MadePackage* made,
                 std::string* note, Reporter& report) {
  const std::string& folderArgument = options.operands[0];
  std::vector<FolderFile> files;
  std::optional<FolderFile> output;
  if (!CollectFolder(folderArgument, options.names, options.output, &files, report, &output)) return false;
  std::vector<PackerEntry> entries;
  auto failures = std::make_shared<SourceFailures>();
  if (!ReadFolderFiles(files, options, &entries, report, failures)) return false;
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
  made->entryCount = entries.size();
  if (!AddDeltaEntries(files, &entries, options, &made->patches, report)) {
    report.Error(options.output, "not written: the patches cannot be made (above)");
    return false;
  }
  std::string problem;
  if (!file.Open(near, &problem)) {
    report.Error(options.output, problem);
    return false;
  }

  uint64_t total = 0;
  for (const PackerEntry& entry : entries) total += entry.source ? entry.sourceSize : entry.data.size();
  ProgressBar bar(report.stream(), options.progressTerminal && !options.quiet, "packing", total);
  const ProgressAttachment attached(report, bar);
  PackOptions packOptions;
  packOptions.parse = options.fast ? LzParse::Lazy : LzParse::Optimal;
  packOptions.threads = options.threads;
  packOptions.progress = [&bar](uint64_t done) { bar.Update(done); };
  const bool written = WritePackageTo(entries, packOptions, file, &problem);
  bar.Clear();
  report.SetProgress(nullptr);
  if (!written) {
    std::string label, failure;
    if (failures->First(&label, &failure)) {
      report.Error(label, failure);
      report.Error(options.output, "not written: a file could not be read (above)");
    } else {
      report.Error(options.output, problem);
    }
    return false;
  }
  if (entries.empty()) report.Warning(folderArgument, "no files to pack; the package is empty");
  made->size = file.size();
  for (const PackerEntry& entry : entries) {
    if (IsScriptName(entry.name)) {
      made->script = entry.data;  // the first, as the updater takes it
      break;
    }
  }
  return true;
}

// Reads `count` bytes of a package at `offset`; false with why in `problem`.
using PackageBytes = std::function<bool(uint64_t offset, uint8_t* to, size_t count, std::string* problem)>;

// The header and directory of the package of `size` bytes that `read` gives, checked as
// the digest needs them (CheckPackageHeader, then the directory as LoadPackageDirectory
// takes it). False with what is wrong in `problem`.
bool ReadPackageDirectory(const PackageBytes& read, uint64_t size, PackageHeader* header,
                          std::vector<PackageEntry>* directory, std::string* problem) {
  if (size > 0xFFFFFFFFu) {
    *problem = "a package is smaller than 4 GiB";
    return false;
  }
  const uint32_t imageSize = uint32_t(size);
  uint8_t head[PackageHeaderSize] = {};
  if (size >= PackageHeaderSize && !read(0, head, PackageHeaderSize, problem)) return false;
  // The header check reads the header's bytes only; the size is what it holds them to.
  PackageProblem found = CheckPackageHeader(head, imageSize, header);
  if (found.fault != PackageFault::None) {
    *problem = DescribePackageFault(found.fault);
    return false;
  }
  directory->assign(header->EntryCount, PackageEntry{});
  const uint32_t directoryBytes = header->EntryCount * PackageEntrySize;
  if (IsDirectoryCompressed(*header)) {
    std::vector<uint8_t> stream(imageSize - header->DirectoryOffset);
    if (!stream.empty() && !read(header->DirectoryOffset, stream.data(), stream.size(), problem)) return false;
    const LzDecodeReport decoded = LzDecodeStream(reinterpret_cast<uint8_t*>(directory->data()), directoryBytes,
                                                  stream.data(), uint32_t(stream.size()));
    if (decoded.status != LzStatus::Ok) {
      *problem = DescribePackageFault(PackageFault::DirectoryCorrupt);
      return false;
    }
  } else if (directoryBytes != 0 &&
             !read(header->DirectoryOffset, reinterpret_cast<uint8_t*>(directory->data()), directoryBytes, problem)) {
    return false;
  }
  uint64_t offset = PackageHeaderSize;
  for (const PackageEntry& entry : *directory) {
    if (const PackageFault fault = CheckPackageEntry(entry, offset, imageSize); fault != PackageFault::None) {
      *problem = DescribePackageFault(fault);
      return false;
    }
    offset += PackageBlockSpan(entry.StoredSize);
  }
  return true;
}

// Whether the stub says it reads delta entries: its RCDATA resource of the features, in
// the package's language, whose word of feature bits has that bit.
bool StubReadsDeltaEntries(const std::vector<PeResource>& resources) {
  const PeResource* features = FindPeResource(resources, PeResourceKey::Id(kRcDataType),
                                              PeResourceKey::Id(kFeaturesId), kPackageLanguage);
  if (features == nullptr || features->data.size() < 8) return false;
  const auto word = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | features->data[at + size_t(i)];
    return value;
  };
  return word(0) == kFeaturesMagic && (word(4) & kReadsDeltaEntries) != 0;
}

// Writes `count` bytes to the program and its checksum.
bool Emit(OutputFile& program, PeChecksumStream& checksum, const uint8_t* bytes, size_t count,
          std::string* problem) {
  checksum.Add(bytes, count);
  return program.Write(bytes, count, problem);
}

// The program `options.output`: the stub's bytes with the package `read` gives (of
// `packageSize` bytes) as its package resource, the digest beside it, and the icon and
// version information the options and `script` give, as EmbedPackageWithDigest makes it;
// written as the package's bytes are copied in, the digest and the checksum computed as
// they go by, so that neither the package nor the program is ever held whole. False after
// a message.
bool WriteProgram(const Options& options, const std::string& stub, const std::vector<uint8_t>& stubBytes,
                  const std::vector<IconImage>& icon, const std::vector<uint8_t>* script,
                  uint64_t packageSize, const PackageBytes& read, uint64_t* programSize, Reporter& report) {
  std::vector<PeResource> looks;
  if (!ProgramResources(options, icon, script, &looks, report)) return false;
  std::string problem;
  std::vector<PeResource> carried;
  const bool stubResourcesRead = ReadPeResources(stubBytes, &carried, &problem);
  if (stubResourcesRead) {
    for (const PeResource* other : OtherPackageResources(carried)) {
      report.Warning(stub, "its resource " + DescribeUpdateResource(*other) +
                               " is dropped: the updater takes only its package and digest in "
                               "language 1041, and refuses a program that carries another");
    }
  }
  PackageHeader header{};
  std::vector<PackageEntry> directory;
  if (!ReadPackageDirectory(read, packageSize, &header, &directory, &problem)) {
    report.Error(stub, "cannot embed into it: the package: " + problem);
    return false;
  }
  // An updater that knows no delta entries would take the package's patches for damage
  // and stop at the first file that has no whole entry.
  if (std::any_of(directory.begin(), directory.end(), [](const PackageEntry& e) { return IsDeltaEntry(e); }) &&
      !(stubResourcesRead && StubReadsDeltaEntries(carried))) {
    report.Error(stub, "cannot embed into it: the package carries patches (delta entries), and this updater "
                       "does not say that it reads them (no resource RCDATA " + std::to_string(kFeaturesId) +
                       " in language 1041 with its bit 0); use an updater that does, or pack without --base");
    return false;
  }
  const uint32_t digestSize = PackageDigestSize(header.EntryCount);
  if (digestSize == 0) {
    report.Error(stub, "cannot embed into it: the package: too many entries for a digest");
    return false;
  }
  PeProgramPlan plan;
  if (!PlanPackageEmbedding(stubBytes, packageSize, digestSize, looks, &plan, &problem)) {
    report.Error(stub, "cannot embed into it: " + problem);
    return false;
  }
  if (stubResourcesRead && FindPeResource(carried, PeResourceKey::Id(kDialogType),
                                          PeResourceKey::Id(kWizardDialog), kPackageLanguage) == nullptr) {
    report.Warning(stub, "it has no dialog 101 in language 1041, so it is hardly the updater; "
                         "the result will not show the wizard");
  }

  OutputFile program;
  if (!program.Open(tool::PathFromUtf8(options.output), &problem)) {
    report.Error(options.output, problem);
    return false;
  }
  PeChecksumStream checksum(plan.checksumField);
  PackageDigestStream digest;
  std::vector<uint8_t> record(digestSize);
  BeginPackageDigest(&digest, uint32_t(packageSize), header, directory.data(), record.data());
  bool fine = Emit(program, checksum, plan.bytes.data(), size_t(plan.packageAt), &problem);
  std::vector<uint8_t> slice(size_t(std::min<uint64_t>(packageSize, kProgramSlice)));
  for (uint64_t at = 0; fine && at < packageSize;) {
    const size_t count = size_t(std::min<uint64_t>(packageSize - at, slice.size()));
    if (!read(at, slice.data(), count, &problem)) {
      report.Error(options.output, "not written: the package: " + problem);
      return false;
    }
    AddToPackageDigest(&digest, slice.data(), count);
    fine = Emit(program, checksum, slice.data(), count, &problem);
    at += count;
  }
  FinishPackageDigest(&digest);
  const uint64_t digestInBytes = plan.digestAt - plan.packageSize;
  std::copy(record.begin(), record.end(), plan.bytes.begin() + std::ptrdiff_t(digestInBytes));
  fine = fine && Emit(program, checksum, plan.bytes.data() + plan.packageAt,
                      size_t(plan.bytes.size() - plan.packageAt), &problem);
  uint8_t sum[4];
  const uint32_t value = checksum.Finish();
  for (int i = 0; i < 4; ++i) sum[i] = uint8_t(value >> (8 * i));
  fine = fine && program.WriteAt(plan.checksumField, sum, 4, &problem);
  if (!fine) {
    report.Error(options.output, problem);
    return false;
  }
  *programSize = program.size();
  const OutputWrite written = program.Commit(nullptr);
  if (!written.written()) {
    report.Error(options.output, written.problem);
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
  OutputFile file;
  MadePackage made;
  std::string note;
  if (!MakePackage(options, tool::PathFromUtf8(options.output), file, &made, &note, report)) return 1;
  if (const OutputWrite written = file.Commit(nullptr); !written.written()) {
    report.Error(options.output, written.problem);
    return 1;
  }
  if (!options.quiet) {
    if (!note.empty()) out << note << "\n";
    out << "packed " << Plural(made.entryCount, "file", "files") << " into " << options.output << " ("
        << made.size << " bytes)";
    if (!options.bases.empty()) out << ", " << PatchCount(made.patches.size());
    out << "\n";
    WritePatchSummary(made.patches, out);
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
  // The package goes to a temporary file beside the program, removed when the build
  // ends, and is copied from there into the program.
  OutputFile package;
  MadePackage made;
  std::string note;
  if (!MakePackage(options, tool::PathFromUtf8(options.output), package, &made, &note, report)) return 1;
  const PackageBytes read = [&package](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
    return package.ReadAt(offset, to, count, problem);
  };
  uint64_t programSize = 0;
  if (!WriteProgram(options, stub, stubBytes, icon, made.script ? &*made.script : nullptr, made.size, read,
                    &programSize, report)) {
    return 1;
  }
  if (!options.quiet) {
    if (!note.empty()) out << note << "\n";
    out << "built " << options.output << " (" << programSize << " bytes) from " << stub
        << " and " << Plural(made.entryCount, "file", "files") << " (a package of " << made.size
        << " bytes)";
    if (!options.bases.empty()) out << ", " << PatchCount(made.patches.size());
    out << "\n";
    WritePatchSummary(made.patches, out);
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
  const std::vector<uint8_t>& image = package.image;
  const PackageBytes read = [&image](uint64_t offset, uint8_t* to, size_t count, std::string*) {
    std::copy(image.begin() + std::ptrdiff_t(offset), image.begin() + std::ptrdiff_t(offset + count), to);
    return true;
  };
  const std::optional<std::vector<uint8_t>> script = PackageScript(image);
  uint64_t programSize = 0;
  if (!WriteProgram(options, stub, stubBytes, icon, script ? &*script : nullptr, image.size(), read,
                    &programSize, report)) {
    return 1;
  }
  if (!options.quiet) {
    out << "embedded " << packagePath << " (a package of " << image.size()
        << " bytes) into " << options.output << " (" << programSize << " bytes)\n";
  }
  return 0;
}

}  // namespace qpk
