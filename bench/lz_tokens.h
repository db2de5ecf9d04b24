// The token mix of an LZ stream, for the benchmarks: what the decoder has to do per
// output byte. Counted by a reading of its own (bit by bit, as the format states it), so
// it shares no code with the decoder it explains.
#pragma once

#include <cstdint>

struct LzTokenCounts {
  uint64_t literals = 0;
  uint64_t nearShort = 0;   // 2 bytes, distance 1 to 256
  uint64_t farShort = 0;    // 2 bytes, distance 257 to 2303
  // Long matches by length class: 3, 4, 5-6, 7-10, 11-26, 27-282 (a length byte).
  uint64_t longByClass[6] = {};
  uint64_t longBytes = 0;   // bytes the long matches write
  uint64_t bitWords = 0;
  uint64_t streamBytes = 0;
  uint64_t outputBytes = 0;

  uint64_t Long() const {
    uint64_t n = 0;
    for (uint64_t c : longByClass) n += c;
    return n;
  }
  // Every token but the end marker.
  uint64_t Tokens() const { return literals + nearShort + farShort + Long(); }
  void Add(const LzTokenCounts& o);
};

// Counts the tokens of a well-formed stream; false when it is not one.
bool CountLzTokens(const uint8_t* stream, uint32_t length, LzTokenCounts* counts);
