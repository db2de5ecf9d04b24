// The package digest (see the header for the record and what the CRC detects).
//
// The CRC is table-driven, sixteen bytes a step ("slice-by-16"): Table[k][b] is the CRC
// register's change for the byte b followed by k zero bytes, so the sixteen lookups of
// one step, XORed, advance the register over sixteen bytes at once; in the i686 build
// under Wine that ran 1.4 times as fast as eight bytes a step. The tables are
// computed on first use into zero-initialised storage, so the updater's file does not
// carry their 16 KiB.
#include "qpk_format/package_digest.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kReflectedPolynomial = 0x82F63B78u;

// Table[k][b]; zero until the first CRC fills it. The fill is claimed by one caller
// (state 0 -> 1) and published by state 2, so concurrent first calls stay correct
// without a guarded static (which would pull the C++ run time's locks into the updater).
uint32_t Table[16][256];
std::atomic<int> TableState{0};

void FillTable() {
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (kReflectedPolynomial & (0u - (crc & 1)));
    Table[0][b] = crc;
  }
  for (int k = 1; k < 16; ++k) {
    for (uint32_t b = 0; b < 256; ++b) Table[k][b] = (Table[k - 1][b] >> 8) ^ Table[0][Table[k - 1][b] & 0xFF];
  }
}

void EnsureTable() {
  if (TableState.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  if (TableState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    FillTable();
    TableState.store(2, std::memory_order_release);
    return;
  }
  while (TableState.load(std::memory_order_acquire) != 2) {
  }
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

constexpr uint32_t kRecordCrcField = 12;

// The record's CRC with its own field counted as four zero bytes.
uint32_t RecordCrc(const uint8_t* record, uint32_t size) {
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  uint32_t crc = Crc32c(0, record, kRecordCrcField);
  crc = Crc32c(crc, zeros, 4);
  return Crc32c(crc, record + kRecordCrcField + 4, size - kRecordCrcField - 4);
}

// The record's fixed fields but the whole image's CRC (offset 20), which comes last.
void PutRecordHeader(uint8_t* record, uint32_t imageSize, uint32_t regionCount) {
  std::memcpy(record, "QPKD", 4);
  Put16(record + 4, PackageDigestVersion);
  Put16(record + 6, PackageDigestHeaderBytes);
  Put16(record + 8, PackageDigestRegionBytes);
  Put16(record + 10, 0);
  Put32(record + 16, imageSize);
  Put32(record + 24, regionCount);
}

}  // namespace

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
  EnsureTable();
  const auto& t = Table;
  crc = ~crc;
  while (size >= 16) {
    const uint32_t a = crc ^ Get32(data);
    const uint32_t b = Get32(data + 4);
    const uint32_t c = Get32(data + 8);
    const uint32_t d = Get32(data + 12);
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
          t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
          t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
          t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    data += 16;
    size -= 16;
  }
  while (size-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

DigestFault ReadPackageDigest(const uint8_t* record, uint32_t recordSize, PackageDigestView* view) {
  if (recordSize < PackageDigestHeaderBytes || std::memcmp(record, "QPKD", 4) != 0) {
    return DigestFault::RecordMalformed;
  }
  view->Version = Get16(record + 4);
  view->HeaderBytes = Get16(record + 6);
  view->RegionBytes = Get16(record + 8);
  view->PackageSize = Get32(record + 16);
  view->PackageCrc = Get32(record + 20);
  view->RegionCount = Get32(record + 24);
  view->Record = record;
  if (view->Version < 1 || view->HeaderBytes < PackageDigestHeaderBytes ||
      view->RegionBytes < PackageDigestRegionBytes || view->HeaderBytes > recordSize ||
      uint64_t(view->RegionCount) * view->RegionBytes != recordSize - view->HeaderBytes) {
    return DigestFault::RecordMalformed;
  }
  if (RecordCrc(record, recordSize) != Get32(record + kRecordCrcField)) return DigestFault::RecordDamaged;
  return DigestFault::None;
}

PackageDigestRegion PackageDigestRegionAt(const PackageDigestView& view, uint32_t index) {
  const uint8_t* at = view.Record + view.HeaderBytes + uint64_t(index) * view.RegionBytes;
  return PackageDigestRegion{Get32(at), Get32(at + 4), Get32(at + 8)};
}

bool PackageRegionMatches(const uint8_t* image, uint32_t imageSize, const PackageDigestRegion& region) {
  if (uint64_t(region.Offset) + region.Length > imageSize) return false;
  return Crc32c(0, image + region.Offset, region.Length) == region.Crc;
}

DigestFault CheckPackageDigest(const uint8_t* image, uint32_t imageSize, const uint8_t* record,
                               uint32_t recordSize) {
  PackageDigestView view;
  const DigestFault fault = ReadPackageDigest(record, recordSize, &view);
  if (fault != DigestFault::None) return fault;
  if (view.PackageSize != imageSize) return DigestFault::SizeMismatch;
  if (Crc32c(0, image, imageSize) != view.PackageCrc) return DigestFault::ContentMismatch;
  return DigestFault::None;
}

uint32_t PackageDigestSize(uint32_t entryCount) {
  const uint64_t size = PackageDigestHeaderBytes +
                        (uint64_t(entryCount) + PackageDigestFixedRegions) * PackageDigestRegionBytes;
  return size > 0xFFFFFFFFu ? 0 : uint32_t(size);
}

void MakePackageDigest(const uint8_t* image, uint32_t imageSize, const PackageHeader& header,
                       const PackageEntry* directory, uint8_t* record) {
  const uint32_t regionCount = header.EntryCount + PackageDigestFixedRegions;
  const uint32_t size = PackageDigestSize(header.EntryCount);
  PutRecordHeader(record, imageSize, regionCount);
  Put32(record + 20, Crc32c(0, image, imageSize));

  uint8_t* region = record + PackageDigestHeaderBytes;
  auto put = [&](uint64_t offset, uint64_t length) {
    Put32(region, uint32_t(offset));
    Put32(region + 4, uint32_t(length));
    Put32(region + 8, Crc32c(0, image + offset, size_t(length)));
    region += PackageDigestRegionBytes;
  };
  put(0, PackageHeaderSize);
  const uint64_t directoryLength = IsDirectoryCompressed(header)
                                       ? uint64_t(imageSize) - header.DirectoryOffset
                                       : uint64_t(header.EntryCount) * PackageEntrySize;
  put(header.DirectoryOffset, directoryLength);
  uint64_t offset = PackageHeaderSize;
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    put(offset, directory[i].StoredSize);
    offset += PackageBlockSpan(directory[i].StoredSize);
  }
  Put32(record + kRecordCrcField, RecordCrc(record, size));
}

namespace {

// Where region `index` of the record is written.
uint8_t* RegionRecord(const PackageDigestStream* stream, uint32_t index) {
  return stream->Record + PackageDigestHeaderBytes + uint64_t(index) * PackageDigestRegionBytes;
}

// The chain's region `chain`: the header, or entry chain - 1 at `start`.
void EnterChainRegion(PackageDigestStream* stream, uint32_t chain, uint64_t start) {
  stream->Chain = chain;
  stream->ChainCrc = 0;
  stream->ChainStart = start;
  stream->ChainEnd = chain == 0 ? PackageHeaderSize
                                : start + (chain <= stream->EntryCount ? stream->Directory[chain - 1].StoredSize : 0);
}

void FinishChainRegion(PackageDigestStream* stream) {
  const uint32_t region = stream->Chain == 0 ? 0 : PackageDigestFixedRegions + stream->Chain - 1;
  uint8_t* at = RegionRecord(stream, region);
  Put32(at, uint32_t(stream->ChainStart));
  Put32(at + 4, uint32_t(stream->ChainEnd - stream->ChainStart));
  Put32(at + 8, stream->ChainCrc);
  const uint64_t next = stream->Chain == 0
                            ? PackageHeaderSize
                            : stream->ChainStart + PackageBlockSpan(uint32_t(stream->ChainEnd - stream->ChainStart));
  EnterChainRegion(stream, stream->Chain + 1, next);
}

}  // namespace

void BeginPackageDigest(PackageDigestStream* stream, uint32_t imageSize, const PackageHeader& header,
                        const PackageEntry* directory, uint8_t* record) {
  stream->Record = record;
  stream->ImageSize = imageSize;
  stream->EntryCount = header.EntryCount;
  stream->Directory = directory;
  stream->Position = 0;
  stream->WholeCrc = 0;
  stream->DirectoryStart = header.DirectoryOffset;
  stream->DirectoryEnd = header.DirectoryOffset + (IsDirectoryCompressed(header)
                                                       ? uint64_t(imageSize) - header.DirectoryOffset
                                                       : uint64_t(header.EntryCount) * PackageEntrySize);
  stream->DirectoryCrc = 0;
  EnterChainRegion(stream, 0, 0);
  PutRecordHeader(record, imageSize, header.EntryCount + PackageDigestFixedRegions);
}

void AddToPackageDigest(PackageDigestStream* stream, const uint8_t* bytes, size_t count) {
  const uint64_t start = stream->Position;
  const uint64_t end = start + count;
  stream->WholeCrc = Crc32c(stream->WholeCrc, bytes, count);
  // The part of [from, to) that lies in this piece, added to `crc`.
  auto take = [&](uint64_t from, uint64_t to, uint32_t crc) {
    const uint64_t a = from > start ? from : start;
    const uint64_t b = to < end ? to : end;
    return a < b ? Crc32c(crc, bytes + (a - start), size_t(b - a)) : crc;
  };
  stream->DirectoryCrc = take(stream->DirectoryStart, stream->DirectoryEnd, stream->DirectoryCrc);
  while (stream->Chain <= stream->EntryCount && stream->ChainStart <= end) {
    stream->ChainCrc = take(stream->ChainStart, stream->ChainEnd, stream->ChainCrc);
    if (stream->ChainEnd > end) break;
    FinishChainRegion(stream);
  }
  stream->Position = end;
}

void FinishPackageDigest(PackageDigestStream* stream) {
  while (stream->Chain <= stream->EntryCount) FinishChainRegion(stream);
  uint8_t* record = stream->Record;
  Put32(record + 20, stream->WholeCrc);
  uint8_t* directory = RegionRecord(stream, 1);
  Put32(directory, uint32_t(stream->DirectoryStart));
  Put32(directory + 4, uint32_t(stream->DirectoryEnd - stream->DirectoryStart));
  Put32(directory + 8, stream->DirectoryCrc);
  Put32(record + kRecordCrcField, RecordCrc(record, PackageDigestSize(stream->EntryCount)));
}

const char* DescribeDigestFault(DigestFault fault) {
  switch (fault) {
    case DigestFault::None: return "ok";
    case DigestFault::RecordMalformed: return "the package digest is damaged or of a kind this tool does not know";
    case DigestFault::RecordDamaged: return "the package digest is damaged (its own CRC does not match)";
    case DigestFault::SizeMismatch: return "the package's length differs from the one its digest records";
    case DigestFault::ContentMismatch: return "the package does not match its digest: it is damaged";
  }
  return "unknown fault";
}
