// The LZ stream read the plain way: one bit and one byte at a time, every read and write
// checked, matches copied byte by byte. It is written apart from qpk_format/lz_decode.cpp,
// tables and all, so that it can be the reference the decoder's tests hold it to; the
// benchmarks time it as the baseline the decoder's wide moves are measured against.
#pragma once

#include <cstdint>

#include "qpk_format/lz_decode.h"

// The format's reading discipline: flag bits come from 32-bit words, each taken whole
// (little-endian) from the stream when the previous one is used up, highest bit first;
// bytes come from the stream at once, where it stands between the words. Each read returns
// false, reading nothing, when the stream lacks what it asks for. Shared by the reference
// decoder and the bench's token counter.
struct BytewiseReader {
  const uint8_t* source;
  uint32_t length, position = 0, word = 0, left = 0;
  uint64_t words = 0;  // bit words taken

  bool Bit(uint32_t* bit) {
    if (left == 0) {
      if (length - position < 4) return false;
      const uint8_t* p = source + position;
      word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      position += 4;
      left = 32;
      ++words;
    }
    *bit = (word >> --left) & 1;
    return true;
  }
  bool Bits(uint32_t n, uint32_t* value) {
    uint32_t v = 0, bit;
    for (uint32_t i = 0; i < n; ++i) {
      if (!Bit(&bit)) return false;
      v = v << 1 | bit;
    }
    *value = v;
    return true;
  }
  bool Byte(uint32_t* value) {
    if (position >= length) return false;
    *value = source[position++];
    return true;
  }
};

// What LzDecodeStream must report for the same input: the status, the stream bytes read
// and the output bytes written (destination holds those bytes).
LzDecodeReport BytewiseDecode(uint8_t* destination, uint32_t room, const uint8_t* source, uint32_t length);
