// Delta entries and their patches (see the header for the format).
#include "qpk_format/package_patch.h"

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

// Table[k][b] is the CRC of byte b followed by k zero bytes, made at the first call: the
// program carries the code, not the table. A 64-bit build takes 8 bytes a step through
// all eight; the 32-bit one (the updater) 4 bytes a step through the first four, where
// each lookup is two 32-bit loads and the step stays within its registers.
constexpr int kSlices = sizeof(void*) >= 8 ? 8 : 4;
uint64_t Table[kSlices][256];
bool TableMade = false;

void EnsureTable() {
  if (TableMade) return;
  for (uint32_t b = 0; b < 256; ++b) {
    uint64_t crc = b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xC96C5795D7870F42ull & (0 - (crc & 1)));
    Table[0][b] = crc;
  }
  for (uint32_t b = 0; b < 256; ++b) {
    for (int k = 1; k < kSlices; ++k) Table[k][b] = (Table[k - 1][b] >> 8) ^ Table[0][Table[k - 1][b] & 0xFF];
  }
  TableMade = true;
}

bool EndsInField(const uint8_t* field, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) {
    if (field[i] == 0) return true;
  }
  return false;
}

// The patch being made: the command parse, carried across the pieces the stream's
// decode hands over.
struct Applying {
  const DeltaView* view;
  const DeltaPatchView* patch;
  uint8_t* copyBuffer;
  PatchSourceRead read;
  LzSink sink;
  void* context;
  uint64_t written;
  uint64_t digest;
  uint64_t sourceAt;   // the end of the last copy
  uint64_t number;     // the count or move being read
  uint32_t shift;      // its bits so far
  uint64_t adding;     // bytes of the current add still to come
  uint64_t copying;    // the current copy's count, once read
  int stage;           // what the next bytes are (Stage below)
  PatchStatus fault;
  const uint8_t* raw;  // the stored adds' bytes not yet taken
  uint32_t rawLeft;
};

enum Stage { ReadAddCount, Adding, ReadCopyCount, ReadCopyMove };

int Give(Applying& a, const uint8_t* bytes, uint32_t count) {
  if (count > a.view->ResultSize - a.written) {
    a.fault = PatchStatus::ResultTooLong;
    return 0;
  }
  a.digest = DeltaDigest(a.digest, bytes, count);
  a.written += count;
  if (!a.sink(a.context, bytes, count)) {
    a.fault = PatchStatus::SinkRefused;
    return 0;
  }
  return 1;
}

// The copy just read: `move` (zigzag) from the end of the last one.
int Copy(Applying& a, uint64_t zigzag) {
  const uint64_t move = (zigzag >> 1) ^ (0 - (zigzag & 1));
  const uint64_t from = a.sourceAt + move;  // wraps for a move before 0: then far beyond the source
  const uint64_t size = a.patch->SourceSize;
  if (from > size || a.copying > size - from) {
    a.fault = PatchStatus::CommandDamaged;
    return 0;
  }
  if (a.copying > a.view->ResultSize - a.written) {
    a.fault = PatchStatus::ResultTooLong;
    return 0;
  }
  uint64_t at = from;
  uint64_t left = a.copying;
  while (left > 0) {
    const uint32_t piece = left < PatchCopyBytes ? uint32_t(left) : PatchCopyBytes;
    if (!a.read(a.context, at, a.copyBuffer, piece)) {
      a.fault = PatchStatus::SourceFailed;
      return 0;
    }
    if (!Give(a, a.copyBuffer, piece)) return 0;
    at += piece;
    left -= piece;
  }
  a.sourceAt = at;
  return 1;
}

int TakeCommands(void* context, const uint8_t* bytes, uint32_t count) {
  Applying& a = *static_cast<Applying*>(context);
  uint32_t i = 0;
  while (i < count) {
    if (a.stage == Adding) {
      const uint32_t piece = a.adding < count - i ? uint32_t(a.adding) : count - i;
      if (!Give(a, bytes + i, piece)) return 0;
      i += piece;
      a.adding -= piece;
      if (a.adding == 0) a.stage = ReadCopyCount;
      continue;
    }
    // One byte of a number: 7 bits, the top bit telling that more follow.
    const uint8_t b = bytes[i++];
    if (a.shift >= 64 || (a.shift == 63 && (b & 0x7E) != 0)) {
      a.fault = PatchStatus::CommandDamaged;
      return 0;
    }
    a.number |= uint64_t(b & 0x7F) << a.shift;
    a.shift += 7;
    if (b & 0x80) continue;
    const uint64_t number = a.number;
    a.number = 0;
    a.shift = 0;
    if (a.stage == ReadAddCount) {
      a.adding = number >> 1;
      if (number & 1) {
        // A stored add: its bytes are the next of the patch's stored bytes.
        if (a.adding > a.rawLeft) {
          a.fault = PatchStatus::CommandDamaged;
          return 0;
        }
        for (uint32_t left = uint32_t(a.adding); left > 0;) {
          const uint32_t piece = left < PatchCopyBytes ? left : PatchCopyBytes;
          if (!Give(a, a.raw, piece)) return 0;
          a.raw += piece;
          a.rawLeft -= piece;
          left -= piece;
        }
        a.adding = 0;
      }
      a.stage = a.adding != 0 ? Adding : ReadCopyCount;
    } else if (a.stage == ReadCopyCount) {
      a.copying = number;
      a.stage = number != 0 ? ReadCopyMove : ReadAddCount;
    } else {
      if (!Copy(a, number)) return 0;
      a.stage = ReadAddCount;
    }
  }
  return 1;
}

}  // namespace

uint64_t DeltaDigest(uint64_t crc, const uint8_t* data, size_t size) {
  EnsureTable();
  const auto& t = Table;
  crc = ~crc;
  if constexpr (kSlices == 8) {
    for (; size >= 8; data += 8, size -= 8) {
      const uint64_t x = crc ^ Get64(data);
      crc = t[7][x & 0xFF] ^ t[6][(x >> 8) & 0xFF] ^ t[5][(x >> 16) & 0xFF] ^ t[4][(x >> 24) & 0xFF] ^
            t[3][(x >> 32) & 0xFF] ^ t[2][(x >> 40) & 0xFF] ^ t[1][(x >> 48) & 0xFF] ^ t[0][x >> 56];
    }
  } else {
    for (; size >= 4; data += 4, size -= 4) {
      const uint32_t x = uint32_t(crc) ^ Get32(data);
      crc = (crc >> 32) ^ t[3][x & 0xFF] ^ t[2][(x >> 8) & 0xFF] ^ t[1][(x >> 16) & 0xFF] ^ t[0][x >> 24];
    }
  }
  while (size-- > 0) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

DeltaFault ReadDeltaEntry(const uint8_t* data, uint32_t size, DeltaView* view) {
  if (size < DeltaHeaderBytes) return DeltaFault::TooShort;
  if (data[0] != 'Q' || data[1] != 'P' || data[2] != 'D' || data[3] != '@') return DeltaFault::BadMagic;
  const uint32_t headerBytes = Get16(data + 6), recordBytes = Get16(data + 8);
  if (Get16(data + 4) < DeltaVersion || headerBytes < DeltaHeaderBytes || recordBytes < DeltaRecordBytes) {
    return DeltaFault::BadVersion;
  }
  if (!EndsInField(data + 12, PackageMaxNameBytes + 1)) return DeltaFault::NameUnterminated;
  const uint32_t count = Get32(data + 28);
  if (uint64_t(headerBytes) + uint64_t(count) * recordBytes > size) return DeltaFault::TooShort;
  view->Data = data;
  view->Size = size;
  view->TargetName = reinterpret_cast<const char*>(data + 12);
  view->PatchCount = count;
  view->ResultSize = Get64(data + 32);
  view->ResultDigest = Get64(data + 40);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* record = data + headerBytes + k * recordBytes;
    const uint64_t offset = Get32(record + 16), length = Get32(record + 20), stored = Get32(record + 28);
    if (!EndsInField(record + 32, DeltaLabelBytes)) return DeltaFault::NameUnterminated;
    if (offset + length + stored > size) return DeltaFault::StreamOutside;
    if (Get32(record + 24) > LzMaxDecodedSize(length)) return DeltaFault::StreamTooDense;
  }
  return DeltaFault::None;
}

DeltaPatchView DeltaPatchAt(const DeltaView& view, uint32_t k) {
  const uint8_t* record = view.Data + Get16(view.Data + 6) + k * Get16(view.Data + 8);
  DeltaPatchView patch;
  patch.SourceSize = Get64(record);
  patch.SourceDigest = Get64(record + 8);
  patch.Stream = view.Data + Get32(record + 16);
  patch.StreamLength = Get32(record + 20);
  patch.CommandBytes = Get32(record + 24);
  patch.Stored = patch.Stream + patch.StreamLength;
  patch.StoredLength = Get32(record + 28);
  patch.BaseLabel = reinterpret_cast<const char*>(record + 32);
  return patch;
}

PatchReport ApplyPatch(const DeltaView& view, const DeltaPatchView& patch, uint8_t* work, uint32_t workSize,
                       PatchSourceRead read, LzSink sink, void* context) {
  PatchReport report = {PatchStatus::StreamDamaged, {LzStatus::OutputOverflow, 0, 0}, 0};
  if (workSize < PatchMinWork) return report;
  Applying a = {&view, &patch, work + workSize - PatchCopyBytes, read, sink, context, 0, 0, 0, 0, 0, 0, 0,
                ReadAddCount, PatchStatus::Ok, patch.Stored, patch.StoredLength};
  report.lz = LzDecodeStreamToSink(work, workSize - PatchCopyBytes, patch.CommandBytes, patch.Stream,
                                   patch.StreamLength, TakeCommands, &a);
  report.written = a.written;
  if (report.lz.status == LzStatus::SinkRefused) {
    report.status = a.fault;
  } else if (report.lz.status != LzStatus::Ok) {
    report.status = PatchStatus::StreamDamaged;
  } else if (a.stage != ReadAddCount || a.shift != 0 || a.rawLeft != 0) {
    report.status = PatchStatus::CommandDamaged;  // the commands end inside one, or leave stored bytes
  } else if (a.written != view.ResultSize) {
    report.status = PatchStatus::ResultShort;
  } else {
    report.status = a.digest == view.ResultDigest ? PatchStatus::Ok : PatchStatus::DigestMismatch;
  }
  return report;
}
