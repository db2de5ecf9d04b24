// The qpk commands.
//
// Reading. A package is read whole into memory, from a .qpk file or from the package
// resource of an updater .exe, and goes through the format layer: the header check, then
// the directory (copied or decoded), then a check of each entry's record and data of its
// own. Each entry is checked on its own so that one damaged entry neither hides the
// faults of the others (verify) nor keeps the sound ones from being extracted (extract).
// Before anything is allocated for decoded data, its recorded size is held against the
// most that the stream's length can produce, so a crafted size in a tiny file cannot make
// the tool ask for gigabytes; and the room for it grows only as the stream proves that
// it yields that much (DecodeGrowing), so a damaged stream in a large file cannot either.
// Should the system still refuse memory, the command ends with a message and status 1.
//
// Names. Entry names are code page 932 bytes (entry_names.h); file names are converted
// to and from them, or taken as bytes with --names=bytes.
//
// Making. pack and build read the folder's files in the byte order of their entry names,
// check the update script against them with the updater's own reading (script_check.h),
// and only then compress. The same folder and options always give the same bytes.
//
// Writing. Every file, the package, the program and each extracted entry, is written to
// a temporary file in the target's folder, stamped, and renamed over the target only
// when complete, so a failure never leaves a half-written file in its place.
#include "packer/qpk_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <new>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "package/lz_decode.h"
#include "package/package_digest.h"
#include "package/package_format.h"
#include "package/package_resource.h"
#include "packer/entry_names.h"
#include "packer/package_writer.h"
#include "packer/pe_embed.h"
#include "packer/pe_resources.h"
#include "packer/progress.h"
#include "packer/script_check.h"
#include "packer/tool_platform.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kVersion = "qpk 1.0.0";

// The package resource of the updater, and its digest beside it.
const PeResourceKey kPackageType = PeResourceKey::Name(u"UPDATE");
const PeResourceKey kPackageId = PeResourceKey::Id(PackageResourceId);
const PeResourceKey kDigestId = PeResourceKey::Id(PackageDigestResourceId);
constexpr uint16_t kPackageLanguage = PackageResourceLanguage;
constexpr uint16_t kDialogType = 5;
constexpr uint16_t kWizardDialog = 101;

// ---------------------------------------------------------------------------------------
// Help

struct CommandHelp {
  const char* name;
  const char* synopsis;  // after "qpk "
  const char* summary;   // one line for the overview
  const char* details;   // what it does, and its options
};

constexpr CommandHelp kCommands[] = {
    {"build", "build DIR -o OUT.exe [--stub STUB.exe] [options]",
     "pack DIR and embed it into the updater: the program to hand out",
     "Packs every file directly in DIR (UPDATE.INI and the files it names) and embeds the\n"
     "package into a copy of the updater, giving the program a player runs. The update\n"
     "script is checked first (see qpk check --help); errors stop the build, warnings do\n"
     "not.\n"
     "  -o, --output OUT.exe  the program to write\n"
     "  --stub STUB.exe       the updater to embed into (default: updater.exe beside qpk,\n"
     "                        else ../win32/updater.exe from it: the project's build tree)\n"
     "  --store               store the files uncompressed\n"
     "  --fast                compress faster, a little less tightly\n"
     "  --names=cp932|bytes   cp932 (default): file names are text and become code page\n"
     "                        932 entry names; bytes: the names' bytes are the entry names\n"
     "  --time=TIME           give every entry this time instead of its file's, for\n"
     "                        reproducible builds: 2026-05-01T12:00:00Z or @SECONDS\n"
     "  -q, --quiet           no progress bar and no summary line\n"},
    {"pack", "pack DIR -o OUT.qpk [options]", "pack every file directly in DIR into a package",
     "Packs every file directly in DIR into a package, in the byte order of the entry\n"
     "names, each with its file's time. Symbolic links and special files are refused,\n"
     "subfolders skipped. The update script is checked first (see qpk check --help);\n"
     "errors stop the packing, warnings do not.\n"
     "  -o, --output OUT.qpk  the package to write\n"
     "  --store               store the files uncompressed\n"
     "  --fast                compress faster, a little less tightly\n"
     "  --names=cp932|bytes   cp932 (default): file names are text and become code page\n"
     "                        932 entry names; bytes: the names' bytes are the entry names\n"
     "  --time=TIME           give every entry this time: 2026-05-01T12:00:00Z or @SECONDS\n"
     "  --no-check            pack a folder that is no update (no script check)\n"
     "  -q, --quiet           no progress bar and no summary line\n"},
    {"embed", "embed STUB.exe PKG -o OUT.exe [options]",
     "put a package into a prebuilt updater",
     "Writes a copy of the updater STUB.exe that carries the package PKG (a .qpk file or\n"
     "an updater .exe) as its resource UPDATE 102 (language 1041), replacing the one it\n"
     "carries, and the package's digest beside it as UPDATE 103, by which the updater\n"
     "refuses a damaged download. Every other resource and the program itself stay as\n"
     "they are. A signed program is refused: sign the result instead.\n"
     "  -o, --output OUT.exe  the program to write\n"
     "  --no-check            do not check the package's update script\n"
     "  -q, --quiet           no summary line\n"},
    {"check", "check DIR|PKG [--names=cp932|bytes]",
     "check the update script against the package",
     "Reads UPDATE.INI as the updater reads it and holds it against the files of DIR or\n"
     "the entries of PKG: the four required keys of [SETUP]; the numbering of UpdateFile\n"
     "and CopyFile (a gap ends a list, numbers 16 and above are never read); each\n"
     "UpdateFile line as the updater parses it, and its entry in the package; CopyFile\n"
     "disc numbers; RequiredDiskSpace and OverwriteOnly; files that no line names.\n"
     "Exit status 1 when there are errors; warnings alone give 0.\n"
     "  --names=cp932|bytes   how DIR's file names become entry names (as for pack)\n"},
    {"list", "list PKG [--names=cp932|bytes]", "show the entries of a package",
     "Shows each entry of PKG (a .qpk file or an updater .exe): its name, whether it is\n"
     "compressed, its size, its stored size and its time (UTC). For an .exe, the package\n"
     "is held against the digest beside it and the program against its PE checksum; a\n"
     "damaged entry is named, and the exit status is then 1.\n"
     "  --names=cp932|bytes   cp932 (default): names shown as text; bytes: as they are\n"},
    {"extract", "extract PKG DIR [--names=cp932|bytes]",
     "write every entry to DIR with its time",
     "Writes every entry of PKG (a .qpk file or an updater .exe) into DIR, which is\n"
     "created when missing, with the entry's time. Names that could leave DIR are refused.\n"
     "  --names=cp932|bytes   cp932 (default): entry names become text file names;\n"
     "                        bytes: the entry names' bytes are the file names\n"},
    {"verify", "verify PKG", "check every invariant of the package format",
     "Checks that PKG (a .qpk file or an updater .exe) is well-formed and that every\n"
     "entry decodes to its recorded size. For an updater .exe, also that the package\n"
     "matches the digest stored beside it (naming each damaged entry) and that the\n"
     "program's PE checksum is right (a wrong one is a warning: signing tools rewrite it).\n"},
};

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

void PrintOverview(std::ostream& out) {
  out << "usage: qpk COMMAND [options] ARGUMENTS\n\n"
         "The publisher's tool of the game updater: from a folder with an UPDATE.INI to the\n"
         "updater.exe a player runs.\n\ncommands:\n";
  for (const CommandHelp& c : kCommands) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-9s %s\n", c.name, c.summary);
    out << line;
  }
  out << "\nA package PKG is a .qpk file or an updater .exe that carries one.\n"
         "qpk COMMAND --help describes a command; qpk --version shows the version.\n"
         "Exit status: 0 done, 1 failure (the message names the file and what is wrong),\n"
         "2 a usage error.\n";
}

void PrintCommandHelp(std::ostream& out, const CommandHelp& c) {
  out << "usage: qpk " << c.synopsis << "\n\n" << c.details;
}

int UsageError(std::ostream& err, const CommandHelp* command, const std::string& what) {
  err << "qpk: " << what << "\n";
  if (command != nullptr) {
    err << "usage: qpk " << command->synopsis << "\n"
        << "Try 'qpk " << command->name << " --help'.\n";
  } else {
    err << "usage: qpk COMMAND [options] ARGUMENTS\nTry 'qpk --help'.\n";
  }
  return 2;
}

// ---------------------------------------------------------------------------------------
// Messages

class Reporter {
 public:
  explicit Reporter(std::ostream& err) : err_(err) {}
  void Error(const std::string& where, const std::string& what) {
    Clear();
    err_ << "qpk: " << where << ": " << what << "\n";
    ++errors_;
  }
  void Warning(const std::string& where, const std::string& what) {
    Clear();
    err_ << "qpk: " << where << ": warning: " << what << "\n";
    ++warnings_;
  }
  int errors() const { return errors_; }
  int warnings() const { return warnings_; }
  std::ostream& stream() { return err_; }
  // A progress bar on the same stream, taken off its line before each message.
  void SetProgress(ProgressBar* bar) { bar_ = bar; }

 private:
  void Clear() {
    if (bar_ != nullptr) bar_->Clear();
  }
  std::ostream& err_;
  int errors_ = 0;
  int warnings_ = 0;
  ProgressBar* bar_ = nullptr;
};

std::string SystemMessage(int error) { return std::generic_category().message(error); }

std::string Label(const fs::path& path) { return tool::Utf8FromPath(path); }

std::string EntryLabel(uint32_t index, std::string_view name) {
  return "entry " + std::to_string(index) + " \"" + DisplayText(name) + "\"";
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ---------------------------------------------------------------------------------------
// Times: FILETIME values, 100 ns units since 1601, UTC

constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr uint64_t kTicksPerSecond = 10'000'000;

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = unsigned(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + int64_t(dayOfEra) - 719468;
}

// UTC, ISO 8601: 2026-12-18T16:42:03Z, with .1234567 before the Z when the 100 ns part
// is not zero. Any FILETIME value can be shown.
std::string FormatFileTime(uint64_t fileTime) {
  uint64_t seconds = fileTime / kTicksPerSecond;
  unsigned fraction = unsigned(fileTime % kTicksPerSecond);
  int64_t z = int64_t(seconds / 86400) - 134774 + 719468;  // days counted from 0000-03-01
  unsigned secondOfDay = unsigned(seconds % 86400);
  // Civil date from a day count (proleptic Gregorian calendar).
  int64_t era = z / 146097;
  unsigned dayOfEra = unsigned(z - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);

  char text[64];
  int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", (long long)year,
                        month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
  if (fraction != 0) std::snprintf(text + n, sizeof text - n, ".%07u", fraction);
  return std::string(text) + "Z";
}

// The value of --time: YYYY-MM-DDTHH:MM:SS[.fraction]Z (UTC) or @SECONDS since 1970.
std::optional<uint64_t> ParseTimeOption(const std::string& text) {
  int64_t seconds = 0;
  uint64_t fraction = 0;
  if (!text.empty() && text[0] == '@') {
    const std::string digits = text.substr(1);
    const size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
    if (digits.size() == start || digits.size() > 16 ||
        digits.find_first_not_of("0123456789", start) != std::string::npos) {
      return {};
    }
    seconds = std::stoll(digits);
  } else {
    unsigned year, month, day, hour, minute, second;
    int consumed = 0;
    if (text.size() < 20 || std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%n", &year, &month,
                                        &day, &hour, &minute, &second, &consumed) != 6 ||
        consumed != 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
      return {};
    }
    static const unsigned daysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > daysIn[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
      return {};
    }
    std::string rest = text.substr(19);
    if (!rest.empty() && rest[0] == '.') {
      const size_t digits = rest.find_first_not_of("0123456789", 1);
      if (digits == 1 || digits == std::string::npos || digits > 8) return {};
      std::string ticks = rest.substr(1, digits - 1);
      ticks.resize(7, '0');
      fraction = std::stoull(ticks);
      rest = rest.substr(digits);
    }
    if (rest != "Z") return {};
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  }
  if (seconds < -kSecondsFrom1601To1970) return {};
  return uint64_t(seconds + kSecondsFrom1601To1970) * kTicksPerSecond + fraction;
}

// ---------------------------------------------------------------------------------------
// Files

// Reads the whole file; on failure `problem` says why.
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>* data, std::string* problem) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec) {
    *problem = "cannot read: " + ec.message();
    return false;
  }
  if (fs::is_directory(status)) {
    *problem = "cannot read: it is a folder";
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = "cannot open: " + SystemMessage(errno ? errno : EIO);
    return false;
  }
  data->clear();
  if (auto size = fs::file_size(path, ec); !ec) data->reserve(size_t(size));
  char chunk[1 << 16];
  while (in) {
    in.read(chunk, sizeof chunk);
    data->insert(data->end(), chunk, chunk + in.gcount());
  }
  if (in.bad()) {
    *problem = "cannot read: " + SystemMessage(errno ? errno : EIO);
    return false;
  }
  return true;
}

// What a file that is not a regular one is, in words; null for a regular file.
const char* SpecialKind(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::regular: return nullptr;
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::directory: return "a folder";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

std::string TemporaryName() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, ".qpk-%016llx.tmp", (unsigned long long)random());
  return text;
}

// Writes `data` to a temporary file beside `target`, gives it `fileTime` when there is
// one, and only then renames it over `target`. On failure the temporary file is removed,
// `target` is as it was, and `problem` says why.
bool WriteFileAtomically(const fs::path& target, const uint8_t* data, size_t size,
                         const uint64_t* fileTime, std::string* problem) {
  fs::path temporary = target.parent_path() / TemporaryName();
  std::error_code ec;
  // Only a regular file is replaced: a rename over a link, a device or a FIFO would put a
  // file in its place (as root, over /dev/full).
  const fs::file_status existing = fs::symlink_status(target, ec);
  if (!ec && fs::exists(existing)) {
    if (const char* kind = SpecialKind(existing)) {
      *problem = std::string("not replaced: it is ") + kind + ", and qpk replaces only regular files";
      return false;
    }
  }
  ec.clear();
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      *problem = "cannot create a file in its folder: " + SystemMessage(errno ? errno : EIO);
      return false;
    }
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.close();
    if (!out) {
      *problem = "cannot write: " + SystemMessage(errno ? errno : EIO);
      fs::remove(temporary, ec);
      return false;
    }
  }
  if (fileTime != nullptr && !tool::WriteFileTime(temporary, *fileTime, problem)) {
    fs::remove(temporary, ec);
    return false;
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    *problem = "cannot replace: " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Reading packages

struct OpenedPackage {
  std::vector<uint8_t> image;
  bool fromProgram = false;  // the package resource of an .exe
  PackageHeader header{};
  std::vector<PackageEntry> directory;
  std::vector<uint64_t> offsets;
  // The digest the program carries beside its package (none for a package file or a
  // program without one), and what holding the package against it found.
  std::optional<std::vector<uint8_t>> digest;
  bool damaged = false;                // the package does not match its digest
  bool untrusted = false;              // ... and no entry can be trusted: the digest cannot
                                       // be read, or the header or directory is damaged
  std::vector<bool> damagedEntries;    // by index: the entry's data does not match
};

uint32_t ImageSize(const OpenedPackage& package) { return uint32_t(package.image.size()); }

std::string EntryName(const PackageEntry& entry) {
  const char* begin = entry.EntryName;
  const char* end = begin + sizeof entry.EntryName;
  return std::string(begin, std::find(begin, end, '\0'));
}

std::string DescribeLzReport(const LzDecodeReport& report, uint64_t streamLength,
                             uint64_t expectedSize) {
  return std::string(DescribeLzStatus(report.status)) + " (at stream byte " +
         std::to_string(report.bytesRead) + " of " + std::to_string(streamLength) + ", " +
         std::to_string(report.bytesWritten) + " of " + std::to_string(expectedSize) +
         " bytes decoded)";
}

// Decodes the stream of `length` bytes that is to yield `size` bytes into `out`, which
// grows to hold them. The room is taken as the stream proves it fills it: 1 MiB (or what
// `out` already holds) at first, then eight times as much each time the stream fills it
// up, so a damaged stream costs at most about eight times what it really decodes to, and
// a sound one at most a seventh more decoding. The report is the one a decode with the
// whole room gives: the decoder works alike on any room until the output reaches it.
LzDecodeReport DecodeGrowing(const uint8_t* stream, uint32_t length, uint32_t size,
                             std::vector<uint8_t>* out) {
  constexpr uint64_t kFirstRoom = 1 << 20;
  uint64_t room = std::min<uint64_t>(size, std::max<uint64_t>(kFirstRoom, out->size()));
  for (;;) {
    if (out->size() < room) out->resize(size_t(room));
    LzDecodeReport report = LzDecodeStream(out->data(), uint32_t(room), stream, length);
    if (room == size) return report;
    if (report.status != LzStatus::OutputOverflow) {
      // It ended or broke before `size` bytes: with the whole room it is short, or
      // breaks at the same place.
      if (report.status == LzStatus::Ok) report.status = LzStatus::OutputShort;
      return report;
    }
    room = std::min<uint64_t>(size, room * 8);
  }
}

// The package a program carries as its resource UPDATE 102 in language 1041, and the
// digest beside it (UPDATE 103) when there is one.
bool TakePackageResource(const std::string& path, std::vector<uint8_t>* image, Reporter& report,
                         std::optional<std::vector<uint8_t>>* digest = nullptr) {
  std::vector<PeResource> resources;
  std::string problem;
  if (!ReadPeResources(*image, &resources, &problem)) {
    report.Error(path, "a program whose resources cannot be read: " + problem);
    return false;
  }
  const PeResource* found = FindPeResource(resources, kPackageType, kPackageId, kPackageLanguage);
  if (found == nullptr) {
    std::string other;
    for (const PeResource& r : resources) {
      if (r.type == kPackageType && r.name == kPackageId) {
        other = "; it has one in language " + std::to_string(r.language);
      }
    }
    report.Error(path, "a program that carries no package (no resource UPDATE 102 in language "
                       "1041" + other + ")");
    return false;
  }
  // An empty digest resource counts as none, as it does for the updater (which cannot
  // load a resource of no bytes).
  if (digest != nullptr) {
    const PeResource* carried = FindPeResource(resources, kPackageType, kDigestId, kPackageLanguage);
    if (carried != nullptr && !carried->data.empty()) *digest = carried->data;
  }
  std::vector<uint8_t> package = found->data;
  *image = std::move(package);
  return true;
}

// A program's PE checksum, when it has one, against its bytes. A wrong one is only a
// warning: signing tools and other resource editors rewrite programs without it.
void CheckProgramChecksum(const std::string& path, const std::vector<uint8_t>& program, Reporter& report) {
  uint64_t field = 0;
  if (!PeChecksumOffset(program, &field)) return;
  const uint32_t stored = uint32_t(program[field]) | uint32_t(program[field + 1]) << 8 |
                          uint32_t(program[field + 2]) << 16 | uint32_t(program[field + 3]) << 24;
  if (stored == 0) return;  // no checksum recorded
  const uint32_t computed = PeChecksum(program, field);
  if (stored != computed) {
    char text[120];
    std::snprintf(text, sizeof text, "its PE checksum is 0x%08X, but its bytes give 0x%08X",
                  unsigned(stored), unsigned(computed));
    report.Warning(path, std::string(text) +
                             ": the file was changed after it was written (a signing tool may "
                             "have done that; otherwise it is damaged)");
  }
}

// Holds the package against the digest its program carries. Reports a digest that cannot
// be read, a package of another length or content, and a damaged header or directory;
// records which entries' data do not match (ReportDamagedEntries names them).
void CheckCarriedDigest(const std::string& path, OpenedPackage* package, Reporter& report) {
  const std::vector<uint8_t>& record = *package->digest;
  const std::vector<uint8_t>& image = package->image;
  const uint32_t imageSize = uint32_t(image.size());
  PackageDigestView view;
  if (record.size() > 0xFFFFFFFFu) {
    package->damaged = package->untrusted = true;
    report.Error(path, std::string(DescribeDigestFault(DigestFault::RecordMalformed)) +
                           ": the package cannot be checked");
    return;
  }
  const DigestFault fault = ReadPackageDigest(record.data(), uint32_t(record.size()), &view);
  if (fault != DigestFault::None) {
    package->damaged = package->untrusted = true;
    report.Error(path, std::string(DescribeDigestFault(fault)) +
                           " (resource UPDATE " + std::to_string(PackageDigestResourceId) +
                           "): the package cannot be checked");
    return;
  }
  const DigestFault whole = CheckPackageDigest(image.data(), imageSize, record.data(), uint32_t(record.size()));
  if (whole == DigestFault::None) return;
  package->damaged = true;
  if (whole == DigestFault::SizeMismatch) {
    report.Error(path, "its package is " + std::to_string(imageSize) + " bytes, but its digest "
                       "records " + std::to_string(view.PackageSize) + ": the package " +
                       (imageSize < view.PackageSize ? "is cut short" : "has grown"));
  } else {
    report.Error(path, DescribeDigestFault(whole));
  }
  // The regions qpk writes do not overlap: a record whose regions cover more bytes than
  // the package had is not qpk's, and checking it region by region could take as long as
  // its crafter liked.
  uint64_t covered = 0;
  for (uint32_t i = 0; i < view.RegionCount; ++i) covered += PackageDigestRegionAt(view, i).Length;
  if (covered > view.PackageSize) {
    package->untrusted = true;
    report.Error(path, "its digest's regions cover more than the package: it cannot say what is damaged");
    return;
  }
  package->damagedEntries.assign(view.RegionCount > PackageDigestFixedRegions
                                     ? view.RegionCount - PackageDigestFixedRegions : 0, false);
  bool located = false;
  for (uint32_t i = 0; i < view.RegionCount; ++i) {
    const PackageDigestRegion region = PackageDigestRegionAt(view, i);
    if (PackageRegionMatches(image.data(), imageSize, region)) continue;
    located = true;
    const std::string where = " (" + std::to_string(region.Length) + " bytes at offset " +
                              std::to_string(region.Offset) + ")";
    const bool cut = uint64_t(region.Offset) + region.Length > imageSize;
    const std::string what = cut ? "cut off: it reaches past the end of the package" + where
                                 : "damaged: it does not match the package's digest" + where;
    if (i < PackageDigestFixedRegions) {
      report.Error(path + (i == 0 ? ": the package header" : ": the directory"), what);
      package->untrusted = true;
    } else {
      package->damagedEntries[i - PackageDigestFixedRegions] = true;
    }
  }
  if (!located) {
    report.Error(path, "the damage lies outside the header, the directory and every entry's "
                       "data (in the filler between blocks)");
  }
}

// Names each entry whose data did not match the digest (CheckCarriedDigest), by the
// directory when it could be read.
void ReportDamagedEntries(const std::string& path, const OpenedPackage& package, Reporter& report) {
  for (size_t i = 0; i < package.damagedEntries.size(); ++i) {
    if (!package.damagedEntries[i]) continue;
    const std::string label = i < package.directory.size()
                                  ? EntryLabel(uint32_t(i), EntryName(package.directory[i]))
                                  : "entry " + std::to_string(i);
    const std::string what = i < package.offsets.size() &&
                                     package.offsets[i] + package.directory[i].StoredSize > package.image.size()
                                 ? "cut off: its data reaches past the end of the package"
                                 : "damaged: its data does not match the package's digest";
    report.Error(path + ": " + label, what);
  }
}

// Reads the package at `path` (a package file, or a program that carries one) and its
// directory. False, after a message, when the file cannot be read or has no usable
// header and directory. The entries themselves are not checked here (CheckEntry).
bool OpenPackageFile(const std::string& path, OpenedPackage* package, Reporter& report) {
  std::string problem;
  if (!ReadWholeFile(tool::PathFromUtf8(path), &package->image, &problem)) {
    report.Error(path, problem);
    return false;
  }
  if (package->image.size() >= 2 && package->image[0] == 'M' && package->image[1] == 'Z') {
    CheckProgramChecksum(path, package->image, report);
    if (!TakePackageResource(path, &package->image, report, &package->digest)) return false;
    package->fromProgram = true;
  }
  if (package->image.size() > 0xFFFFFFFFu) {
    report.Error(path, "too large for a package (" + std::to_string(package->image.size()) +
                           " bytes; a package is smaller than 4 GiB)");
    return false;
  }
  if (package->digest) CheckCarriedDigest(path, package, report);
  const uint32_t imageSize = ImageSize(*package);
  PackageHeader& header = package->header;
  PackageProblem checked = CheckPackageHeader(package->image.data(), imageSize, &header);
  if (checked.fault != PackageFault::None) {
    std::string detail;
    if (checked.fault == PackageFault::DirectoryOutside) {
      detail = " (directory at offset " + std::to_string(header.DirectoryOffset) + ", " +
               std::to_string(header.EntryCount) + " entries, package of " +
               std::to_string(imageSize) + " bytes)";
    } else if (checked.fault == PackageFault::CountOverflow) {
      detail = " (" + std::to_string(header.EntryCount) + ")";
    } else if (checked.fault == PackageFault::DirectoryCorrupt) {
      detail = ": a stream of " + std::to_string(imageSize - header.DirectoryOffset) +
               " bytes at offset " + std::to_string(header.DirectoryOffset) +
               " cannot hold " + std::to_string(header.EntryCount) + " entries";
    }
    report.Error(path, (package->fromProgram ? "its package: " : "") +
                           std::string(DescribePackageFault(checked.fault)) + detail);
    return false;
  }

  const uint64_t directoryBytes = uint64_t(header.EntryCount) * PackageEntrySize;
  const uint64_t streamLength = uint64_t(imageSize) - header.DirectoryOffset;
  if (IsDirectoryCompressed(header)) {
    // Decoded once with growing room before room for every entry is taken.
    std::vector<uint8_t> trial;
    const LzDecodeReport lz = DecodeGrowing(package->image.data() + header.DirectoryOffset,
                                            uint32_t(streamLength), uint32_t(directoryBytes), &trial);
    if (lz.status != LzStatus::Ok) {
      report.Error(path, std::string(DescribePackageFault(PackageFault::DirectoryCorrupt)) +
                             " at offset " + std::to_string(header.DirectoryOffset) + ": " +
                             DescribeLzReport(lz, streamLength, directoryBytes));
      return false;
    }
  }
  package->directory.assign(header.EntryCount, PackageEntry{});
  PackageProblem loaded =
      LoadPackageDirectory(package->image.data(), imageSize, header, package->directory.data());
  switch (loaded.fault) {
    case PackageFault::None:
    case PackageFault::NameUnterminated:
    case PackageFault::DataOutside:
    case PackageFault::StoredSizeMismatch:
    case PackageFault::EntryCorrupt:
      break;  // faults of single entries: CheckEntry finds and reports each of them
    case PackageFault::DirectoryCorrupt:
      report.Error(path, std::string(DescribePackageFault(loaded.fault)) + " at offset " +
                             std::to_string(header.DirectoryOffset) + ": " +
                             DescribeLzReport(loaded.lz, streamLength, directoryBytes));
      return false;
    default:
      report.Error(path, DescribePackageFault(loaded.fault));
      return false;
  }
  package->offsets.assign(header.EntryCount, 0);
  ComputeDataOffsets(package->directory.data(), header.EntryCount, package->offsets.data());
  ReportDamagedEntries(path, *package, report);
  return true;
}

// What is wrong with entry `index` (its record, the place of its data, its stored size,
// its stream); empty when it is sound. Then `*bytes` points at its EntrySize bytes, in
// the image for a stored entry or in `decoded` for a compressed one, and `*streamEnd`
// is where its data ends (where its stream's end marker ends, for a compressed entry).
std::string CheckEntry(const OpenedPackage& package, uint32_t index, std::vector<uint8_t>* decoded,
                       const uint8_t** bytes, uint32_t* streamEnd) {
  const PackageEntry& entry = package.directory[index];
  const uint64_t offset = package.offsets[index];
  const PackageFault fault = CheckPackageEntry(entry, offset, ImageSize(package));
  switch (fault) {
    case PackageFault::None:
      break;
    case PackageFault::DataOutside:
      return std::string(DescribePackageFault(PackageFault::DataOutside)) + " (offset " +
             std::to_string(offset) + ", " + std::to_string(entry.StoredSize) +
             " bytes, package of " + std::to_string(package.image.size()) + " bytes)";
    case PackageFault::StoredSizeMismatch:
      return std::string(DescribePackageFault(PackageFault::StoredSizeMismatch)) + " (size " +
             std::to_string(entry.EntrySize) + ", stored size " +
             std::to_string(entry.StoredSize) + ")";
    default:
      return DescribePackageFault(fault);
  }
  if (!IsEntryCompressed(entry)) {
    *bytes = package.image.data() + offset;
    *streamEnd = entry.StoredSize;
    return {};
  }
  if (entry.EntrySize > LzMaxDecodedSize(entry.StoredSize)) {
    return std::string(DescribePackageFault(PackageFault::EntryCorrupt)) + ": a stream of " +
           std::to_string(entry.StoredSize) + " bytes cannot decode to " +
           std::to_string(entry.EntrySize) + " bytes";
  }
  // The buffer only grows, and is not cleared: a decode that reports Ok has written every
  // one of the EntrySize bytes, and after any other result the bytes are not used.
  LzDecodeReport lz =
      DecodeGrowing(package.image.data() + offset, entry.StoredSize, entry.EntrySize, decoded);
  if (lz.status != LzStatus::Ok) {
    return std::string(DescribePackageFault(PackageFault::EntryCorrupt)) + ": " +
           DescribeLzReport(lz, entry.StoredSize, entry.EntrySize);
  }
  *bytes = decoded->data();
  *streamEnd = lz.bytesRead;
  return {};
}

// ---------------------------------------------------------------------------------------
// Options

struct Options {
  std::vector<std::string> operands;
  std::string output;
  std::string stub;
  std::optional<uint64_t> time;
  NameMode names = NameMode::Cp932;
  bool store = false;
  bool fast = false;
  bool noCheck = false;
  bool quiet = false;
  bool help = false;
  bool progressTerminal = false;  // standard error is a terminal
};

struct OptionRule {
  const char* name;    // long form
  char shortName;      // 0 when none
  bool takesValue;
  const char* commands;  // the commands that take it, space-separated
};

constexpr OptionRule kOptions[] = {
    {"--output", 'o', true, "pack build embed"},
    {"--stub", 0, true, "build"},
    {"--time", 0, true, "pack build"},
    {"--names", 0, true, "pack build check list extract"},
    {"--store", 0, false, "pack build"},
    {"--fast", 0, false, "pack build"},
    {"--no-check", 0, false, "pack embed"},
    {"--quiet", 'q', false, "pack build embed"},
    {"--help", 'h', false, "build pack embed check list extract verify"},
};

bool TakesOption(const OptionRule& option, const std::string& command) {
  std::string_view list = option.commands;
  while (!list.empty()) {
    const size_t space = list.find(' ');
    if (list.substr(0, space) == command) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Parses the arguments after the command. Empty on success, else what is wrong.
std::string ParseOptions(const CommandHelp& command, const std::vector<std::string>& args,
                         Options* options) {
  bool operandsOnly = false;
  std::vector<std::string> seen;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operandsOnly || arg.size() < 2 || arg[0] != '-') {
      options->operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operandsOnly = true;
      continue;
    }
    std::string name = arg, value;
    bool hasValue = false;
    if (arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
      name = arg.substr(0, arg.find('='));
      value = arg.substr(arg.find('=') + 1);
      hasValue = true;
    }
    const OptionRule* known = nullptr;
    for (const OptionRule& o : kOptions) {
      if (name == o.name || (o.shortName && name.size() == 2 && name[1] == o.shortName)) known = &o;
    }
    if (known == nullptr || !TakesOption(*known, command.name)) {
      return "unknown option " + name + " for " + command.name;
    }
    if (known->takesValue && !hasValue) {
      if (i + 1 == args.size()) return std::string(command.name) + ": " + name + " needs a value";
      value = args[++i];
    } else if (!known->takesValue && hasValue) {
      return std::string(command.name) + ": " + name + " takes no value";
    }
    if (std::find(seen.begin(), seen.end(), known->name) != seen.end()) {
      return std::string(command.name) + ": " + known->name + " given twice";
    }
    seen.push_back(known->name);
    const std::string option = known->name;
    if (option == "--output") {
      options->output = value;
    } else if (option == "--stub") {
      options->stub = value;
    } else if (option == "--time") {
      options->time = ParseTimeOption(value);
      if (!options->time) {
        return std::string(command.name) + ": --time " + value +
               ": not a time; give 2026-05-01T12:00:00Z (UTC) or @SECONDS since 1970";
      }
    } else if (option == "--names") {
      if (value == "cp932") {
        options->names = NameMode::Cp932;
      } else if (value == "bytes") {
        options->names = NameMode::Bytes;
      } else {
        return std::string(command.name) + ": --names=" + value + ": give cp932 or bytes";
      }
    } else if (option == "--store") {
      options->store = true;
    } else if (option == "--fast") {
      options->fast = true;
    } else if (option == "--no-check") {
      options->noCheck = true;
    } else if (option == "--quiet") {
      options->quiet = true;
    } else if (option == "--help") {
      options->help = true;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// The folder to pack

struct FolderFile {
  std::string entryName;  // code page 932, or the name's bytes
  fs::path path;
};

// The files directly in `folder`, in the byte order of their entry names. False, after
// reporting every name that a package cannot carry, when there are such names.
bool CollectFolder(const std::string& folderArgument, NameMode names, const std::string& output,
                   std::vector<FolderFile>* files, Reporter& report) {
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
      report.Warning(Label(path), "skipped: it is the file being written");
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

// Reads the folder's files into entries, with their times or the time of --time.
bool ReadFolderFiles(const std::vector<FolderFile>& files, const Options& options,
                     std::vector<PackerEntry>* entries, Reporter& report) {
  for (const FolderFile& file : files) {
    PackerEntry entry;
    entry.name = file.entryName;
    entry.storage = options.store ? PackerEntry::Storage::Stored : PackerEntry::Storage::Auto;
    std::string problem;
    if (!ReadWholeFile(file.path, &entry.data, &problem)) {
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

// ---------------------------------------------------------------------------------------
// The update script check

bool IsScriptName(const std::string& entryName) { return FoldCase(entryName) == "update.ini"; }

// Runs the check of `script` (null: there is none) against `entryNames` and reports what
// it finds under `label` (the script) or `container` (when there is no script). True
// when there is no error.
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

// ---------------------------------------------------------------------------------------
// pack, build, embed

// The package of the folder `options.operands[0]`: its files read, the script checked
// (unless --no-check), compressed. False after the reasons have been reported.
bool MakePackage(const Options& options, std::vector<uint8_t>* image, size_t* entryCount,
                 Reporter& report) {
  const std::string& folderArgument = options.operands[0];
  std::vector<FolderFile> files;
  if (!CollectFolder(folderArgument, options.names, options.output, &files, report)) return false;
  std::vector<PackerEntry> entries;
  if (!ReadFolderFiles(files, options, &entries, report)) return false;
  if (!options.noCheck && !CheckFolderEntries(folderArgument, files, entries, report)) {
    report.Error(options.output, "not written: the update script has errors (above)");
    return false;
  }

  uint64_t total = 0;
  for (const PackerEntry& entry : entries) total += entry.data.size();
  ProgressBar bar(report.stream(), options.progressTerminal && !options.quiet, "packing", total);
  report.SetProgress(&bar);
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
  std::string problem;
  if (!WriteFileAtomically(tool::PathFromUtf8(output), bytes.data(), bytes.size(), nullptr, &problem)) {
    report.Error(output, problem);
    return false;
  }
  return true;
}

int Pack(const Options& options, std::ostream& out, Reporter& report) {
  std::vector<uint8_t> image;
  size_t count = 0;
  if (!MakePackage(options, &image, &count, report)) return 1;
  if (!WriteOutput(options.output, image, report)) return 1;
  if (!options.quiet) {
    out << "packed " << Plural(count, "file", "files") << " into " << options.output << " ("
        << image.size() << " bytes)\n";
  }
  return 0;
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

// The stub's bytes with `package` as its package resource. False after a message.
bool EmbedInto(const std::string& stub, const std::vector<uint8_t>& stubBytes,
               const std::vector<uint8_t>& package, std::vector<uint8_t>* program, Reporter& report) {
  std::string problem;
  if (!EmbedPackageWithDigest(stubBytes, package, program, &problem)) {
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
  if (!ReadWholeFile(tool::PathFromUtf8(stub), bytes, &problem)) {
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

int Build(const Options& options, std::ostream& out, Reporter& report) {
  std::string stub;
  std::vector<uint8_t> stubBytes;
  if (!FindStub(options, &stub, report) || !ReadStub(stub, &stubBytes, report)) return 1;
  std::vector<uint8_t> package;
  size_t count = 0;
  if (!MakePackage(options, &package, &count, report)) return 1;
  std::vector<uint8_t> program;
  if (!EmbedInto(stub, stubBytes, package, &program, report)) return 1;
  if (!WriteOutput(options.output, program, report)) return 1;
  if (!options.quiet) {
    out << "built " << options.output << " (" << program.size() << " bytes) from " << stub
        << " and " << Plural(count, "file", "files") << " (a package of " << package.size()
        << " bytes)\n";
  }
  return 0;
}

// Every entry of an opened package, checked; false after the faults were reported.
bool CheckAllEntries(const std::string& path, const OpenedPackage& package, Reporter& report) {
  std::vector<uint8_t> decoded;
  bool sound = true;
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    const uint8_t* bytes = nullptr;
    uint32_t streamEnd = 0;
    const std::string problem = CheckEntry(package, i, &decoded, &bytes, &streamEnd);
    if (!problem.empty()) {
      report.Error(path + ": " + EntryLabel(i, EntryName(package.directory[i])), problem);
      sound = false;
    }
  }
  return sound;
}

// The package's update script and its entry names, for the check. False after a fault.
bool CheckPackageScript(const std::string& path, const OpenedPackage& package, Reporter& report) {
  std::vector<std::string> names;
  std::optional<uint32_t> scriptIndex;
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    names.push_back(EntryName(package.directory[i]));
    if (!scriptIndex && IsScriptName(names.back())) scriptIndex = i;
  }
  std::vector<uint8_t> script;
  if (scriptIndex) {
    std::vector<uint8_t> decoded;
    const uint8_t* bytes = nullptr;
    uint32_t streamEnd = 0;
    const std::string problem = CheckEntry(package, *scriptIndex, &decoded, &bytes, &streamEnd);
    if (!problem.empty()) {
      report.Error(path + ": " + EntryLabel(*scriptIndex, names[*scriptIndex]), problem);
      return false;
    }
    script.assign(bytes, bytes + package.directory[*scriptIndex].EntrySize);
  }
  return ReportScriptCheck(path, path + ": " + DisplayText(scriptIndex ? names[*scriptIndex] : ""),
                           scriptIndex ? &script : nullptr, names, report);
}

int Embed(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& stub = options.operands[0];
  const std::string& packagePath = options.operands[1];
  std::vector<uint8_t> stubBytes;
  if (!ReadStub(stub, &stubBytes, report)) return 1;
  OpenedPackage package;
  if (!OpenPackageFile(packagePath, &package, report)) return 1;
  if (!CheckAllEntries(packagePath, package, report) || package.damaged) {
    report.Error(options.output, "not written: the package is damaged (above)");
    return 1;
  }
  if (!options.noCheck && !CheckPackageScript(packagePath, package, report)) {
    report.Error(options.output, "not written: the update script has errors (above)");
    return 1;
  }
  std::vector<uint8_t> program;
  if (!EmbedInto(stub, stubBytes, package.image, &program, report)) return 1;
  if (!WriteOutput(options.output, program, report)) return 1;
  if (!options.quiet) {
    out << "embedded " << packagePath << " (a package of " << package.image.size()
        << " bytes) into " << options.output << " (" << program.size() << " bytes)\n";
  }
  return 0;
}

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
    std::vector<uint8_t> script;
    std::string problem;
    if (scriptFile != nullptr && !ReadWholeFile(scriptFile->path, &script, &problem)) {
      report.Error(Label(scriptFile->path), problem);
      return 1;
    }
    if (!ReportScriptCheck(target, scriptFile ? Label(scriptFile->path) : "",
                           scriptFile ? &script : nullptr, names, report)) {
      return 1;
    }
  } else {
    OpenedPackage package;
    if (!OpenPackageFile(target, &package, report)) return 1;
    if (!CheckPackageScript(target, package, report) || package.damaged) return 1;
  }
  out << target << ": the update script is fine";
  if (report.warnings() != 0) out << ", " << Plural(size_t(report.warnings()), "warning", "warnings");
  out << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------
// list

int List(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& path = options.operands[0];
  OpenedPackage package;
  if (!OpenPackageFile(path, &package, report)) return 1;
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
  OpenedPackage package;
  if (!OpenPackageFile(packagePath, &package, report)) return 1;
  if (package.untrusted) {
    report.Error(packagePath, "nothing extracted: no entry can be trusted (above)");
    return 1;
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
  std::vector<uint8_t> decoded;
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
    const uint8_t* bytes = nullptr;
    uint32_t streamEnd = 0;
    problem = CheckEntry(package, i, &decoded, &bytes, &streamEnd);
    if (!problem.empty()) {
      report.Error(where, problem);
      continue;
    }
    const fs::path target = folder / fileName;
    const uint64_t time = PackageTime(entry.LastWriteTime);
    if (!WriteFileAtomically(target, bytes, entry.EntrySize, &time, &problem)) {
      // A time this system cannot give a file: the content still comes out.
      if (problem.rfind("cannot set the file's time", 0) == 0 &&
          WriteFileAtomically(target, bytes, entry.EntrySize, nullptr, &problem)) {
        report.Warning(where, "its time " + FormatFileTime(time) +
                                  " cannot be given to a file here; the file keeps the time of "
                                  "extraction");
      } else {
        report.Error(Label(target), problem);
        continue;
      }
    }
    ++written;
  }
  out << "extracted " << written << " of " << count << " entr" << (count == 1 ? "y" : "ies")
      << " into " << folderPath << "\n";
  return report.errors() == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// verify

int Verify(const Options& options, std::ostream& out, Reporter& report) {
  const std::string& path = options.operands[0];
  OpenedPackage package;
  if (!OpenPackageFile(path, &package, report)) return 1;

  const PackageHeader& header = package.header;
  const uint32_t count = header.EntryCount;
  std::unordered_map<std::string, uint32_t> firstWithName;  // folded name -> first entry
  std::vector<uint8_t> decoded;
  uint32_t compressed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const uint64_t offset = package.offsets[i];
    const std::string where =
        path + ": " + EntryLabel(i, name) + " (data at offset " + std::to_string(offset) + ")";
    const auto [first, isNew] = firstWithName.emplace(FoldCase(name), i);
    if (IsEntryCompressed(entry)) ++compressed;

    const uint8_t* bytes = nullptr;
    uint32_t streamEnd = 0;
    std::string problem = CheckEntry(package, i, &decoded, &bytes, &streamEnd);
    if (!problem.empty()) {
      report.Error(where, problem);
      continue;
    }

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
    report.Error(path, std::to_string(report.errors()) + " problem" +
                           (report.errors() == 1 ? "" : "s") + " found");
    return 1;
  }
  out << path << ": ok: " << count << " entr" << (count == 1 ? "y" : "ies") << " ("
      << compressed << " compressed, " << count - compressed << " stored), directory "
      << (IsDirectoryCompressed(header) ? "compressed" : "stored");
  if (package.fromProgram) out << (package.digest ? ", digest ok" : ", no digest");
  if (report.warnings() != 0) {
    out << ", " << report.warnings() << " warning" << (report.warnings() == 1 ? "" : "s");
  }
  out << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------
// Command line

// The operands a command takes, and its own checks of its arguments; empty when fine.
std::string CheckArguments(const std::string& command, const Options& o) {
  struct Want {
    const char* command;
    size_t operands;
    const char* missing;
    bool needsOutput;
  };
  static const Want wants[] = {
      {"pack", 1, "which folder?", true},      {"build", 1, "which folder?", true},
      {"embed", 2, "which updater and which package?", true},
      {"check", 1, "which folder or package?", false}, {"list", 1, "which package?", false},
      {"extract", 2, "which package, into which folder?", false},
      {"verify", 1, "which package?", false},
  };
  for (const Want& w : wants) {
    if (command != w.command) continue;
    if (o.operands.size() < w.operands) return command + ": " + w.missing;
    if (o.operands.size() > w.operands) return command + ": too many arguments";
    if (w.needsOutput && o.output.empty()) return command + ": -o OUTPUT is missing";
  }
  return {};
}

}  // namespace

int RunQpk(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal) {
  if (args.empty()) return UsageError(err, nullptr, "no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    if (args.size() == 2 && FindCommand(args[1]) != nullptr) {
      PrintCommandHelp(out, *FindCommand(args[1]));
    } else if (args.size() > 1) {
      return UsageError(err, nullptr, "help: no command " + args[1]);
    } else {
      PrintOverview(out);
    }
    return 0;
  }
  if (command == "--version") {
    out << kVersion << "\n";
    return 0;
  }
  const CommandHelp* help = FindCommand(command);
  if (help == nullptr) return UsageError(err, nullptr, "unknown command " + command);

  Options options;
  options.progressTerminal = errIsTerminal;
  if (std::string problem = ParseOptions(*help, args, &options); !problem.empty()) {
    return UsageError(err, help, problem);
  }
  if (options.help) {
    PrintCommandHelp(out, *help);
    return 0;
  }
  if (std::string problem = CheckArguments(command, options); !problem.empty()) {
    return UsageError(err, help, problem);
  }

  Reporter report(err);
  try {
    if (command == "pack") return Pack(options, out, report);
    if (command == "build") return Build(options, out, report);
    if (command == "embed") return Embed(options, out, report);
    if (command == "check") return Check(options, out, report);
    if (command == "list") return List(options, out, report);
    if (command == "extract") return Extract(options, out, report);
    return Verify(options, out, report);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // What was being written is left as it was: every output is renamed into place only
  // when complete.
  report.Error(options.operands[0], "not enough memory to " + command + " it");
  return 1;
}
