#include "packer/qpk/qpk_reading.h"

#include <algorithm>

#include "qpk_format/lz_decode.h"
#include "qpk_format/package_digest.h"
#include "qpk_format/package_resource.h"
#include "packer/text/entry_names.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_headers.h"
#include "packer/pe/pe_resources.h"
#include "packer/qpk/qpk_files.h"
#include "packer/system/tool_platform.h"

namespace qpk {

std::string EntryName(const PackageEntry& entry) {
  const char* begin = entry.EntryName;
  const char* end = begin + sizeof entry.EntryName;
  return std::string(begin, std::find(begin, end, '\0'));
}

namespace {

// The package resource of the updater, and its digest beside it.
const PeResourceKey kPackageType = PackageResourceTypeKey();
const PeResourceKey kPackageId = PeResourceKey::Id(PackageResourceId);
const PeResourceKey kDigestId = PeResourceKey::Id(PackageDigestResourceId);
constexpr uint16_t kPackageLanguage = PackageResourceLanguage;

uint32_t ImageSize(const OpenedPackage& package) { return uint32_t(package.image.size()); }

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
                         std::optional<std::vector<uint8_t>>* digest = nullptr,
                         std::vector<std::string>* others = nullptr) {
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
  if (others != nullptr) {
    for (const PeResource* other : OtherPackageResources(resources)) others->push_back(DescribeUpdateResource(*other));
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
  const uint32_t stored = PeBytes(program).U32(field);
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

}  // namespace

std::optional<OpenedPackage> OpenPackageFile(const std::string& path, Reporter& report) {
  OpenedPackage package;
  std::string problem;
  if (!ReadInputFile(tool::PathFromUtf8(path), &package.image, &problem)) {
    report.Error(path, problem);
    return {};
  }
  if (package.image.size() >= 2 && package.image[0] == 'M' && package.image[1] == 'Z') {
    CheckProgramChecksum(path, package.image, report);
    if (!TakePackageResource(path, &package.image, report, &package.digest, &package.otherPackageResources)) {
      return {};
    }
    package.fromProgram = true;
  }
  if (package.image.size() > 0xFFFFFFFFu) {
    report.Error(path, "too large for a package (" + std::to_string(package.image.size()) +
                           " bytes; a package is smaller than 4 GiB)");
    return {};
  }
  if (package.digest) CheckCarriedDigest(path, &package, report);
  const uint32_t imageSize = ImageSize(package);
  PackageHeader& header = package.header;
  PackageProblem checked = CheckPackageHeader(package.image.data(), imageSize, &header);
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
    report.Error(path, (package.fromProgram ? "its package: " : "") +
                           std::string(DescribePackageFault(checked.fault)) + detail);
    return {};
  }

  const uint64_t directoryBytes = uint64_t(header.EntryCount) * PackageEntrySize;
  const uint64_t streamLength = uint64_t(imageSize) - header.DirectoryOffset;
  if (IsDirectoryCompressed(header)) {
    // Decoded once with growing room before room for every entry is taken.
    std::vector<uint8_t> trial;
    const LzDecodeReport lz = DecodeGrowing(package.image.data() + header.DirectoryOffset,
                                            uint32_t(streamLength), uint32_t(directoryBytes), &trial);
    if (lz.status != LzStatus::Ok) {
      report.Error(path, std::string(DescribePackageFault(PackageFault::DirectoryCorrupt)) +
                             " at offset " + std::to_string(header.DirectoryOffset) + ": " +
                             DescribeLzReport(lz, streamLength, directoryBytes));
      return {};
    }
  }
  package.directory.assign(header.EntryCount, PackageEntry{});
  PackageProblem loaded =
      LoadPackageDirectory(package.image.data(), imageSize, header, package.directory.data());
  switch (loaded.fault) {
    case PackageFault::None:
    case PackageFault::NameUnterminated:
    case PackageFault::DataOutside:
    case PackageFault::StoredSizeMismatch:
    case PackageFault::EntryCorrupt:
      break;  // faults of single entries: EntryReader finds each of them
    case PackageFault::DirectoryCorrupt:
      report.Error(path, std::string(DescribePackageFault(loaded.fault)) + " at offset " +
                             std::to_string(header.DirectoryOffset) + ": " +
                             DescribeLzReport(loaded.lz, streamLength, directoryBytes));
      return {};
    default:
      report.Error(path, DescribePackageFault(loaded.fault));
      return {};
  }
  package.offsets.assign(header.EntryCount, 0);
  ComputeDataOffsets(package.directory.data(), header.EntryCount, package.offsets.data());
  ReportDamagedEntries(path, package, report);
  return package;
}

// A stored entry's bytes lie in the image, a compressed one's in the reader's buffer.
EntryData EntryReader::Read(uint32_t index) {
  const OpenedPackage& package = package_;
  EntryData data;
  const PackageEntry& entry = package.directory[index];
  const uint64_t offset = package.offsets[index];
  const PackageFault fault = CheckPackageEntry(entry, offset, ImageSize(package));
  switch (fault) {
    case PackageFault::None:
      break;
    case PackageFault::DataOutside:
      data.problem = std::string(DescribePackageFault(PackageFault::DataOutside)) + " (offset " +
                     std::to_string(offset) + ", " + std::to_string(entry.StoredSize) +
                     " bytes, package of " + std::to_string(package.image.size()) + " bytes)";
      return data;
    case PackageFault::StoredSizeMismatch:
      data.problem = std::string(DescribePackageFault(PackageFault::StoredSizeMismatch)) +
                     " (size " + std::to_string(entry.EntrySize) + ", stored size " +
                     std::to_string(entry.StoredSize) + ")";
      return data;
    default:
      data.problem = DescribePackageFault(fault);
      return data;
  }
  if (IsDeltaEntry(entry)) {
    // Its data is stored as it is; the writer gives it its data's size as its size.
    if (entry.EntrySize != entry.StoredSize) {
      data.problem = "a delta entry whose size (" + std::to_string(entry.EntrySize) +
                     ") differs from its stored size (" + std::to_string(entry.StoredSize) + ")";
      return data;
    }
    const DeltaFault delta = ReadDeltaEntry(package.image.data() + offset, entry.StoredSize, &data.deltaView);
    if (delta != DeltaFault::None) {
      data.problem = DescribeDeltaFault(delta);
      return data;
    }
    data.delta = true;
    data.bytes = package.image.data() + offset;
    data.streamEnd = entry.StoredSize;
    return data;
  }
  if (!IsEntryCompressed(entry)) {
    data.bytes = package.image.data() + offset;
    data.streamEnd = entry.StoredSize;
    return data;
  }
  if (entry.EntrySize > LzMaxDecodedSize(entry.StoredSize)) {
    data.problem = std::string(DescribePackageFault(PackageFault::EntryCorrupt)) + ": a stream of " +
                   std::to_string(entry.StoredSize) + " bytes cannot decode to " +
                   std::to_string(entry.EntrySize) + " bytes";
    return data;
  }
  // The buffer only grows, and is not cleared: a decode that reports Ok has written every
  // one of the EntrySize bytes, and after any other result the bytes are not used.
  LzDecodeReport lz =
      DecodeGrowing(package.image.data() + offset, entry.StoredSize, entry.EntrySize, &decoded_);
  if (lz.status != LzStatus::Ok) {
    data.problem = std::string(DescribePackageFault(PackageFault::EntryCorrupt)) + ": " +
                   DescribeLzReport(lz, entry.StoredSize, entry.EntrySize);
    return data;
  }
  data.bytes = decoded_.data();
  data.streamEnd = lz.bytesRead;
  return data;
}

std::optional<uint32_t> FindWholeEntry(const OpenedPackage& package, std::string_view name) {
  const std::string folded = FoldCase(name);
  for (uint32_t i = 0; i < package.directory.size(); ++i) {
    const PackageEntry& entry = package.directory[i];
    if (!IsDeltaEntry(entry) && FoldCase(EntryName(entry)) == folded) return i;
  }
  return {};
}

bool HasDeltaEntries(const OpenedPackage& package) {
  return std::any_of(package.directory.begin(), package.directory.end(),
                     [](const PackageEntry& entry) { return IsDeltaEntry(entry); });
}

std::string DeltaTargetName(const OpenedPackage& package, uint32_t index) {
  const PackageEntry& entry = package.directory[index];
  const uint64_t offset = package.offsets[index];
  if (!IsDeltaEntry(entry) || CheckPackageEntry(entry, offset, ImageSize(package)) != PackageFault::None) return {};
  DeltaView view;
  if (ReadDeltaEntry(package.image.data() + offset, entry.StoredSize, &view) != DeltaFault::None) return {};
  return view.TargetName;
}

bool CheckAllEntries(const std::string& path, const OpenedPackage& package, Reporter& report) {
  EntryReader reader(package);
  bool sound = true;
  for (uint32_t i = 0; i < package.header.EntryCount; ++i) {
    const EntryData data = reader.Read(i);
    if (!data.sound()) {
      report.Error(path + ": " + EntryLabel(i, EntryName(package.directory[i])), data.problem);
      sound = false;
    }
  }
  return sound;
}

}  // namespace qpk
