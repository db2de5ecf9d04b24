// Delta entries: what a package built against earlier releases carries for an entry
// beside (or instead of) its whole data. docs/patch-format.md describes the format; this
// is its one statement in code, read by the updater and written by qpk.
//
// A delta entry is a directory record whose EntryFlags hold DeltaEntryFlags (bit 1, the
// compressed bit, and bit 2). A reader that knows no delta entries takes it for an LZ
// stream, and the data's first bytes are a match before any output, which every
// bound-checked decoder refuses (LzStatus::DistanceTooFar): such a reader reports damage
// and never writes the bytes as the file. Its data (stored raw, little-endian):
//
//   0   4  Magic          "QPD@"  (as the first bit word: bits 0 1 0, a short match)
//   4   2  Version        1
//   6   2  HeaderBytes    bytes before the first patch record: 48 in version 1
//   8   2  RecordBytes    bytes of one patch record: 48 in version 1
//   10  2  Flags          0
//   12  15 TargetName     the entry it stands for (the name the script's lines give),
//                         code page 932, ended by a zero byte inside the field
//   27  1  (zero)
//   28  4  PatchCount
//   32  8  ResultSize     the new file's size
//   40  8  ResultDigest   its CRC-64 (DeltaDigest)
//   48     PatchCount records, each:
//          0  8  SourceSize      the earlier release's file this patch starts from
//          8  8  SourceDigest    its CRC-64
//          16 4  StreamOffset    where the patch's LZ stream begins, from the data's start
//          20 4  StreamLength    its length in bytes
//          24 4  CommandBytes    the bytes the stream decodes to: the patch's commands
//          28 4  StoredLength    the bytes of stored adds, right after the stream
//          32 16 BaseLabel       the base's name, for a reader to show, zero-ended
//
// The commands, decoded from the stream one after another until it ends: an add, n
// bytes of the new file, as the number 2n (unsigned LEB128, 64-bit) followed by the bytes
// in the stream, or as 2n + 1 with the bytes taken from the stored bytes (the next n of
// them: bytes the LZ stream would only make longer, such as compressed data); then a
// copy count, and when it is not 0 a signed move (zigzag LEB128): that many bytes of the
// source from the end of the last copy (0 at first) plus the move. A patch is sound when
// its commands end at a command's end, every copy lies inside the source, the stored
// bytes are taken exactly, and they make exactly ResultSize bytes whose digest is
// ResultDigest.
//
// No function here calls the system or allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qpk_format/lz_decode.h"
#include "qpk_format/package_format.h"

constexpr uint8_t EntryFlagDelta = 4;
constexpr uint8_t DeltaEntryFlags = EntryFlagCompressed | EntryFlagDelta;
constexpr uint16_t DeltaVersion = 1;
constexpr uint32_t DeltaHeaderBytes = 48;
constexpr uint32_t DeltaRecordBytes = 48;
constexpr uint32_t DeltaLabelBytes = 16;
// A command's count or move takes at most 10 bytes (64 bits, 7 a byte).
constexpr uint32_t DeltaMaxNumberBytes = 10;

inline bool IsDeltaEntry(const PackageEntry& entry) { return (entry.EntryFlags & EntryFlagDelta) != 0; }

// CRC-64 of `size` bytes, continuing `crc` (0 to begin), as DeltaDigest(DeltaDigest(0, a), b)
// is the digest of a followed by b. CRC-64/XZ: polynomial 0x42F0E1EBA9EA3693 (reflected
// 0xC96C5795D7870F42), reflected, initial value and final XOR all ones; check value (of
// "123456789") 0x995DC9BBDF1939FA. It tells which release a file is and whether a result
// came out right: damage and mix-ups, not an adversary (see docs/patch-format.md).
uint64_t DeltaDigest(uint64_t crc, const uint8_t* data, size_t size);

enum class DeltaFault {
  None,
  TooShort,         // shorter than its header, or than its patch records
  BadMagic,         // not "QPD@"
  BadVersion,       // a version or sizes this reader cannot take
  NameUnterminated, // TargetName or a BaseLabel has no zero byte inside its field
  StreamOutside,    // a patch's stream and stored bytes do not lie inside the entry's data
  StreamTooDense,   // CommandBytes beyond what StreamLength bytes can decode to
};

struct DeltaView {
  const uint8_t* Data;  // the entry's data
  uint32_t Size;
  const char* TargetName;
  uint32_t PatchCount;
  uint64_t ResultSize;
  uint64_t ResultDigest;
};

struct DeltaPatchView {
  uint64_t SourceSize;
  uint64_t SourceDigest;
  const uint8_t* Stream;
  uint32_t StreamLength;
  uint32_t CommandBytes;
  const uint8_t* Stored;  // the stored adds' bytes, right after the stream
  uint32_t StoredLength;
  const char* BaseLabel;
};

// Checks the header and every patch record against the data's `size` bytes. On None
// `view` describes it and DeltaPatchAt can be trusted for every k below PatchCount.
DeltaFault ReadDeltaEntry(const uint8_t* data, uint32_t size, DeltaView* view);
DeltaPatchView DeltaPatchAt(const DeltaView& view, uint32_t k);

const char* DescribeDeltaFault(DeltaFault fault);

// Reads `count` bytes of the source at `offset` into `to`: 1, or 0 when it cannot.
typedef int (*PatchSourceRead)(void* context, uint64_t offset, uint8_t* to, uint32_t count);

enum class PatchStatus {
  Ok,
  StreamDamaged,   // the LZ stream is damaged (lz says how)
  CommandDamaged,  // a command cut off, a count that overflows, a copy outside the source
  ResultTooLong,   // the commands make more than ResultSize bytes
  ResultShort,     // they end before ResultSize bytes
  DigestMismatch,  // the result's digest is not ResultDigest (a wrong or changed source)
  SourceFailed,    // the source could not be read
  SinkRefused,     // the taker of the result took no more
};

struct PatchReport {
  PatchStatus status;
  LzDecodeReport lz;
  uint64_t written;  // bytes of the result given to the sink
};

// The least work block ApplyPatch takes: the stream's decode window and a buffer that
// copies pass through.
constexpr uint32_t PatchCopyBytes = 64 * 1024;
constexpr uint32_t PatchMinWork = LzMinStreamWindow + PatchCopyBytes;

// Makes the new file from the source by `patch` of `view`: its bytes go to `sink` in
// order (added bytes as the stream yields them, copies in pieces of at most
// PatchCopyBytes), the source read through `read`, all within `work` (workSize bytes, at
// least PatchMinWork), whatever the sizes. Ok only when the result is exactly ResultSize
// bytes with ResultDigest; the sink has then seen every byte. Whatever the patch holds, it
// never reads the source outside [0, SourceSize) nor gives the sink more than ResultSize
// bytes.
PatchReport ApplyPatch(const DeltaView& view, const DeltaPatchView& patch, uint8_t* work, uint32_t workSize,
                       PatchSourceRead read, LzSink sink, void* context);

const char* DescribePatchStatus(PatchStatus status);
