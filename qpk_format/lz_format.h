// The LZ stream's tokens: the one statement of their classes, bases and limits, which
// the updater's decoder reads and qpk's encoder writes.
//
// Tokens (bits in the order taken; every "byte" is a plain byte of the stream):
//   1            byte b                    literal b
//   0 1 0        byte b                    2 bytes from distance b + 1          (1..256)
//   0 1 1        byte b, 3 bits t          v = 8b + t; v = 2047 ends the stream,
//                                          else 2 bytes from distance v + 257   (257..2303)
//   0 0          offset code, length code  3..282 bytes from distance 1..8192
// Offset code: class k (0 to 4) as k 0 bits and a 1 bit (class 4: four 0 bits alone),
// then a byte h, then LzOffsetExtraBits[k] bits x: distance LzOffsetBase[k] + (h << extra)
// + x + 1.
// Length code: class k (0 to 4) as k 0 bits and a 1 bit, then LzLengthExtraBits[k] bits x:
// LzLengthBase[k] + x. Five 0 bits instead: a byte b, LzByteLengthBase + b.
#pragma once

#include <cstdint>

// Short matches: 2 bytes, near (a byte) or far (a byte and 3 bits).
inline constexpr uint32_t LzShortMatchLength = 2;
inline constexpr uint32_t LzMaxNearShortDistance = 256;
inline constexpr uint32_t LzFarShortBase = LzMaxNearShortDistance + 1;  // distance v + 257
inline constexpr uint32_t LzFarShortExtraBits = 3;
// The far short code's largest v ends the stream: byte 0xFF and bits 111.
inline constexpr uint32_t LzEndMarkerValue = (0xFFu << LzFarShortExtraBits) | 7u;
inline constexpr uint32_t LzMaxShortDistance = LzEndMarkerValue - 1 + LzFarShortBase;

// Long matches.
inline constexpr uint32_t LzMinLongLength = 3;
inline constexpr uint32_t LzMaxLongLength = 282;
inline constexpr uint32_t LzMaxLongDistance = 8192;

inline constexpr uint32_t LzOffsetClasses = 5;
inline constexpr uint32_t LzOffsetExtraBits[LzOffsetClasses] = {1, 1, 2, 3, 4};
inline constexpr uint32_t LzOffsetBase[LzOffsetClasses] = {0, 512, 1024, 2048, 4096};

inline constexpr uint32_t LzLengthClasses = 5;
inline constexpr uint32_t LzLengthExtraBits[LzLengthClasses] = {0, 0, 1, 2, 4};
inline constexpr uint32_t LzLengthBase[LzLengthClasses] = {3, 4, 5, 7, 11};
inline constexpr uint32_t LzByteLengthBase = 27;

// The offset class of v = distance - 1 (0 to 8191).
constexpr uint32_t LzOffsetClassOf(uint32_t v) {
  return v < LzOffsetBase[1] ? 0 : v < LzOffsetBase[2] ? 1 : v < LzOffsetBase[3] ? 2
       : v < LzOffsetBase[4] ? 3 : 4;
}
// The length class of a length below LzByteLengthBase (3 to 26).
constexpr uint32_t LzLengthClassOf(uint32_t length) {
  return length < LzLengthBase[1] ? 0 : length < LzLengthBase[2] ? 1 : length < LzLengthBase[3] ? 2
       : length < LzLengthBase[4] ? 3 : 4;
}
// The bits that name offset class k: k 0 bits and a 1 bit, the last class without it.
constexpr uint32_t LzOffsetClassBits(uint32_t k) { return k + 1 < LzOffsetClasses ? k + 1 : k; }

// Each class begins where the one before it ends, and the last ones reach exactly the
// limits above: the tables and the limits cannot drift apart.
constexpr bool LzClassesAreContiguous() {
  for (uint32_t k = 0; k + 1 < LzOffsetClasses; ++k) {
    if (LzOffsetBase[k + 1] != LzOffsetBase[k] + (256u << LzOffsetExtraBits[k])) return false;
  }
  for (uint32_t k = 0; k + 1 < LzLengthClasses; ++k) {
    if (LzLengthBase[k + 1] != LzLengthBase[k] + (1u << LzLengthExtraBits[k])) return false;
  }
  const uint32_t lastOffset = LzOffsetClasses - 1, lastLength = LzLengthClasses - 1;
  return LzOffsetBase[0] == 0 && LzLengthBase[0] == LzMinLongLength &&
         LzOffsetBase[lastOffset] + (256u << LzOffsetExtraBits[lastOffset]) == LzMaxLongDistance &&
         LzLengthBase[lastLength] + (1u << LzLengthExtraBits[lastLength]) == LzByteLengthBase &&
         LzByteLengthBase + 255 == LzMaxLongLength;
}
static_assert(LzClassesAreContiguous());
static_assert(LzMaxShortDistance == 2303 && LzEndMarkerValue == 2047);
