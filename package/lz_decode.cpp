// The LZ stream decoder.
//
// The stream interleaves plain bytes (literal values, offset and length bytes) with
// 32-bit bit words. A word is loaded from the current read position at the moment its
// first bit is needed, so it lies after every plain byte taken before that bit and
// before every plain byte taken after it. The first word is loaded before anything else.
//
// Tokens (bits in the order taken):
//   1            byte b                  literal b
//   0 1 0        byte b                  2 bytes from distance b + 1        (1..256)
//   0 1 1        byte b, 3 bits t        v = 8b + t; v = 2047 ends the stream,
//                                        else 2 bytes from distance v + 257 (257..2303)
//   0 0          offset code, length code  3..282 bytes from distance 1..8192
//
// Every read is checked against the stream length and every write against the room;
// a distance is checked against the bytes written only after the end marker has been
// recognised, since the marker's "distance" would be 2304. The end marker's last bits
// may begin a new bit word: that whole word belongs to the stream.
#include "package/lz_decode.h"

namespace {

struct Decoder {
  const uint8_t* source;
  uint32_t sourceLength;
  uint32_t readPosition;
  uint32_t word;
  uint32_t bitsLeft;  // bits of `word` not yet taken
  uint8_t* destination;
  uint32_t room;
  uint32_t written;
};

// Each step yields 1 and its value, or 0 when the stream is exhausted.
inline int TakeBit(Decoder& d, uint32_t* bit) {
  if (d.bitsLeft == 0) {
    if (d.sourceLength - d.readPosition < 4) return 0;
    const uint8_t* p = d.source + d.readPosition;
    d.word = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
             (uint32_t(p[3]) << 24);
    d.readPosition += 4;
    d.bitsLeft = 32;
  }
  --d.bitsLeft;
  *bit = (d.word >> d.bitsLeft) & 1;
  return 1;
}

inline int TakeBits(Decoder& d, int count, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t bit;
    if (!TakeBit(d, &bit)) return 0;
    v = (v << 1) | bit;
  }
  *value = v;
  return 1;
}

inline int TakeByte(Decoder& d, uint32_t* value) {
  if (d.readPosition >= d.sourceLength) return 0;
  *value = d.source[d.readPosition++];
  return 1;
}

// Offset code of a long match: class bits, then the byte, then the extra bits.
int TakeDistance(Decoder& d, uint32_t* distance) {
  static const uint32_t extraBits[5] = {1, 1, 2, 3, 4};
  static const uint32_t base[5] = {0, 512, 1024, 2048, 4096};
  int klass = 0;
  for (; klass < 4; ++klass) {
    uint32_t bit;
    if (!TakeBit(d, &bit)) return 0;
    if (bit) break;
  }
  uint32_t high, extra;
  if (!TakeByte(d, &high) || !TakeBits(d, int(extraBits[klass]), &extra)) return 0;
  *distance = base[klass] + (high << extraBits[klass]) + extra + 1;
  return 1;
}

int TakeLength(Decoder& d, uint32_t* length) {
  static const uint32_t extraBits[5] = {0, 0, 1, 2, 4};
  static const uint32_t base[5] = {3, 4, 5, 7, 11};
  for (int klass = 0; klass < 5; ++klass) {
    uint32_t bit;
    if (!TakeBit(d, &bit)) return 0;
    if (bit) {
      uint32_t extra = 0;
      if (!TakeBits(d, int(extraBits[klass]), &extra)) return 0;
      *length = base[klass] + extra;
      return 1;
    }
  }
  uint32_t b;
  if (!TakeByte(d, &b)) return 0;
  *length = 27 + b;
  return 1;
}

// Byte by byte, so an overlapping copy repeats its pattern.
inline void CopyMatch(Decoder& d, uint32_t distance, uint32_t length) {
  uint8_t* out = d.destination + d.written;
  const uint8_t* from = out - distance;
  for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
  d.written += length;
}

LzDecodeReport Finish(const Decoder& d, LzStatus status) {
  return LzDecodeReport{status, d.readPosition, d.written};
}

}  // namespace

LzDecodeReport LzDecodeStream(uint8_t* destination, uint32_t room, const uint8_t* source,
                              uint32_t sourceLength) {
  Decoder d{source, sourceLength, 0, 0, 0, destination, room, 0};
  // bitsLeft 0: the first bit taken loads the first word, before any plain byte.
  for (;;) {
    uint32_t bit, b;
    if (!TakeBit(d, &bit)) return Finish(d, LzStatus::Truncated);
    if (bit) {
      if (!TakeByte(d, &b)) return Finish(d, LzStatus::Truncated);
      if (d.written >= d.room) return Finish(d, LzStatus::OutputOverflow);
      d.destination[d.written++] = uint8_t(b);
      continue;
    }
    if (!TakeBit(d, &bit)) return Finish(d, LzStatus::Truncated);
    uint32_t distance, length;
    if (bit) {
      uint32_t far;
      if (!TakeBit(d, &far) || !TakeByte(d, &b)) return Finish(d, LzStatus::Truncated);
      if (far) {
        uint32_t t;
        if (!TakeBits(d, 3, &t)) return Finish(d, LzStatus::Truncated);
        uint32_t v = b * 8 + t;
        if (v == 2047) {
          return Finish(d, d.written == d.room ? LzStatus::Ok : LzStatus::OutputShort);
        }
        distance = v + 257;
      } else {
        distance = b + 1;
      }
      length = 2;
    } else {
      if (!TakeDistance(d, &distance) || !TakeLength(d, &length)) {
        return Finish(d, LzStatus::Truncated);
      }
    }
    if (distance > d.written) return Finish(d, LzStatus::DistanceTooFar);
    if (length > d.room - d.written) return Finish(d, LzStatus::OutputOverflow);
    CopyMatch(d, distance, length);
  }
}

int LzDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t sourceLength) {
  return LzDecodeStream(destination, room, source, sourceLength).status == LzStatus::Ok;
}

const char* DescribeLzStatus(LzStatus status) {
  switch (status) {
    case LzStatus::Ok: return "ok";
    case LzStatus::Truncated: return "the stream ends before its end marker";
    case LzStatus::DistanceTooFar: return "a match copies from before the first output byte";
    case LzStatus::OutputOverflow: return "the stream decodes to more bytes than recorded";
    case LzStatus::OutputShort: return "the stream decodes to fewer bytes than recorded";
  }
  return "unknown";
}
