/*
 * Walks an LZ stream token by token and tallies what each would write, rebuilding no output, so
 * match distances are read only to get past them and are not checked. Totals gather in a local and
 * reach the caller only after the end marker; a failed read before it returns false and leaves
 * *counts untouched.
 */
#include "bench/lz_tokens.h"

#include "bench/bytewise_decode.h"

void LzTokenCounts::Add(const LzTokenCounts& o) {
  literals += o.literals;
  nearShort += o.nearShort;
  farShort += o.farShort;
  for (int i = 0; i < 6; ++i) longByClass[i] += o.longByClass[i];
  longBytes += o.longBytes;
  bitWords += o.bitWords;
  streamBytes += o.streamBytes;
  outputBytes += o.outputBytes;
}

bool CountLzTokens(const uint8_t* stream, uint32_t length, LzTokenCounts* counts) {
  BytewiseReader r{stream, length};
  LzTokenCounts c;
  for (;;) {
    uint32_t bit, b, t;
    if (!r.Bit(&bit)) return false;
    if (bit) {
      if (!r.Byte(&b)) return false;
      ++c.literals;
      ++c.outputBytes;
      continue;
    }
    if (!r.Bit(&bit)) return false;
    if (bit) {
      uint32_t far;
      if (!r.Bit(&far) || !r.Byte(&b) || (far && !r.Bits(3, &t))) return false;
      // All ones ends the stream: as a match it would be distance 257 + 2047 = 2304, one past the
      // far range. Testing far first matters, since a near match leaves t unset.
      if (far && b == 0xFF && t == 7) break;
      ++(far ? c.farShort : c.nearShort);
      c.outputBytes += 2;
      continue;
    }
    static const uint32_t extra[5] = {1, 1, 2, 3, 4};
    uint32_t klass = 0;
    // Counts 0 bits up to a 1: 001 gives class 2, while four zeros give class 4 with no closing 1.
    for (; klass < 4; ++klass) {
      if (!r.Bit(&bit)) return false;
      if (bit) break;
    }
    if (!r.Byte(&b) || !r.Bits(extra[klass], &t)) return false;
    static const uint32_t lengthExtra[5] = {0, 0, 1, 2, 4}, lengthBase[5] = {3, 4, 5, 7, 11};
    uint32_t lengthClass = 0;
    for (; lengthClass < 5; ++lengthClass) {
      if (!r.Bit(&bit)) return false;
      if (bit) break;
    }
    uint32_t n;
    // Class 3 with t = 2 gives 7 + 2 = 9 bytes; five zeros mean a whole length byte.
    if (lengthClass < 5) {
      if (!r.Bits(lengthExtra[lengthClass], &t)) return false;
      n = lengthBase[lengthClass] + t;
    } else {
      if (!r.Byte(&b)) return false;
      n = 27 + b;
    }
    ++c.longByClass[lengthClass];
    c.longBytes += n;
    c.outputBytes += n;
  }
  c.bitWords = r.words;
  c.streamBytes = r.position;
  *counts = c;
  return true;
}
