// The token mix of a raw deflate stream (RFC 1951, no zlib or gzip wrapper), for the
// benchmarks: what libdeflate's decoder has to do per output byte, beside our own streams'
// mix (bench/lz_tokens.h). Read the plain way, one bit at a time, by a reading of its own,
// and the output rebuilt, so that the caller can hold the counts to the bytes they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DeflateTokenCounts {
  uint64_t literals = 0;
  uint64_t matches = 0;
  uint64_t matchBytes = 0;   // bytes the matches write
  uint64_t storedBytes = 0;  // bytes of stored blocks: neither literals nor matches
  uint64_t storedBlocks = 0, fixedBlocks = 0, dynamicBlocks = 0;
  uint64_t outputBytes = 0;

  uint64_t Blocks() const { return storedBlocks + fixedBlocks + dynamicBlocks; }
  // Every literal and match; not the blocks' end symbols, not the stored bytes.
  uint64_t Tokens() const { return literals + matches; }
  void Add(const DeflateTokenCounts& o);
};

// Decodes the raw deflate stream of exactly `length` bytes (up to its final block; only the
// padding bits of that block's last byte may follow it) into *output, replacing what it
// held, and counts its tokens. False, with *counts untouched and *output holding what was
// rebuilt before the fault, when the stream is not a
// well-formed one: a reserved block type or symbol, a stored block's length not matching
// its complement, an over-subscribed or unusable Huffman code, a code read that the block's
// code does not assign, a distance reaching before the output's start, a stream ending
// early or running on past its final block. Never reads outside stream[0, length).
bool CountDeflateTokens(const uint8_t* stream, size_t length, std::vector<uint8_t>* output,
                        DeflateTokenCounts* counts);
