// The qpk commands.
//
// Reading. A package is read whole into memory and goes through the format layer: the
// header check, then the directory (copied or decoded), then a check of each entry's
// record and data of its own. Each entry is checked on its own so that one damaged entry
// neither hides the faults of the others (verify) nor keeps the sound ones from being
// extracted (extract). Before anything is allocated for decoded data, its recorded size
// is held against the most that the stream's length can produce, so a crafted size in a
// tiny file cannot make the tool ask for gigabytes.
//
// Names. Entry names are code page 932 bytes. In a two-byte character the second byte
// can be 0x5C, which is also '\'; every scan for separators and every case-insensitive
// comparison therefore walks the name character by character. Letter case is folded for
// single-byte ASCII letters only, never for the second byte of a character.
//
// Writing. Every file, the package from pack and each extracted entry, is written to a
// temporary file in the target's folder, stamped, and renamed over the target only when
// complete, so a failure never leaves a half-written file in its place.
#include "packer/qpk_commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string_view>
#include <system_error>

#include "package/lz_decode.h"
#include "package/package_format.h"
#include "packer/package_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: qpk pack DIR -o OUT.qpk [--store] [--fast]\n"
    "           pack every file directly in DIR into a new package\n"
    "           --store  store the files uncompressed\n"
    "           --fast   compress faster, a little less tightly\n"
    "       qpk list PKG\n"
    "           show the entries of a package\n"
    "       qpk extract PKG DIR\n"
    "           write every entry to DIR (created if missing) with its time\n"
    "       qpk verify PKG\n"
    "           check that a package is well-formed and every entry decodes\n";

// ---------------------------------------------------------------------------------------
// Messages

class Reporter {
 public:
  explicit Reporter(std::ostream& err) : err_(err) {}
  void Error(const std::string& where, const std::string& what) {
    err_ << "qpk: " << where << ": " << what << "\n";
    ++errors_;
  }
  void Warning(const std::string& where, const std::string& what) {
    err_ << "qpk: " << where << ": warning: " << what << "\n";
    ++warnings_;
  }
  int errors() const { return errors_; }
  int warnings() const { return warnings_; }

 private:
  std::ostream& err_;
  int errors_ = 0;
  int warnings_ = 0;
};

int UsageError(std::ostream& err, const std::string& what) {
  err << "qpk: " << what << "\n" << kUsage;
  return 2;
}

std::string SystemMessage(int error) { return std::generic_category().message(error); }

// Control bytes are shown as \xNN so a name cannot disturb the terminal.
std::string Printable(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string EntryLabel(uint32_t index, std::string_view name) {
  return "entry " + std::to_string(index) + " \"" + Printable(name) + "\"";
}

// ---------------------------------------------------------------------------------------
// Names (code page 932)

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The name with single-byte ASCII letters in lower case; two-byte characters unchanged.
std::string FoldCase(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char b = name[i];
    if (IsLeadByte(b) && i + 1 < name.size()) {
      out += char(b);
      out += name[++i];
    } else {
      out += (b >= 'A' && b <= 'Z') ? char(b - 'A' + 'a') : char(b);
    }
  }
  return out;
}

bool IsWindowsDeviceName(std::string_view name) {
  std::string base = FoldCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Why `name` cannot be used as the name of a file inside a target folder; null when it
// can. A name that could reach outside the folder, or that Windows would take for
// something other than a plain file name, is refused.
const char* UnsafeNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.find_first_not_of(". ") == std::string_view::npos) {
    return "the name is made of dots and spaces only, which name a folder, not a file";
  }
  // '/' (0x2F) and ':' (0x3A) are never the second byte of a character, and a host may
  // split a path at any 0x2F byte, so they are refused wherever they stand.
  if (name.find('/') != std::string_view::npos) return "the name contains the separator '/'";
  if (name.find(':') != std::string_view::npos) {
    return "the name contains ':', which Windows reads as a drive or a stream";
  }
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char b = name[i];
    if (IsLeadByte(b) && i + 1 < name.size()) {
      ++i;
    } else if (b == '\\') {
      return "the name contains the separator '\\'";
    } else if (b < 0x20 || b == 0x7F) {
      return "the name contains a control character";
    }
  }
  if (IsWindowsDeviceName(name)) return "the name is a Windows device name";
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Times: FILETIME values (100 ns units since 1601, UTC) and the file system's clock

using FileTimeTicks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
constexpr int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

// The FILETIME of the file clock's epoch.
int64_t FileClockEpochTicks() {
  auto epoch = std::chrono::file_clock::to_sys(std::chrono::file_time<std::chrono::seconds>{});
  return std::chrono::floor<FileTimeTicks>(epoch.time_since_epoch()).count() +
         kTicksFrom1601To1970;
}

// False for a time before 1601, which a FILETIME cannot hold.
bool ToFileTime(fs::file_time_type time, uint64_t* fileTime) {
  int64_t ticks = std::chrono::floor<FileTimeTicks>(time.time_since_epoch()).count();
  int64_t epoch = FileClockEpochTicks();
  if (ticks < -epoch) return false;
  *fileTime = uint64_t(ticks) + uint64_t(epoch);
  return true;
}

// False for a time that the file system's clock cannot hold.
bool FromFileTime(uint64_t fileTime, fs::file_time_type* time) {
  using Duration = fs::file_time_type::duration;
  if (fileTime > uint64_t(INT64_MAX)) return false;
  int64_t ticks = int64_t(fileTime) - FileClockEpochTicks();
  if (ticks > std::chrono::floor<FileTimeTicks>(Duration::max()).count() ||
      ticks < std::chrono::ceil<FileTimeTicks>(Duration::min()).count()) {
    return false;
  }
  *time = fs::file_time_type(std::chrono::duration_cast<Duration>(FileTimeTicks(ticks)));
  return true;
}

// UTC, ISO 8601: 2026-12-18T16:42:03Z, with .1234567 before the Z when the 100 ns part
// is not zero. Any FILETIME value can be shown.
std::string FormatFileTime(uint64_t fileTime) {
  uint64_t seconds = fileTime / 10'000'000;
  unsigned fraction = unsigned(fileTime % 10'000'000);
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

std::string TemporaryName() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[32];
  std::snprintf(text, sizeof text, ".qpk-%016llx.tmp", (unsigned long long)random());
  return text;
}

// Writes `data` to a temporary file beside `target`, gives it `time` when there is one,
// and only then renames it over `target`. On failure the temporary file is removed,
// `target` is as it was, and `problem` says why.
bool WriteFileAtomically(const fs::path& target, const uint8_t* data, size_t size,
                         const fs::file_time_type* time, std::string* problem) {
  fs::path temporary = target.parent_path() / TemporaryName();
  std::error_code ec;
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
  if (time != nullptr) {
    fs::last_write_time(temporary, *time, ec);
    if (ec) {
      *problem = "cannot set the file's time: " + ec.message();
      fs::remove(temporary, ec);
      return false;
    }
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
  PackageHeader header{};
  std::vector<PackageEntry> directory;
  std::vector<uint64_t> offsets;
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

// Reads the package at `path` and its directory. False, after a message, when the file
// cannot be read or has no usable header and directory. The entries themselves are not
// checked here (CheckEntry).
bool OpenPackageFile(const std::string& path, OpenedPackage* package, Reporter& report) {
  std::string problem;
  if (!ReadWholeFile(path, &package->image, &problem)) {
    report.Error(path, problem);
    return false;
  }
  if (package->image.size() > 0xFFFFFFFFu) {
    report.Error(path, "too large for a package (" + std::to_string(package->image.size()) +
                           " bytes; a package is smaller than 4 GiB)");
    return false;
  }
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
    report.Error(path, DescribePackageFault(checked.fault) + detail);
    return false;
  }

  const uint64_t directoryBytes = uint64_t(header.EntryCount) * PackageEntrySize;
  const uint64_t streamLength = uint64_t(imageSize) - header.DirectoryOffset;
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
  decoded->assign(entry.EntrySize, 0);
  LzDecodeReport lz =
      DecodePackageEntry(package.image.data(), entry, uint32_t(offset), decoded->data());
  if (lz.status != LzStatus::Ok) {
    return std::string(DescribePackageFault(PackageFault::EntryCorrupt)) + ": " +
           DescribeLzReport(lz, entry.StoredSize, entry.EntrySize);
  }
  *bytes = decoded->data();
  *streamEnd = lz.bytesRead;
  return {};
}

// ---------------------------------------------------------------------------------------
// pack

struct PackArguments {
  std::string folder;
  std::string output;
  bool store = false;
  bool fast = false;
};

int Pack(const PackArguments& args, std::ostream& out, Reporter& report) {
  const fs::path folder(args.folder);
  std::error_code ec;
  auto folderStatus = fs::status(folder, ec);
  if (ec || !fs::exists(folderStatus)) {
    report.Error(args.folder, "no such folder");
    return 1;
  }
  if (!fs::is_directory(folderStatus)) {
    report.Error(args.folder, "not a folder");
    return 1;
  }

  struct Source {
    std::string name;
    fs::path path;
  };
  std::vector<Source> sources;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code statusError;
    auto status = it->status(statusError);  // follows a link to what it names
    if (fs::is_directory(status)) {
      report.Warning(path.string(), "skipped: a folder (only the files directly in " +
                                        args.folder + " are packed)");
      continue;
    }
    if (!fs::is_regular_file(status)) {
      report.Warning(path.string(), "skipped: not a regular file");
      continue;
    }
    std::error_code sameError;
    if (fs::equivalent(path, args.output, sameError)) {
      report.Warning(path.string(), "skipped: it is the package being written");
      continue;
    }
    sources.push_back({path.filename().string(), path});
  }
  if (ec) {
    report.Error(args.folder, "cannot list the folder: " + ec.message());
    return 1;
  }
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.name < b.name; });

  // Every name problem is reported before giving up, so one run shows them all.
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& source = sources[i];
    if (source.name.size() > PackageMaxNameBytes) {
      report.Error(source.path.string(), "the name is " + std::to_string(source.name.size()) +
                                             " bytes long; a package entry name holds at most " +
                                             std::to_string(PackageMaxNameBytes));
    } else if (const char* problem = UnsafeNameProblem(source.name)) {
      report.Error(source.path.string(), problem);
    }
    for (size_t j = 0; j < i; ++j) {
      if (FoldCase(sources[j].name) == FoldCase(source.name)) {
        report.Error(source.path.string(),
                     "the name differs from " + sources[j].path.string() +
                         " only in letter case; the updater would only ever find one of them");
        break;
      }
    }
  }
  if (report.errors() != 0) return 1;

  std::vector<PackerEntry> entries;
  for (const Source& source : sources) {
    PackerEntry entry;
    entry.name = source.name;
    entry.storage = args.store ? PackerEntry::Storage::Stored : PackerEntry::Storage::Auto;
    std::string problem;
    if (!ReadWholeFile(source.path, &entry.data, &problem)) {
      report.Error(source.path.string(), problem);
      return 1;
    }
    auto time = fs::last_write_time(source.path, ec);
    if (ec) {
      report.Error(source.path.string(), "cannot read the file's time: " + ec.message());
      return 1;
    }
    if (!ToFileTime(time, &entry.lastWriteTime)) {
      report.Error(source.path.string(), "the file's time lies before 1601, which a package "
                                         "cannot record");
      return 1;
    }
    entries.push_back(std::move(entry));
  }

  PackOptions options;
  options.parse = args.fast ? LzParse::Greedy : LzParse::Lazy;
  std::vector<uint8_t> image;
  std::string problem;
  if (!WritePackage(entries, options, &image, &problem)) {
    report.Error(args.output, problem);
    return 1;
  }
  if (!WriteFileAtomically(args.output, image.data(), image.size(), nullptr, &problem)) {
    report.Error(args.output, problem);
    return 1;
  }
  if (entries.empty()) report.Warning(args.folder, "no files to pack; the package is empty");
  out << "packed " << entries.size() << " file" << (entries.size() == 1 ? "" : "s") << " into "
      << args.output << " (" << image.size() << " bytes)\n";
  return 0;
}

// ---------------------------------------------------------------------------------------
// list

int List(const std::string& path, std::ostream& out, Reporter& report) {
  OpenedPackage package;
  if (!OpenPackageFile(path, &package, report)) return 1;
  char line[160];
  std::snprintf(line, sizeof line, "%-14s  %-10s  %10s  %10s  %s\n", "name", "storage", "size",
                "stored", "time (UTC)");
  out << line;
  for (const PackageEntry& entry : package.directory) {
    std::string name = Printable(EntryName(entry));
    std::snprintf(line, sizeof line, "%-14s  %-10s  %10u  %10u  %s\n", name.c_str(),
                  IsEntryCompressed(entry) ? "compressed" : "stored", entry.EntrySize,
                  entry.StoredSize, FormatFileTime(PackageTime(entry.LastWriteTime)).c_str());
    out << line;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// extract

int Extract(const std::string& packagePath, const std::string& folderPath, std::ostream& out,
            Reporter& report) {
  OpenedPackage package;
  if (!OpenPackageFile(packagePath, &package, report)) return 1;

  const fs::path folder(folderPath);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    report.Error(folderPath, ec ? "cannot create the folder: " + ec.message() : "not a folder");
    return 1;
  }

  const uint32_t count = package.header.EntryCount;
  std::vector<std::string> folded(count);
  uint32_t written = 0;
  std::vector<uint8_t> decoded;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const std::string where = packagePath + ": " + EntryLabel(i, name);
    folded[i] = FoldCase(name);

    if (const char* problem = UnsafeNameProblem(name)) {
      report.Error(where, std::string("refused: ") + problem);
      continue;
    }
    auto first = std::find(folded.begin(), folded.begin() + i, folded[i]);
    if (first != folded.begin() + i) {
      report.Warning(where, "skipped: the same name as entry " +
                                std::to_string(first - folded.begin()) +
                                " apart from letter case; the updater takes that one");
      continue;
    }
    const uint8_t* bytes = nullptr;
    uint32_t streamEnd = 0;
    std::string problem = CheckEntry(package, i, &decoded, &bytes, &streamEnd);
    if (!problem.empty()) {
      report.Error(where, problem);
      continue;
    }
    const fs::path target = folder / name;
    fs::file_time_type time;
    const bool timeFits = FromFileTime(PackageTime(entry.LastWriteTime), &time);
    if (!timeFits) {
      report.Warning(where, "its time " + FormatFileTime(PackageTime(entry.LastWriteTime)) +
                                " cannot be given to a file here; the file keeps the time of "
                                "extraction");
    }
    if (!WriteFileAtomically(target, bytes, entry.EntrySize, timeFits ? &time : nullptr,
                             &problem)) {
      report.Error(target.string(), problem);
      continue;
    }
    ++written;
  }
  out << "extracted " << written << " of " << count << " entr" << (count == 1 ? "y" : "ies")
      << " into " << folderPath << "\n";
  return report.errors() == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// verify

int Verify(const std::string& path, std::ostream& out, Reporter& report) {
  OpenedPackage package;
  if (!OpenPackageFile(path, &package, report)) return 1;

  const PackageHeader& header = package.header;
  const uint32_t count = header.EntryCount;
  std::vector<std::string> folded(count);
  std::vector<uint8_t> decoded;
  uint32_t compressed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PackageEntry& entry = package.directory[i];
    const std::string name = EntryName(entry);
    const uint64_t offset = package.offsets[i];
    const std::string where =
        path + ": " + EntryLabel(i, name) + " (data at offset " + std::to_string(offset) + ")";
    folded[i] = FoldCase(name);
    if (IsEntryCompressed(entry)) ++compressed;

    const uint8_t* bytes = nullptr;
    uint32_t streamEnd = 0;
    std::string problem = CheckEntry(package, i, &decoded, &bytes, &streamEnd);
    if (!problem.empty()) {
      report.Error(where, problem);
      continue;
    }

    auto first = std::find(folded.begin(), folded.begin() + i, folded[i]);
    if (first != folded.begin() + i) {
      report.Warning(where, "the same name as entry " + std::to_string(first - folded.begin()) +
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
  if (report.warnings() != 0) {
    out << ", " << report.warnings() << " warning" << (report.warnings() == 1 ? "" : "s");
  }
  out << "\n";
  return 0;
}

// ---------------------------------------------------------------------------------------
// Command line

bool IsOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The arguments after the command, all of which must be plain operands.
bool TakeOperands(const std::vector<std::string>& args, size_t want,
                  std::vector<std::string>* operands, std::string* problem) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsOption(args[i])) {
      *problem = "unknown option " + args[i] + " for " + args[0];
      return false;
    }
    operands->push_back(args[i]);
  }
  if (operands->size() != want) {
    *problem = args[0] + (operands->size() < want ? ": missing arguments" : ": too many arguments");
    return false;
  }
  return true;
}

}  // namespace

int RunQpk(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return UsageError(err, "no command given");
  const std::string& command = args[0];
  if (command == "help" || command == "--help" || command == "-h") {
    out << kUsage;
    return 0;
  }
  Reporter report(err);
  std::vector<std::string> operands;
  std::string problem;

  if (command == "pack") {
    PackArguments pack;
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg == "-o") {
        if (i + 1 == args.size()) return UsageError(err, "pack: -o needs the package's file name");
        if (!pack.output.empty()) return UsageError(err, "pack: -o given twice");
        pack.output = args[++i];
      } else if (arg == "--store") {
        pack.store = true;
      } else if (arg == "--fast") {
        pack.fast = true;
      } else if (IsOption(arg)) {
        return UsageError(err, "unknown option " + arg + " for pack");
      } else {
        operands.push_back(arg);
      }
    }
    if (operands.size() != 1) {
      return UsageError(err, operands.empty() ? "pack: which folder?" : "pack: one folder only");
    }
    if (pack.output.empty()) return UsageError(err, "pack: -o OUT.qpk is missing");
    pack.folder = operands[0];
    return Pack(pack, out, report);
  }
  if (command == "list") {
    if (!TakeOperands(args, 1, &operands, &problem)) return UsageError(err, problem);
    return List(operands[0], out, report);
  }
  if (command == "extract") {
    if (!TakeOperands(args, 2, &operands, &problem)) return UsageError(err, problem);
    return Extract(operands[0], operands[1], out, report);
  }
  if (command == "verify") {
    if (!TakeOperands(args, 1, &operands, &problem)) return UsageError(err, problem);
    return Verify(operands[0], out, report);
  }
  return UsageError(err, "unknown command " + command);
}
