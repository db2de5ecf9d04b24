// The LZ stream decoder.
//
// The stream interleaves plain bytes (literal values, offset and length bytes) with
// 32-bit bit words. A word is loaded from the current read position at the moment its
// first bit is needed, so it lies after every plain byte taken before that bit and
// before every plain byte taken after it. The first word is loaded before anything else.
//
// The tokens, their classes and limits are those of qpk_format/lz_format.h.
//
// Two loops share one state (read position, bit buffer, write position):
//   - the fast loop runs while the stream has at least kSourceMargin bytes left and the
//     destination at least kRoomMargin bytes of room. No token can then read past the
//     stream or write past the room, so it checks only the distance. Each step copies
//     the run of literals left in the current word in one move (their bytes lie together
//     in the stream), then decodes the match after them without a branch on its kind.
//     Two lookups on the bits of the current word (the offset class, then the length
//     class) tell how many bits the match's code takes; while they lie in this word,
//     which is the case for all but at most one match a word, nothing else is loaded, so
//     the read position does not hold up the next step. A code that runs out of its word
//     goes on in the next one, which lies either just before the match's first plain
//     byte or just after it: both candidates are loaded, the offset class read with the
//     first tells which one is real, and the code is read again from the joined bits.
//     The extra bits and the plain bytes are taken off the code once its length is
//     known. Matches are copied in 16-byte units, shorter distances as 8- or 4-byte
//     units or pattern fills. Those moves may write up to 32 bytes beyond the token's
//     end, inside the margin: later tokens overwrite them, and every byte a token leaves
//     is the byte the byte-by-byte copy leaves.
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
#include "qpk_format/lz_decode.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <atomic>
#include <cpuid.h>
#define LZ_HAS_BMI2_LOOP 1
#else
#define LZ_HAS_BMI2_LOOP 0
#endif

#include "qpk_format/lz_format.h"

namespace {

// One step of the fast loop reads at most: a bit word, 32 bytes from where the literals
// begin (31 of them at most taken), then the two candidates for the next bit word and
// the match's two plain bytes, all within 4 + 31 + 6 bytes of the step's start.
constexpr uint32_t kSourceMargin = 48;
// and writes at most 32 bytes for the literals, then, up to 31 bytes further on, a
// 282-byte match plus up to 15 bytes of overshoot (31 + 282 + 16).
constexpr uint32_t kRoomMargin = 31 + LzMaxLongLength + 16;

// A match's code, read by two lookups on the bits after its 0 bit, each on the bits that
// hold a class code, so that the lookups alone tell how many bits the code takes. The
// offset table, on the next 5 bits (the short/long bit and the class code of every kind),
// gives: the bits before the plain byte, the extra bits x after it, and the base, so that
// the distance is base + (byte << extra) + x (the near short match has no extra bits, the
// far one 3, the end marker among them). The length table, on the 5 bits after the offset
// code, gives a long match's length class: its bits and extra bits and its base, or the
// base to which the length byte is added. A short match reads the second half of the
// length table, whose entries all say 2 bytes and no bits: no branch on the kind.
constexpr uint32_t kClassIndexBits = 5;

// An offset entry: bits in all (5 bits, where a shift takes its count), short (the
// length table's half), extra bits (3), their mask (4), base (from bit 16).
constexpr uint32_t OffsetEntry(uint32_t base, uint32_t prefix, uint32_t extra, uint32_t isLong) {
  return (prefix + extra) | ((1 - isLong) << kClassIndexBits) | (extra << 6) | (((1u << extra) - 1) << 9) |
         (base << 16);
}
constexpr uint32_t OffsetBits(uint32_t e) { return e & 31; }
constexpr uint32_t OffsetLengthHalf(uint32_t e) { return e & (1u << kClassIndexBits); }
constexpr uint32_t OffsetExtra(uint32_t e) { return (e >> 6) & 7; }
constexpr uint32_t OffsetExtraMask(uint32_t e) { return (e >> 9) & 15; }
constexpr uint32_t OffsetPrefix(uint32_t e) { return OffsetBits(e) - OffsetExtra(e); }
constexpr uint32_t OffsetBase(uint32_t e) { return e >> 16; }

constexpr uint32_t OffsetEntryOf(uint32_t index) {  // index: the 5 bits after the 0 bit
  const auto bitAt = [index](uint32_t k) { return (index >> (kClassIndexBits - 1 - k)) & 1; };
  if (bitAt(0)) {  // 0 1: short; then the near/far bit
    if (!bitAt(1)) return OffsetEntry(1, 3, 0, 0);
    return OffsetEntry(LzFarShortBase, 3, LzFarShortExtraBits, 0);
  }
  uint32_t klass = 0;  // 0 0, then klass 0 bits and a 1 bit; the last class without the 1
  while (klass < LzOffsetClasses - 1 && !bitAt(1 + klass)) ++klass;
  return OffsetEntry(LzOffsetBase[klass] + 1, 2 + LzOffsetClassBits(klass), LzOffsetExtraBits[klass], 1);
}

// A length entry: bits in all (5 bits), a length byte follows (1), the extra bits' mask
// (4), base (from bit 10).
constexpr uint32_t LengthEntry(uint32_t base, uint32_t classBits, uint32_t extra, uint32_t byte) {
  return (classBits + extra) | (byte << 5) | (((1u << extra) - 1) << 6) | (base << 10);
}
constexpr uint32_t LengthBits(uint32_t e) { return e & 31; }
constexpr uint32_t LengthByteFollows(uint32_t e) { return (e >> 5) & 1; }
constexpr uint32_t LengthExtraMask(uint32_t e) { return (e >> 6) & 15; }
constexpr uint32_t LengthBase(uint32_t e) { return e >> 10; }

constexpr uint32_t LengthEntryOf(uint32_t index) {  // index: the 5 bits after the offset code
  for (uint32_t klass = 0; klass < LzLengthClasses; ++klass) {
    if ((index >> (kClassIndexBits - 1 - klass)) & 1) {
      return LengthEntry(LzLengthBase[klass], klass + 1, LzLengthExtraBits[klass], 0);
    }
  }
  return LengthEntry(LzByteLengthBase, LzLengthClasses, 0, 1);
}

struct CodeTables {
  uint32_t offset[1u << kClassIndexBits];
  uint16_t length[2u << kClassIndexBits];
};
constexpr CodeTables MakeCodeTables() {
  CodeTables t{};
  for (uint32_t i = 0; i < (1u << kClassIndexBits); ++i) {
    t.offset[i] = OffsetEntryOf(i);
    t.length[i] = uint16_t(LengthEntryOf(i));
    t.length[(1u << kClassIndexBits) + i] = uint16_t(LengthEntry(LzShortMatchLength, 0, 0, 0));
  }
  return t;
}
constexpr CodeTables kCodes = MakeCodeTables();

// Every class code fits the index it is read on, and each field its place in the entries.
static_assert(1 + LzOffsetClassBits(LzOffsetClasses - 1) <= kClassIndexBits && 1 + 1 <= kClassIndexBits);
static_assert(LzLengthClasses <= kClassIndexBits);
static_assert(LzOffsetExtraBits[LzOffsetClasses - 1] <= 4 && LzFarShortExtraBits <= 4 &&
              LzLengthExtraBits[LzLengthClasses - 1] <= 4 && LzOffsetBase[LzOffsetClasses - 1] < (1u << 15) &&
              LzByteLengthBase < (1u << 6));

// The code's last bits: those of `mask` ending `codeBits` (1 to 31; 0 with a mask of 0)
// bits into `bits`. The shift count is 32 - codeBits, or 0, which a shift instruction
// takes as it stands.
inline uint32_t CodeEnd(uint32_t bits, uint32_t codeBits, uint32_t mask) { return (bits >> ((0u - codeBits) & 31)) & mask; }

// A match's code read on `bits` (its 0 bit on top): both entries, the bits from its length
// code on, and how many bits the code takes.
struct MatchCode {
  uint32_t offset, atLength, length, taken;
};
inline MatchCode ReadMatchCode(uint32_t bits) {
  const uint32_t offset = kCodes.offset[bits >> (31 - kClassIndexBits)];
  const uint32_t atLength = bits << OffsetBits(offset);
  const uint32_t length = kCodes.length[OffsetLengthHalf(offset) | (atLength >> (32 - kClassIndexBits))];
  return MatchCode{offset, atLength, length, OffsetBits(offset) + LengthBits(length)};
}

// A match's distance from its offset entry, the bits its code begins with and its byte.
inline uint32_t MatchDistance(uint32_t offset, uint32_t bits, uint32_t high) {
  return OffsetBase(offset) + (high << OffsetExtra(offset)) + CodeEnd(bits, OffsetBits(offset), OffsetExtraMask(offset));
}
// Its length from the length entry, the bits from its length code on and the byte after
// the offset byte, which is the length byte when one follows.
inline uint32_t MatchLength(uint32_t code, uint32_t atLength, uint32_t lengthByte) {
  return LengthBase(code) + CodeEnd(atLength, LengthBits(code), LengthExtraMask(code)) +
         (lengthByte & (0u - LengthByteFollows(code)));
}

// The longest match code (the farthest offset class with the longest length class
// before the length byte) fits the 32-bit window it is read from.
constexpr uint32_t kLongestMatchBits = 2 + LzOffsetClassBits(LzOffsetClasses - 1) +
                                       LzOffsetExtraBits[LzOffsetClasses - 1] + LzLengthClasses +
                                       LzLengthExtraBits[LzLengthClasses - 1];
static_assert(kLongestMatchBits < 32);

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

// A 16-byte move is one instruction where registers are 16 bytes wide (the 64-bit build),
// four moves through the general registers in the 32-bit build as the updater ships: there
// a second move for literals is made only when the run needs it.
constexpr bool kWideRegisters = sizeof(void*) >= 8;

inline void Copy4(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 4); }
inline void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }
inline void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }

// Appends `length` bytes from `distance` (below 16) behind `out`; may write up to 7
// bytes more.
inline void NearCopy(uint8_t* out, uint32_t distance, uint32_t length) {
  const uint8_t* from = out - distance;
  uint8_t* const end = out + length;
  if (distance >= 8) {
    // Each unit reads only bytes written before it.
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
#if defined(__GNUC__)
#define LZ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define LZ_ALWAYS_INLINE inline
#endif

LZ_ALWAYS_INLINE bool FastLoopBody(Decoder& d, LzDecodeReport* report, uint32_t stop) {
  const uint8_t* const source = d.source;
  uint8_t* const destination = d.destination;
  const uint8_t* const sourceEnd = source + d.sourceLength;
  uint8_t* const stopAt = destination + stop;
  const uint32_t room = d.room;
  const uint8_t* in = source + d.readPosition;
  uint8_t* out = destination + d.written;
  uint32_t window = d.bits;  // the current word's untaken bits, left-aligned, the rest 0
  uint32_t count = d.count;

  auto leave = [&](LzStatus status) {
    *report = LzDecodeReport{status, uint32_t(in - source), uint32_t(out - destination)};
    return true;
  };

  while (uint32_t(sourceEnd - in) >= kSourceMargin && uint32_t(stopAt - out) >= kRoomMargin) {
    if (count == 0) {
      window = Load32(in);
      in += 4;
      count = 32;
    }
    // Literals: bit, byte, bit, byte, ... with no word between, so their bytes lie
    // together in the stream. 32 bytes are moved whatever their number (16 when that is
    // enough, in the 32-bit build).
    const uint32_t run = uint32_t(std::countl_one(window));  // at most count
    Copy16(out, in);
    if (kWideRegisters || run > 16) Copy16(out + 16, in + 16);
    in += run;
    out += run;
    if (run == count) {
      count = 0;
      continue;
    }
    count -= run;
    window <<= run;  // the match's 0 bit on top

    // The match's code, read on the bits of this word. Where these run out first, the
    // lookups read zeros there and give a code longer than the bits left (the codes are
    // prefix-free), and the match is read again below with the next word's bits.
    const MatchCode code = ReadMatchCode(window);
    uint32_t distance, length;
    if (code.taken <= count) {
      distance = MatchDistance(code.offset, window, in[0]);
      length = MatchLength(code.length, code.atLength, in[1]);
      in += 1 + LengthByteFollows(code.length);
      count -= code.taken;
      window = code.atLength << LengthBits(code.length);
    } else {
      // The code goes on in the next word, which lies at `in` when the word runs out
      // before the first plain byte and at `in + 1` when after it. The offset entry read
      // with the bits of the first candidate is right in the first case and tells the
      // bits before the byte in both (those lie in this word in the second).
      const uint32_t before = Load32(in), after = Load32(in + 1);
      const uint32_t guess = kCodes.offset[(window | (before >> count)) >> (31 - kClassIndexBits)];
      const uint32_t wordBeforeByte = count < OffsetPrefix(guess);
      const uint32_t next = wordBeforeByte ? before : after;
      const uint32_t bits = window | (next >> count);  // count is 1 to 31
      const MatchCode joined = ReadMatchCode(bits);
      distance = MatchDistance(joined.offset, bits, in[wordBeforeByte * 4]);
      length = MatchLength(joined.length, joined.atLength, in[5]);  // behind the word and the offset byte
      in += 5 + LengthByteFollows(joined.length);
      window = next << (joined.taken - count);
      count = 32 - (joined.taken - count);
    }

    const uint32_t written = uint32_t(out - destination);
    if (distance > written || distance == LzEndMarkerValue + LzFarShortBase) {
      if (length == LzShortMatchLength && distance == LzEndMarkerValue + LzFarShortBase) {
        return leave(written == room ? LzStatus::Ok : LzStatus::OutputShort);
      }
      if (distance > written) return leave(LzStatus::DistanceTooFar);
    }
    const uint8_t* from = out - distance;
    if (distance >= 16) {
      // Each unit reads only bytes written before it. Two units whatever the length: a
      // loop that most matches leave at once costs more than the second move.
      Copy16(out, from);
      Copy16(out + 16, from + 16);
      for (uint32_t done = 32; done < length; done += 16) Copy16(out + done, from + done);
    } else {
      NearCopy(out, distance, length);
    }
    out += length;
  }
  d.readPosition = uint32_t(in - source);
  d.bits = window;
  d.count = count;
  d.written = uint32_t(out - destination);
  return false;
}

// The 64-bit x86 build carries a second copy of the fast loop built for processors with
// BMI2 and LZCNT (shifts by a register other than CL, a one-cycle count of leading zeros),
// which shortens the chain from one step to the next, and picks it when the processor has
// them. The 32-bit build as the updater ships has only the first: its baseline is older,
// and the second copy would not fit its size.
// Inlined into each caller, the decodes of a whole block and of a window alike: a call
// between them and their loop costs the 32-bit build 4 to 6 % (bench/decoder_ab.sh --wine).
LZ_ALWAYS_INLINE bool FastLoopPlain(Decoder& d, LzDecodeReport* report, uint32_t stop) {
  return FastLoopBody(d, report, stop);
}

#if LZ_HAS_BMI2_LOOP
__attribute__((target("bmi2,lzcnt"))) bool FastLoopBmi2(Decoder& d, LzDecodeReport* report, uint32_t stop) {
  return FastLoopBody(d, report, stop);
}

bool ProcessorHasBmi2AndLzcnt() {
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d) || a < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  const bool bmi2 = (b >> 8) & 1;
  if (!__get_cpuid(0x80000001, &a, &b, &c, &d)) return false;
  return bmi2 && ((c >> 5) & 1);
}

// -1 until the first call looks at the processor; then the copy in use. Atomic, as
// threads may decode at once (every one of them finds the same answer).
std::atomic<int> fastLoopInUse{-1};
#endif

LZ_ALWAYS_INLINE bool FastLoop(Decoder& d, LzDecodeReport* report, uint32_t stop) {
#if LZ_HAS_BMI2_LOOP
  int loop = fastLoopInUse.load(std::memory_order_relaxed);
  if (loop < 0) {
    loop = ProcessorHasBmi2AndLzcnt() ? 1 : 0;
    fastLoopInUse.store(loop, std::memory_order_relaxed);
  }
  if (loop == 1) return FastLoopBmi2(d, report, stop);
#endif
  return FastLoopPlain(d, report, stop);
}

}  // namespace

int LzFastLoopCount() { return LZ_HAS_BMI2_LOOP ? 2 : 1; }

int LzSelectFastLoop(int loop) {
#if LZ_HAS_BMI2_LOOP
  if (loop == 1 && !ProcessorHasBmi2AndLzcnt()) return 0;
  if (loop != 0 && loop != 1) return 0;
  fastLoopInUse.store(loop, std::memory_order_relaxed);
  return 1;
#else
  return loop == 0;
#endif
}

namespace {

int TakeInPlace(void*, const uint8_t*, uint32_t) { return 1; }

}  // namespace

// A window that holds the whole output never slides: the streamed decode then writes
// straight into it, so one copy of the fast loop serves both (the updater carries one).
LzDecodeReport LzDecodeStream(uint8_t* destination, uint32_t room, const uint8_t* source,
                              uint32_t sourceLength) {
  return LzDecodeStreamToSink(destination, room, room, source, sourceLength, TakeInPlace, nullptr);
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

// The window holds the output from `base` on. When the fast loop stops at the window's
// margin (between two tokens), all but the last LzMaxLongDistance bytes go to the sink
// and those move to the window's start: every distance still reaches its bytes, and the
// decoder's own distance check, against the bytes of the window, only ever fails where
// nothing was handed on yet. The room is the window's, or the rest of the output once it
// fits: only then can the end marker find the room filled. The stream's last bytes (under
// the source's margin) yield at most LzMaxDecodedSize(kSourceMargin) bytes, so after one
// more move the careful loop finishes in the window, with or without the end in it.
LzDecodeReport LzDecodeStreamToSink(uint8_t* window, uint32_t windowSize, uint32_t size, const uint8_t* source,
                                    uint32_t sourceLength, LzSink sink, void* context) {
  static_assert(LzMinStreamWindow >= LzMaxLongDistance + LzMaxDecodedSize(kSourceMargin) + 2 * kRoomMargin);
  static_assert(LzMaxLongDistance >= LzMaxShortDistance);
  constexpr uint32_t kept = LzMaxLongDistance;
  if (windowSize < LzMinStreamWindow && windowSize < size) return LzDecodeReport{LzStatus::OutputOverflow, 0, 0};
  uint32_t base = 0;  // output bytes handed to the sink and gone from the window
  const auto roomFor = [&] { return size - base < windowSize ? size - base : windowSize; };
  Decoder d{source, sourceLength, 0, 0, 0, window, roomFor(), 0};
  const auto moveOn = [&] {
    if (d.written <= kept) return true;
    const uint32_t handed = d.written - kept;
    if (!sink(context, window, handed)) return false;
    std::memmove(window, window + handed, kept);
    base += handed;
    d.written = kept;
    d.room = roomFor();
    return true;
  };
  const auto refused = [&] { return LzDecodeReport{LzStatus::SinkRefused, d.readPosition, base + d.written}; };
  LzDecodeReport report;
  bool ended = false;
  for (;;) {
    if (FastLoop(d, &report, d.room)) {
      ended = true;
      break;
    }
    if (d.room == size - base) break;  // the rest of the output fits: the careful loop ends it
    if (!moveOn()) return refused();
    if (sourceLength - d.readPosition < kSourceMargin) break;
  }
  if (!ended) report = CarefulLoop(d);
  const uint32_t inWindow = report.bytesWritten;  // the fast loop leaves without updating d
  report.bytesWritten += base;
  if (report.status == LzStatus::Ok && !sink(context, window, inWindow)) {
    return LzDecodeReport{LzStatus::SinkRefused, report.bytesRead, report.bytesWritten};
  }
  return report;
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
    case LzStatus::SinkRefused: return "the decoded bytes could not be written";
  }
  return "unknown";
}
