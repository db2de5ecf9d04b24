// The format as its reading discipline states it (BytewiseReader). It writes the token classes out from the format's description rather than taking them
// from qpk_format/lz_format.h: as the tests' reference it must not share a wrong constant
// with the decoder and the encoder it checks.
#include "bench/bytewise_decode.h"

LzDecodeReport BytewiseDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t length) {
  BytewiseReader r{source, length};
  uint32_t written = 0;
  auto done = [&](LzStatus status) { return LzDecodeReport{status, r.position, written}; };
  for (;;) {
    uint32_t bit, b;
    if (!r.Bit(&bit)) return done(LzStatus::Truncated);
    if (bit) {  // 1: a literal byte
      if (!r.Byte(&b)) return done(LzStatus::Truncated);
      if (written == room) return done(LzStatus::OutputOverflow);
      destination[written++] = uint8_t(b);
      continue;
    }
    uint32_t distance, n;
    if (!r.Bit(&bit)) return done(LzStatus::Truncated);
    if (bit) {  // 01: a two-byte match, near (a byte) or far (a byte and 3 bits)
      uint32_t far, low = 0;
      if (!r.Bit(&far) || !r.Byte(&b) || (far && !r.Bits(3, &low))) return done(LzStatus::Truncated);
      if (far && b * 8 + low == 2047) return done(written == room ? LzStatus::Ok : LzStatus::OutputShort);
      distance = far ? b * 8 + low + 257 : b + 1;
      n = 2;
    } else {  // 00: a longer match, its offset class in unary, then its length class
      static const uint32_t extra[5] = {1, 1, 2, 3, 4}, base[5] = {0, 512, 1024, 2048, 4096};
      uint32_t klass = 0;
      for (; klass < 4; ++klass) {
        if (!r.Bit(&bit)) return done(LzStatus::Truncated);
        if (bit) break;
      }
      uint32_t high, low;
      if (!r.Byte(&high) || !r.Bits(extra[klass], &low)) return done(LzStatus::Truncated);
      distance = base[klass] + (high << extra[klass]) + low + 1;
      static const uint32_t lengthExtra[5] = {0, 0, 1, 2, 4}, lengthBase[5] = {3, 4, 5, 7, 11};
      uint32_t lengthClass = 0;
      for (; lengthClass < 5; ++lengthClass) {
        if (!r.Bit(&bit)) return done(LzStatus::Truncated);
        if (bit) break;
      }
      if (lengthClass < 5) {
        if (!r.Bits(lengthExtra[lengthClass], &low)) return done(LzStatus::Truncated);
        n = lengthBase[lengthClass] + low;
      } else {
        if (!r.Byte(&low)) return done(LzStatus::Truncated);
        n = 27 + low;
      }
    }
    if (distance > written) return done(LzStatus::DistanceTooFar);
    if (n > room - written) return done(LzStatus::OutputOverflow);
    for (uint32_t i = 0; i < n; ++i, ++written) destination[written] = destination[written - distance];
  }
}
