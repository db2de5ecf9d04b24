#include "tests/scenario/machine.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "packer/lz/delta_entry.h"
#include "packer/lz/lz_encode.h"
#include "qpk_format/file_time.h"
#include "qpk_format/lz_format.h"
#include "qpk_format/package_format.h"
#include "qpk_format/package_patch.h"
#include "packer/lz/package_writer.h"
#include "packer/pe/pe_embed.h"
#include "tests/simple_patch.h"
#include "tests/scenario/transcript.h"

namespace fs = std::filesystem;

namespace scenario {

namespace {

constexpr uint64_t kDefaultEntryTime = 132223104000000000ull;  // 2020-01-01 00:00:00 UTC
// A FILETIME tick is 100 ns, so the ticks left over within the second are multiplied by 100.
// kDefaultEntryTime becomes 1577836800 seconds and 0 nanoseconds.
timespec TimespecOf(uint64_t filetime) {
  timespec time{};
  time.tv_sec = time_t(UnixSecondsOf(filetime));
  time.tv_nsec = long(TicksWithinSecondOf(filetime)) * 100;
  return time;
}

// Nanoseconds that fill no whole tick are dropped: 1234567 ns become 12345 ticks. A time set
// through TimespecOf is a multiple of 100 ns and comes back unchanged.
uint64_t FiletimeOf(const timespec& time) { return FileTimeFromUnix(time.tv_sec, uint32_t(time.tv_nsec / 100)); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Keeps a problem to one readable line: up to 80 bytes are quoted, while longer content, or bytes
// that are not code page 932 text, is given by its size alone.
std::string Shown(const std::string& bytes) {
  if (bytes.size() > 80) return std::to_string(bytes.size()) + " bytes";
  try {
    return transcript::Quote(FromCp932(bytes));
  } catch (const std::exception&) {
    return std::to_string(bytes.size()) + " bytes";
  }
}

// `size` zero bytes as the densest stream there is: a literal, then matches of the
// last byte, 282 bytes each (25 bits). Written token by token, never decoded here.
std::vector<uint8_t> ZerosStream(uint32_t size) {
  LzStreamWriter writer;
  uint32_t left = size;
  // A match needs a byte to copy, hence the literal first. For size 0 the stream is the end marker
  // alone.
  if (left > 0) {
    writer.Literal(0);
    --left;
  }
  // Distance 1 repeats the last byte written. For 285 zeros the literal leaves 284, one match of
  // 282 leaves 2, and the short match below takes those. The tail handles only one or two bytes,
  // so this relies on LzMinLongLength being no more than 3.
  for (; left >= LzMinLongLength; left -= std::min(left, LzMaxLongLength)) {
    writer.LongMatch(1, std::min(left, LzMaxLongLength));
  }
  if (left == 2) writer.ShortMatch(1);
  if (left == 1) writer.Literal(0);
  writer.EndMarker();
  return writer.Finish();
}

// Whether the system of `layout` reads `b` as the first byte of a double-byte character.
bool IsSystemLeadByte(const HostLayout& layout, unsigned char b) {
  if (layout.utf8Names) return false;  // no UTF-8 byte of a character is a backslash
  // The gap from 0xA0 to 0xDF holds the half-width katakana, which are single bytes. Code pages
  // other than 932 and 936 are read as single-byte, so a backslash value always separates names
  // under them.
  if (layout.systemCodePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  if (layout.systemCodePage == 936) return b >= 0x81 && b <= 0xFE;
  return false;
}

// The name a folder holds for the scenario's name `name` (UTF-8), as the platform stores
// it: the code page 932 bytes as far as the system reads one name in them (under 1252, ソ
// makes the folder of its lead byte alone), or, where Wine keeps UTF-8 names, the
// characters the system reads in those bytes, as far as one name goes.
std::string StoredName(const HostLayout& layout, const std::string& name) {
  if (layout.utf8Names) {
    // Without a backslash, find gives npos and substr keeps the whole name.
    const std::string read = InSystemCodePage(name, layout.systemCodePage);
    return read.substr(0, read.find('\\'));
  }
  const std::string bytes = ToCp932(name);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A lead byte takes the next byte with it, so a trail byte 0x5C does not end the name. ソ is
    // 0x83 0x5C: under 932 both bytes stay, under 1252 only 0x83 does. A lead byte at the very end
    // has no partner and is an ordinary byte.
    if (IsSystemLeadByte(layout, static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size()) {
      ++i;
    } else if (bytes[i] == '\\') {
      return bytes.substr(0, i);
    }
  }
  return bytes;
}

}  // namespace

std::string HostPathOf(const HostLayout& layout, const std::string& windowsPath) {
  static const std::string kTemp = "%TEMP%";
  if (windowsPath.rfind(kTemp, 0) == 0) {
    if (layout.tempFolder.empty()) return "";
    // The rest usually begins with its own backslash, so the joined path holds two in a row; the
    // split below drops the empty name between them. The call recurses on the temp folder, which
    // therefore has to begin with a drive letter.
    return HostPathOf(layout, layout.tempFolder + "\\" + windowsPath.substr(kTemp.size()));
  }
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return "";
  const auto drive = layout.driveFolders.find(char(std::toupper(static_cast<unsigned char>(windowsPath[0]))));
  if (drive == layout.driveFolders.end()) return "";
  std::string path = drive->second;
  std::string rest = windowsPath.substr(2);
  // Converted before the split, since which backslash separates depends on the converted bytes.
  rest = layout.utf8Names ? InSystemCodePage(rest, layout.systemCodePage) : ToCp932(rest);
  const auto isLead = [&](unsigned char b) { return IsSystemLeadByte(layout, b); };
  std::string part;
  // Runs one step past the end so that the last name is added without a closing backslash. For
  // C:\GAME\表.TXT, with 表 as 0x95 0x5C, code page 932 gives GAME and 表.TXT, while 1252 gives GAME,
  // the byte 0x95 and .TXT, one folder deeper.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && isLead(static_cast<unsigned char>(rest[i])) && i + 1 < rest.size()) {
      part += rest[i];
      part += rest[++i];
    } else if (i == rest.size() || rest[i] == '\\') {
      if (!part.empty()) path += "/" + part;
      part.clear();
    } else {
      part += rest[i];
    }
  }
  return path;
}

bool MountSmallVolume(const std::string& hostFolder, uint64_t sizeBytes) {
  const std::string options = "size=" + std::to_string(sizeBytes);
  return mount("tmpfs", hostFolder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// The pointers lead into `files`, which must outlive the result and not be changed meanwhile.
std::vector<const FileSpec*> FilesBelow(const std::vector<FileSpec>& files, const std::string& folder) {
  auto lower = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // The closing backslash keeps D:\DATA from taking in D:\DATA2\X, and leaves out the folder's own
  // entry.
  const std::string prefix = lower(folder) + "\\";
  std::vector<const FileSpec*> below;
  for (const FileSpec& file : files)
    if (lower(file.path).rfind(prefix, 0) == 0) below.push_back(&file);
  return below;
}

// Content, size, time and read-only state are set in this order because each earlier step would
// disturb or be refused by a later one. The same holds between calls: a file made in a folder
// moves the folder's time, and a read-only folder refuses new files to a process that is not root.
void MakeFile(const std::string& hostPath, const FileSpec& file) {
  std::error_code error;
  if (file.folder) {
    fs::create_directories(hostPath, error);
    if (error) throw std::runtime_error(hostPath + ": " + error.message());
  } else {
    fs::create_directories(fs::path(hostPath).parent_path(), error);
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << file.content.value_or("");
    out.close();
    if (!out) throw std::runtime_error(hostPath + ": cannot be written");
    // Lengthens the file with a hole after its text, so a huge size costs no disk space. Zero
    // means no such size was asked for.
    if (file.sparseSize) fs::resize_file(hostPath, file.sparseSize, error);
    if (error) throw std::runtime_error(hostPath + ": " + error.message());
  }
  if (file.time) {
    const timespec times[2] = {TimespecOf(*file.time), TimespecOf(*file.time)};
    if (utimensat(AT_FDCWD, hostPath.c_str(), times, 0) != 0)
      throw std::runtime_error(hostPath + ": " + std::strerror(errno));
  }
  // Last, because a file without write permission could not be opened for writing by an ordinary
  // user.
  if (file.readOnly.value_or(false)) chmod(hostPath.c_str(), file.folder ? 0555 : 0444);
}

std::string PackageImage(const Scenario& scenario) {
  if (scenario.packageKind == Scenario::PackageKind::Raw) return scenario.rawPackage;
  std::vector<PackerEntry> entries;
  std::vector<PackerEntry> deltas;  // after every whole entry
  for (const FileSpec& file : scenario.package) {
    if (!file.patchedFrom.empty()) {
      const std::string name = ToCp932(file.path);
      const std::string made = file.content.value_or("");
      std::vector<DeltaPatchInput> patches;
      for (size_t k = 0; k < file.patchedFrom.size(); ++k) patches.push_back(SimplePatch(file.patchedFrom[k], made, "release " + std::to_string(k + 1)));
      PackerEntry delta;
      char numbered[8];
      std::snprintf(numbered, sizeof numbered, "~D%04zX", deltas.size());
      delta.name = file.patchedWithWhole ? numbered : name;
      delta.storage = PackerEntry::Storage::Delta;
      delta.lastWriteTime = file.time.value_or(kDefaultEntryTime);
      std::string error;
      if (!MakeDeltaEntry(name, made.size(), DigestOfText(made),
                          patches, LzParse::Optimal, &delta.data, &error)) {
        throw std::runtime_error("package: " + error);
      }
      deltas.push_back(delta);
      if (!file.patchedWithWhole) continue;
    }
    PackerEntry entry;
    entry.name = ToCp932(file.path);
    if (file.zeros) {
      entry.storage = PackerEntry::Storage::Encoded;
      entry.encodedSize = *file.zeros;
      entry.data = ZerosStream(*file.zeros);
    } else {
      const std::string content = file.content.value_or("");
      entry.data.assign(content.begin(), content.end());
    }
    entry.lastWriteTime = file.time.value_or(kDefaultEntryTime);
    entries.push_back(entry);
  }
  entries.insert(entries.end(), deltas.begin(), deltas.end());
  std::vector<uint8_t> image;
  std::string error;
  if (!WritePackage(entries, PackOptions{}, &image, &error)) throw std::runtime_error("package: " + error);
  return std::string(image.begin(), image.end());
}

std::string PackageDigestOf(const std::string& image) {
  std::vector<uint8_t> digest;
  std::string error;
  if (!MakePackageDigestResource(std::vector<uint8_t>(image.begin(), image.end()), &digest, &error))
    throw std::runtime_error("package digest: " + error);
  return std::string(digest.begin(), digest.end());
}

std::string DamagedPackage(const Scenario& scenario, const std::string& image) {
  const PackageDamage& damage = scenario.damage;
  if (damage.kind == PackageDamage::Kind::None) return image;
  if (damage.kind == PackageDamage::Kind::Cut) {
    // At least one byte has to be left, so a cut of the whole package is refused.
    if (damage.amount >= image.size()) throw std::runtime_error("damage: the package is smaller");
    return image.substr(0, image.size() - damage.amount);
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  PackageHeader header;
  // An entry can be found only through a readable header and directory, so this kind of damage
  // needs an intact package to start from.
  if (CheckPackageHeader(bytes, uint32_t(image.size()), &header).fault != PackageFault::None)
    throw std::runtime_error("damage: no package to damage");
  std::vector<PackageEntry> directory(header.EntryCount);
  LoadPackageDirectory(bytes, uint32_t(image.size()), header, directory.data());
  std::vector<uint64_t> offsets(header.EntryCount);
  ComputeDataOffsets(directory.data(), header.EntryCount, offsets.data());
  const std::string name = ToCp932(damage.entry);
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    if (std::string(directory[i].EntryName) != name) continue;
    // The scenario states how it expects the entry to be stored. If the packer stores it the other
    // way, the run stops here instead of testing damage to the wrong kind of data.
    if (IsEntryCompressed(directory[i]) != damage.compressed)
      throw std::runtime_error("damage: " + damage.entry + " is stored " +
                               (damage.compressed ? "uncompressed" : "compressed"));
    if (damage.amount >= directory[i].StoredSize)
      throw std::runtime_error("damage: " + damage.entry + " has fewer data bytes");
    std::string damaged = image;
    // The amount is an offset into the entry's stored data: with the data at 1000 and an amount of
    // 5, byte 1005 is changed. Flipping all eight bits always gives a different byte, and the
    // image keeps its length.
    damaged[size_t(offsets[i] + damage.amount)] ^= char(0xFF);
    return damaged;
  }
  throw std::runtime_error("damage: the package has no entry " + damage.entry);
}

std::vector<std::string> CheckAfter(const HostLayout& layout, const std::vector<FileSpec>& after,
                                    uint64_t runStart, uint64_t runEnd) {
  std::vector<std::string> problems;
  for (const FileSpec& file : after) {
    const std::string path = HostPathOf(layout, file.path);
    auto problem = [&](const std::string& what) {
      const std::string where = file.line ? "line " + std::to_string(file.line) + ": " : "";
      problems.push_back(where + file.path + " " + what);
    };
    struct stat st;
    const bool exists = !path.empty() && lstat(path.c_str(), &st) == 0;
    if (file.absent) {
      if (exists) problem("exists");
      continue;
    }
    if (!exists) {
      problem("is missing");
      continue;
    }
    if (file.folder != S_ISDIR(st.st_mode)) problem(file.folder ? "is not a folder" : "is a folder");
    if (file.sparseSize) {
      // Only the size and the text at the start: the rest is a hole too large to read.
      if (uint64_t(st.st_size) != file.sparseSize)
        problem("holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(file.sparseSize));
      const std::string expected = file.content.value_or("");
      std::string start(expected.size(), '\0');
      std::ifstream(path, std::ios::binary).read(start.data(), std::streamsize(start.size()));
      if (start != expected) problem("begins with " + Shown(start) + ", not " + Shown(expected));
    } else if (file.zeros) {
      // Read in pieces: the file may be larger than a test should hold.
      if (uint64_t(st.st_size) != *file.zeros)
        problem("holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(*file.zeros));
      std::ifstream in(path, std::ios::binary);
      std::vector<char> piece(1 << 20);
      uint64_t at = 0;
      bool zero = true;
      while (zero && (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)) {
        const size_t got = size_t(in.gcount());
        for (size_t i = 0; i < got && zero; ++i) {
          if (piece[i] != 0) {
            problem("holds a byte other than zero at " + std::to_string(at + i));
            zero = false;
          }
        }
        at += got;
      }
    } else if (file.content) {
      const std::string content = ReadAll(path);
      if (content != *file.content) problem("holds " + Shown(content) + ", not " + Shown(*file.content));
    }
    const uint64_t written = FiletimeOf(st.st_mtim);
    if (file.time && written != *file.time)
      problem("was last written " + FormatTime(written) + ", not " + FormatTime(*file.time));
    if (file.timeDuringRun && (written + FileTimeTicksPerSecond < runStart || written > runEnd + FileTimeTicksPerSecond))
      problem("was last written " + FormatTime(written) + ", not during the run");
    if (file.readOnly && *file.readOnly != !(st.st_mode & S_IWUSR))
      problem(*file.readOnly ? "is not read-only" : "is read-only");
    if (!file.names && file.absentNames.empty()) continue;
    // The folder's names, as the platform stores them (see HostLayout).
    auto stored = [&](const std::string& name) { return StoredName(layout, name); };
    auto shown = [&](const std::string& name) {
      try {
        return layout.utf8Names ? FromSystemCodePage(name, layout.systemCodePage) : FromCp932(name);
      } catch (const std::exception&) {
        return name;
      }
    };
    std::set<std::string> present;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error)) present.insert(entry.path().filename().string());
    if (error) problem("cannot be listed: " + error.message());
    if (file.names) {
      std::set<std::string> listed;
      for (const std::string& name : *file.names) listed.insert(stored(name));
      for (const std::string& name : present)
        if (!listed.count(name)) problem("holds " + shown(name) + ", which is not listed");
      for (const std::string& name : listed)
        if (!present.count(name)) problem("lacks " + shown(name));
    }
    for (const std::string& pattern : file.absentNames)
      for (const std::string& name : present)
        if (fnmatch(stored(pattern).c_str(), name.c_str(), FNM_CASEFOLD) == 0)
          problem("holds " + shown(name) + ", which matches " + pattern);
  }
  return problems;
}

// The real-time clock is the one file times are counted by, so the result can be compared with
// st_mtim.
uint64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return FiletimeOf(now);
}

std::string TranscriptDifference(const std::vector<std::string>& expected,
                                 const std::vector<std::string>& actual) {
  if (expected == actual) return "";
  std::string text;
  size_t same = 0;
  while (same < expected.size() && same < actual.size() && expected[same] == actual[same]) ++same;
  text += "the transcripts part at line " + std::to_string(same + 1) + "\n";
  for (size_t i = 0; i < same; ++i) text += "    " + expected[i] + "\n";
  for (size_t i = same; i < expected.size(); ++i) text += "  - " + expected[i] + "\n";
  for (size_t i = same; i < actual.size(); ++i) text += "  + " + actual[i] + "\n";
  return text;
}

// Sizes are rounded up to whole pages: with 4096-byte pages, 5000 bytes take 8192 and an empty
// file takes none. Only `content` is counted, since the hole of a sparse file takes no pages. The
// result stops at 0, as the unsigned difference would wrap around.
uint64_t SmallDriveFree(uint64_t sizeBytes, const std::vector<const FileSpec*>& files) {
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  uint64_t used = 0;
  for (const FileSpec* file : files)
    if (!file->folder) used += (file->content.value_or("").size() + page - 1) / page * page;
  return used > sizeBytes ? 0 : sizeBytes - used;
}

}  // namespace scenario
