// The LZ stream decoder.
//
// The stream interleaves plain bytes (literal values, offset and length bytes) with
// 32-bit bit words. A word is loaded from the current read position at the moment its
// first bit is needed, so it lies after every plain byte taken before that bit and
// before every plain byte taken after it. The first word is loaded before anything else.
//
// The tokens, their classes and limits are those of package/lz_format.h.
//
// Two loops share one state (read position, bit buffer, write position):
//   - the fast loop runs while the stream has at least kSourceMargin bytes left and the
//     destination at least kRoomMargin bytes of room. No token can then read past the
//     stream or write past the room, so it checks only the distance. It takes several
//     bits at once, copies a run of literals that share a bit word in one move (their
//     bytes lie together in the stream), copies matches in 16-, 8- or 4-byte units and
//     fills distances 1, 2 and 3 with their repeated pattern. Those moves may write up
//     to 32 bytes beyond the token's end, inside the margin: later tokens overwrite them,
//     and every byte a token leaves is the byte the byte-by-byte copy leaves.
//   - the careful loop takes over for the last bytes of the stream or of the room (the
//     margins only shrink, so it never hands back). It checks every read against the
//     stream length and every write against the room, byte by byte.
// The bit buffer holds the bits of the current word not yet taken, left-aligned, the
// rest zero: 32 bits suit both the 32-bit and the 64-bit build.
//
// A distance is checked against the bytes written only after the end marker has been
// recognised, since the marker's "distance" would be 2304. The end marker's last bits may
// begin a new bit word: that whole word belongs to the stream. Both loops report the same
// status and positions for the same stream.
#include "package/lz_decode.h"

#include <bit>
#include <cstring>

#include "package/lz_format.h"

namespace {

// One step of the fast loop reads at most: a bit word, the 31 literals of that word, a
// second bit word for the match after them and two plain bytes (4 + 31 + 4 + 2), and
// 32 bytes from where the literals begin.
constexpr uint32_t kSourceMargin = 48;
// and writes at most 32 bytes for the literals, then, up to 31 bytes further on, a
// 282-byte match plus up to 15 bytes of overshoot (31 + 282 + 16).
constexpr uint32_t kRoomMargin = 31 + LzMaxLongLength + 16;

// The fast loop's reading of the classes, with neither a table load nor a branch (the
// class is as random as the data): offset class k's extra bits and base as arithmetic on
// k; the length classes' extra bits and bases above the shortest length as the nibbles
// of one constant each, picked by shifting. Held to the format's tables below.
constexpr uint32_t OffsetExtraBitsOf(uint32_t klass) { return klass + (klass == 0); }
constexpr uint32_t OffsetBaseOf(uint32_t klass) { return (256u << klass) & (0u - uint32_t(klass != 0)); }
constexpr uint32_t Nibbles(const uint32_t (&values)[LzLengthClasses], uint32_t less) {
  uint32_t nibbles = 0;
  for (uint32_t k = 0; k < LzLengthClasses; ++k) nibbles |= (values[k] - less) << (k * 4);
  return nibbles;
}
constexpr uint32_t kLengthExtraNibbles = Nibbles(LzLengthExtraBits, 0);
constexpr uint32_t kLengthBaseNibbles = Nibbles(LzLengthBase, LzMinLongLength);
constexpr uint32_t LengthExtraBitsOf(uint32_t klass) { return (kLengthExtraNibbles >> (klass * 4)) & 15; }
constexpr uint32_t LengthBaseAboveShortestOf(uint32_t klass) {
  return (kLengthBaseNibbles >> (klass * 4)) & 15;
}

constexpr bool MatchesTheFormatsTables() {
  for (uint32_t k = 0; k < LzOffsetClasses; ++k) {
    if (OffsetExtraBitsOf(k) != LzOffsetExtraBits[k] || OffsetBaseOf(k) != LzOffsetBase[k]) return false;
  }
  for (uint32_t k = 0; k < LzLengthClasses; ++k) {
    if (LzLengthExtraBits[k] > 15 || LzLengthBase[k] - LzMinLongLength > 15) return false;  // a nibble each
    if (LengthExtraBitsOf(k) != LzLengthExtraBits[k] ||
        LzMinLongLength + LengthBaseAboveShortestOf(k) != LzLengthBase[k]) {
      return false;
    }
  }
  return true;
}
static_assert(MatchesTheFormatsTables());

struct Decoder {
  const uint8_t* source;
  uint32_t sourceLength;
  uint32_t readPosition;
  uint32_t bits;   // bits of the current word not yet taken, left-aligned
  uint32_t count;  // their number
  uint8_t* destination;
  uint32_t room;
  uint32_t written;
};

inline uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

LzDecodeReport Finish(const Decoder& d, LzStatus status) {
  return LzDecodeReport{status, d.readPosition, d.written};
}

// ---------------------------------------------------------------------------------------
// The careful loop. Each step yields 1 and its value, or 0 when the stream is exhausted.

inline int TakeBit(Decoder& d, uint32_t* bit) {
  if (d.count == 0) {
    if (d.sourceLength - d.readPosition < 4) return 0;
    d.bits = Load32(d.source + d.readPosition);
    d.readPosition += 4;
    d.count = 32;
  }
  *bit = d.bits >> 31;
  d.bits <<= 1;
  --d.count;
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
  uint32_t klass = 0;
  for (; klass < LzOffsetClasses - 1; ++klass) {
    uint32_t bit;
    if (!TakeBit(d, &bit)) return 0;
    if (bit) break;
  }
  const uint32_t extraBits = LzOffsetExtraBits[klass];
  const uint32_t base = LzOffsetBase[klass];
  uint32_t high, extra;
  if (!TakeByte(d, &high) || !TakeBits(d, int(extraBits), &extra)) return 0;
  *distance = base + (high << extraBits) + extra + 1;
  return 1;
}

// Length code: class bits and extra bits, or five 0 bits and a byte.
int TakeLength(Decoder& d, uint32_t* length) {
  for (uint32_t klass = 0; klass < LzLengthClasses; ++klass) {
    uint32_t bit;
    if (!TakeBit(d, &bit)) return 0;
    if (bit) {
      uint32_t extra = 0;
      if (!TakeBits(d, int(LzLengthExtraBits[klass]), &extra)) return 0;
      *length = LzLengthBase[klass] + extra;
      return 1;
    }
  }
  uint32_t b;
  if (!TakeByte(d, &b)) return 0;
  *length = LzByteLengthBase + b;
  return 1;
}

LzDecodeReport CarefulLoop(Decoder& d) {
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
        if (!TakeBits(d, LzFarShortExtraBits, &t)) return Finish(d, LzStatus::Truncated);
        uint32_t v = b * (1u << LzFarShortExtraBits) + t;
        if (v == LzEndMarkerValue) {
          return Finish(d, d.written == d.room ? LzStatus::Ok : LzStatus::OutputShort);
        }
        distance = v + LzFarShortBase;
      } else {
        distance = b + 1;
      }
      length = LzShortMatchLength;
    } else {
      if (!TakeDistance(d, &distance) || !TakeLength(d, &length)) {
        return Finish(d, LzStatus::Truncated);
      }
    }
    if (distance > d.written) return Finish(d, LzStatus::DistanceTooFar);
    if (length > d.room - d.written) return Finish(d, LzStatus::OutputOverflow);
    // Byte by byte, so an overlapping copy repeats its pattern.
    uint8_t* out = d.destination + d.written;
    const uint8_t* from = out - distance;
    for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    d.written += length;
  }
}

// ---------------------------------------------------------------------------------------
// The fast loop. Within the margins every read and write below is in bounds.

inline void Copy4(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 4); }
inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }
inline void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }

// Appends `length` bytes from `distance` behind `out`; may write up to 15 bytes more.
inline void FastCopy(uint8_t* out, uint32_t distance, uint32_t length) {
  const uint8_t* from = out - distance;
  uint8_t* const end = out + length;
  if (distance >= 16) {
    // Each unit reads only bytes written before it.
    do {
      Copy16(out, from);
      out += 16;
      from += 16;
    } while (out < end);
  } else if (distance >= 8) {
    do {
      Copy8(out, from);
      out += 8;
      from += 8;
    } while (out < end);
  } else if (distance >= 4) {
    do {
      Copy4(out, from);
      out += 4;
      from += 4;
    } while (out < end);
  } else {
    // Distances 1, 2 and 3: an 8-byte unit of the repeated pattern, stored at steps of a
    // whole number of periods (8, 8, 6).
    const uint8_t a = from[0], b = from[distance == 1 ? 0 : 1];
    uint8_t pattern[8] = {a, b, a, b, a, b, a, b};
    uint32_t step = 8;
    if (distance == 3) {
      const uint8_t c = from[2];
      const uint8_t three[8] = {a, b, c, a, b, c, a, b};
      std::memcpy(pattern, three, 8);
      step = 6;
    }
    do {
      std::memcpy(out, pattern, 8);
      out += step;
    } while (out < end);
  }
}

// Runs until the end marker, a fault, or a margin is reached (then returns false with
// the state ready for the careful loop, or for another run). The room's margin is kept
// below `stop` (at most the room, at least kRoomMargin above the bytes written): a
// smaller one only ends the loop sooner. The state lives in locals while it runs: the
// output bytes could alias a Decoder in memory, which would keep it out of registers.
bool FastLoop(Decoder& d, LzDecodeReport* report, uint32_t stop) {
  const uint8_t* const source = d.source;
  uint8_t* const destination = d.destination;
  const uint32_t sourceLength = d.sourceLength;
  const uint32_t room = d.room;
  uint32_t position = d.readPosition;
  uint32_t bits = d.bits;
  uint32_t count = d.count;
  uint32_t written = d.written;

  // `n` bits (0 to 9), the next word loaded when the current one runs out: no plain byte
  // lies between bits taken together, so that word starts at the read position.
  auto takeBits = [&](uint32_t n) -> uint32_t {
    if (count >= n) {
      // Two 32-bit shifts, as n may be 0: a 64-bit shift costs the 32-bit build a pair.
      const uint32_t v = (bits >> (31 - n)) >> 1;
      bits <<= n;  // n < 32
      count -= n;
      return v;
    }
    const uint32_t rest = n - count;  // 1 to n
    const uint32_t high = count == 0 ? 0 : (bits >> (32 - count)) << rest;
    const uint32_t word = Load32(source + position);
    position += 4;
    bits = word << rest;
    count = 32 - rest;
    return high | (word >> (32 - rest));
  };
  auto takeByte = [&]() -> uint32_t { return source[position++]; };
  // The number of 0 bits before the next 1 bit, at most `limit` (4 or 5); the bits are
  // taken, the 1 bit with them when there is one.
  auto takeUnary = [&](uint32_t limit) -> uint32_t {
    if (count > limit) {
      const uint32_t zeros = uint32_t(std::countl_zero(bits | (0x80000000u >> limit)));
      const uint32_t taken = zeros < limit ? zeros + 1 : limit;
      bits <<= taken;
      count -= taken;
      return zeros;
    }
    uint32_t zeros = 0;
    while (zeros < limit && takeBits(1) == 0) ++zeros;
    return zeros;
  };
  auto leave = [&](LzStatus status) {
    *report = LzDecodeReport{status, position, written};
    return true;
  };

  // Each step: the literals left in this word up to the next 0 bit (perhaps none), then,
  // when that 0 bit lies in this word, the match or end marker it begins. So the choice
  // between a literal and a match costs no branch of its own.
  while (sourceLength - position >= kSourceMargin && stop - written >= kRoomMargin) {
    if (count == 0) {
      bits = Load32(source + position);
      position += 4;
      count = 32;
    }
    // Literals: bit, byte, bit, byte, ... with no word between, so their bytes lie
    // together in the stream. 32 bytes are moved whatever their number.
    const uint32_t run = uint32_t(std::countl_one(bits));  // at most count
    Copy16(destination + written, source + position);
    Copy16(destination + written + 16, source + position + 16);
    position += run;
    written += run;
    if (run == count) {
      count = 0;
      continue;
    }
    bits = (bits << run) << 1;  // the literals and the match's 0 bit
    count -= run + 1;
    uint32_t distance, length;
    if (takeBits(1)) {
      const uint32_t far = takeBits(1);
      const uint32_t b = takeByte();
      if (far) {
        const uint32_t v = b * (1u << LzFarShortExtraBits) + takeBits(LzFarShortExtraBits);
        if (v == LzEndMarkerValue) return leave(written == room ? LzStatus::Ok : LzStatus::OutputShort);
        distance = v + LzFarShortBase;
      } else {
        distance = b + 1;
      }
      length = LzShortMatchLength;
    } else {
      const uint32_t klass = takeUnary(LzOffsetClasses - 1);
      const uint32_t high = takeByte();
      const uint32_t extraBits = OffsetExtraBitsOf(klass);
      const uint32_t base = OffsetBaseOf(klass);
      distance = base + (high << extraBits) + takeBits(extraBits) + 1;
      // A branch on the class would be taken unpredictably, token after token: the
      // class's bits and base come from the nibbles of a constant.
      const uint32_t lengthClass = takeUnary(LzLengthClasses);
      if (lengthClass < LzLengthClasses) {
        const uint32_t lengthBits = LengthExtraBitsOf(lengthClass);
        length = LzMinLongLength + LengthBaseAboveShortestOf(lengthClass) + takeBits(lengthBits);
      } else {
        length = LzByteLengthBase + takeByte();
      }
    }
    if (distance > written) return leave(LzStatus::DistanceTooFar);
    FastCopy(destination + written, distance, length);
    written += length;
  }
  d.readPosition = position;
  d.bits = bits;
  d.count = count;
  d.written = written;
  return false;
}

}  // namespace

LzDecodeReport LzDecodeStream(uint8_t* destination, uint32_t room, const uint8_t* source,
                              uint32_t sourceLength) {
  // count 0: the first bit taken loads the first word, before any plain byte.
  return LzDecodeStreamPausing(destination, room, source, sourceLength, 0, nullptr, nullptr);
}

LzDecodeReport LzDecodeStreamPausing(uint8_t* destination, uint32_t room, const uint8_t* source,
                                     uint32_t sourceLength, uint32_t pauseEvery, LzPause pause,
                                     void* context) {
  // count 0: the first bit taken loads the first word, before any plain byte.
  Decoder d{source, sourceLength, 0, 0, 0, destination, room, 0};
  LzDecodeReport report;
  // Each run of the fast loop writes at least one byte before its limit stops it.
  const uint32_t span = pauseEvery > 2 * kRoomMargin ? pauseEvery : 2 * kRoomMargin;
  for (;;) {
    const bool pausing = pause != nullptr && pauseEvery != 0 && room - d.written > span;
    if (FastLoop(d, &report, pausing ? d.written + span : room)) return report;
    // Stopped at the source's margin, or at the room's: the careful loop ends the stream.
    if (!pausing || sourceLength - d.readPosition < kSourceMargin) break;
    pause(context);
  }
  return CarefulLoop(d);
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
