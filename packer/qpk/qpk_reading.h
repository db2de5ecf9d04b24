// Reading a package for qpk: whole into memory, from a .qpk file or from the package
// resource of an updater .exe, through the format layer: the header check, then the
// directory (copied or decoded), then each entry's record and data on its own. Each
// entry is checked on its own so that one damaged entry neither hides the faults of the
// others (verify) nor keeps the sound ones from being extracted (extract).
//
// Before anything is allocated for decoded data, its recorded size is held against the
// most that the stream's length can produce, so a crafted size in a tiny file cannot make
// the tool ask for gigabytes; and the room for it grows only as the stream proves that
// it yields that much, so a damaged stream in a large file cannot either.
//
// A program's package is held against the digest it carries beside it, and the program
// against its PE checksum; what does not match is reported, and the damaged entries are
// named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qpk_format/package_format.h"
#include "qpk_format/package_patch.h"
#include "packer/qpk/qpk_report.h"

namespace qpk {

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
  // The program's resources of type UPDATE besides its package and digest in language
  // 1041, as DescribeUpdateResource names them: the updater refuses such a program.
  std::vector<std::string> otherPackageResources;
};

// The package at `path` (a package file, or a program that carries one) with its
// directory; nothing, after a message, when the file cannot be read or has no usable
// header and directory. The entries themselves are not checked here (EntryReader).
std::optional<OpenedPackage> OpenPackageFile(const std::string& path, Reporter& report);

// The name in an entry's record, up to its terminating zero byte.
std::string EntryName(const PackageEntry& entry);

struct EntryData {
  std::string problem;             // what is wrong with the entry; empty when it is sound
  const uint8_t* bytes = nullptr;  // when sound: its EntrySize bytes
  uint32_t streamEnd = 0;          // when sound: where its data ends (a compressed entry's
                                   // stream ends with its end marker)
  bool delta = false;              // a delta entry: `bytes` are its data, read as `deltaView`
  DeltaView deltaView{};
  bool sound() const { return problem.empty(); }
};

// The entries of one opened package, each checked as it is read: its record, the place
// of its data, its stored size, its stream; a delta entry's header and patch records
// (its patches' commands are not decoded here). A compressed entry is decoded into the
// reader's own buffer, which holds it until the next Read.
class EntryReader {
 public:
  explicit EntryReader(const OpenedPackage& package) : package_(package) {}
  EntryData Read(uint32_t index);

 private:
  const OpenedPackage& package_;
  std::vector<uint8_t> decoded_;  // only grows, so a walk over entries allocates little
};

// The updater's lookup of the file an update line names (NAME, its entry name): the
// whole entry is the first entry of that name (letter case folded as the updater folds
// it) that is no delta entry; its delta entry the first delta entry whose TargetName is
// NAME.
std::optional<uint32_t> FindWholeEntry(const OpenedPackage& package, std::string_view name);
bool HasDeltaEntries(const OpenedPackage& package);

// A delta entry's TargetName as its data holds it, without reading the rest; empty when
// its data cannot be read as a delta entry.
std::string DeltaTargetName(const OpenedPackage& package, uint32_t index);

// Every entry of an opened package, checked; false after the faults were reported.
bool CheckAllEntries(const std::string& path, const OpenedPackage& package, Reporter& report);

}  // namespace qpk
