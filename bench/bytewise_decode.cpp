// The baseline decoder: the format read one bit and one byte at a time, every read and
// write checked, matches copied byte by byte (the foundation's decoder as it was).
#include "bench/bytewise_decode.h"

#include "package/lz_format.h"

namespace {

struct Reader {
  const uint8_t* source;
  uint32_t length, position = 0, word = 0, left = 0;

  int Bit(uint32_t* bit) {
    if (left == 0) {
      if (length - position < 4) return 0;
      const uint8_t* p = source + position;
      word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      position += 4;
      left = 32;
    }
    *bit = (word >> --left) & 1;
    return 1;
  }
  int Bits(int n, uint32_t* value) {
    uint32_t v = 0, bit;
    for (int i = 0; i < n; ++i) {
      if (!Bit(&bit)) return 0;
      v = v << 1 | bit;
    }
    *value = v;
    return 1;
  }
  int Byte(uint32_t* value) {
    if (position >= length) return 0;
    *value = source[position++];
    return 1;
  }
};

}  // namespace

bool BytewiseDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t length) {
  Reader r{source, length};
  uint32_t written = 0;
  for (;;) {
    uint32_t bit, b;
    if (!r.Bit(&bit)) return false;
    if (bit) {
      if (!r.Byte(&b) || written >= room) return false;
      destination[written++] = uint8_t(b);
      continue;
    }
    uint32_t distance, n;
    if (!r.Bit(&bit)) return false;
    if (bit) {
      uint32_t far;
      if (!r.Bit(&far) || !r.Byte(&b)) return false;
      if (far) {
        uint32_t t;
        if (!r.Bits(int(LzFarShortExtraBits), &t)) return false;
        const uint32_t v = (b << LzFarShortExtraBits) + t;
        if (v == LzEndMarkerValue) return written == room;
        distance = v + LzFarShortBase;
      } else {
        distance = b + 1;
      }
      n = LzShortMatchLength;
    } else {
      uint32_t klass = 0;
      for (; klass < LzOffsetClasses - 1; ++klass) {
        if (!r.Bit(&bit)) return false;
        if (bit) break;
      }
      uint32_t high, t;
      if (!r.Byte(&high) || !r.Bits(int(LzOffsetExtraBits[klass]), &t)) return false;
      distance = LzOffsetBase[klass] + (high << LzOffsetExtraBits[klass]) + t + 1;
      uint32_t lengthClass = 0;
      for (; lengthClass < LzLengthClasses; ++lengthClass) {
        if (!r.Bit(&bit)) return false;
        if (bit) break;
      }
      if (lengthClass < LzLengthClasses) {
        if (!r.Bits(int(LzLengthExtraBits[lengthClass]), &t)) return false;
        n = LzLengthBase[lengthClass] + t;
      } else {
        if (!r.Byte(&t)) return false;
        n = LzByteLengthBase + t;
      }
    }
    if (distance > written || n > room - written) return false;
    for (uint32_t i = 0; i < n; ++i, ++written) destination[written] = destination[written - distance];
  }
}
