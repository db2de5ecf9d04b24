#include "bench/deflate_tokens.h"

#include <utility>

void DeflateTokenCounts::Add(const DeflateTokenCounts& o) {
  literals += o.literals;
  matches += o.matches;
  matchBytes += o.matchBytes;
  storedBytes += o.storedBytes;
  storedBlocks += o.storedBlocks;
  fixedBlocks += o.fixedBlocks;
  dynamicBlocks += o.dynamicBlocks;
  outputBytes += o.outputBytes;
}

namespace {

// The stream's bits, each byte's lowest bit first. Every read checks the length first and
// reads nothing when the stream lacks what it asks for.
struct BitReader {
  const uint8_t* stream;
  size_t length;
  size_t position = 0;  // the byte the next bit comes from
  unsigned bit = 0;     // that bit's place in it, 0 to 7

  bool Bit(uint32_t* value) {
    if (position >= length) return false;
    *value = (stream[position] >> bit) & 1;
    if (++bit == 8) {
      bit = 0;
      ++position;
    }
    return true;
  }
  // A number of n bits (n up to 16) stored lowest bit first: header fields, extra bits.
  bool Bits(unsigned n, uint32_t* value) {
    uint32_t v = 0, b;
    for (unsigned i = 0; i < n; ++i) {
      if (!Bit(&b)) return false;
      v |= b << i;
    }
    *value = v;
    return true;
  }
  // Skips what is left of the current byte.
  void ToByte() {
    if (bit != 0) {
      bit = 0;
      ++position;
    }
  }
};

constexpr unsigned kMaxCodeLength = 15;

// A canonical Huffman code given by its symbols' code lengths: the codes of one length are
// consecutive numbers, given to that length's symbols in the order of their values, and the
// first code of each length follows the last code of the length before, shifted by one bit.
// A code is read from its first bit to its last, each bit the next lower one of the number.
struct HuffmanCode {
  uint32_t count[kMaxCodeLength + 1] = {};  // symbols of each length
  uint32_t first[kMaxCodeLength + 1] = {};  // the first code of each length
  uint32_t start[kMaxCodeLength + 1] = {};  // where that length's symbols begin in `symbols`
  uint16_t symbols[288] = {};               // by code length, then by value

  // False unless the lengths fill the code space exactly, with two exceptions the format
  // has: no symbol at all (a block without matches needs no distance code) and a single
  // symbol with the 1-bit code 0 (its other code unused). Reading an unassigned code fails
  // in Decode.
  bool Build(const uint8_t* lengths, unsigned n) {
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;  // length 0: the symbol has no code
    uint32_t code = 0, used = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      code = (code + count[length - 1]) << 1;
      first[length] = code;
      if (code + count[length] > (1u << length)) return false;  // over-subscribed
      start[length] = start[length - 1] + count[length - 1];
      used += count[length];
    }
    const bool complete = code + count[kMaxCodeLength] == 1u << kMaxCodeLength;
    if (!complete && used != 0 && !(used == 1 && count[1] == 1)) return false;
    uint32_t next[kMaxCodeLength + 1];
    for (unsigned length = 0; length <= kMaxCodeLength; ++length) next[length] = start[length];
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbols[next[lengths[s]]++] = uint16_t(s);
    }
    return true;
  }

  bool Decode(BitReader& r, uint32_t* symbol) const {
    uint32_t code = 0, b;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      if (!r.Bit(&b)) return false;
      code = code << 1 | b;
      if (code >= first[length] && code - first[length] < count[length]) {
        *symbol = symbols[start[length] + code - first[length]];
        return true;
      }
    }
    return false;  // no symbol has this code
  }
};

// Length symbols 257 to 285 and distance symbols 0 to 29: the base value and its extra bits.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The symbols of one Huffman-coded block, up to its end symbol.
bool DecodeBlock(BitReader& r, const HuffmanCode& lengths, const HuffmanCode& distances,
                 std::vector<uint8_t>& out, DeflateTokenCounts& c) {
  for (;;) {
    uint32_t symbol, extra;
    if (!lengths.Decode(r, &symbol)) return false;
    if (symbol < 256) {
      out.push_back(uint8_t(symbol));
      ++c.literals;
      continue;
    }
    if (symbol == 256) return true;
    symbol -= 257;
    if (symbol >= 29) return false;  // 286 and 287 are reserved
    if (!r.Bits(kLengthExtra[symbol], &extra)) return false;
    const uint32_t length = kLengthBase[symbol] + extra;
    // 284's range ends at 257: 258 has a symbol of its own.
    if (symbol == 284 - 257 && length > 257) return false;
    if (!distances.Decode(r, &symbol)) return false;
    if (symbol >= 30) return false;  // 30 and 31 are reserved
    if (!r.Bits(kDistanceExtra[symbol], &extra)) return false;
    const uint32_t distance = kDistanceBase[symbol] + extra;
    if (distance > out.size()) return false;
    for (uint32_t i = 0; i < length; ++i) {  // byte by byte: the copy may overlap itself
      const uint8_t byte = out[out.size() - distance];
      out.push_back(byte);
    }
    ++c.matches;
    c.matchBytes += length;
  }
}

bool ReadDynamicCodes(BitReader& r, HuffmanCode* lengths, HuffmanCode* distances) {
  uint32_t literalCount, distanceCount, lengthCodeCount;
  if (!r.Bits(5, &literalCount) || !r.Bits(5, &distanceCount) || !r.Bits(4, &lengthCodeCount)) return false;
  literalCount += 257;
  distanceCount += 1;
  lengthCodeCount += 4;
  if (literalCount > 286) return false;
  // The code lengths' own code: 3-bit lengths of its 19 symbols, in this order.
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t codeLengths[19] = {};
  for (uint32_t i = 0; i < lengthCodeCount; ++i) {
    uint32_t v;
    if (!r.Bits(3, &v)) return false;
    codeLengths[kOrder[i]] = uint8_t(v);
  }
  HuffmanCode lengthCode;
  if (!lengthCode.Build(codeLengths, 19)) return false;
  // The literal/length and distance code lengths, one sequence: a repeat may cross from
  // the one to the other, not past the end.
  uint8_t all[286 + 32];
  const uint32_t total = literalCount + distanceCount;
  for (uint32_t n = 0; n < total;) {
    uint32_t symbol, repeat;
    if (!lengthCode.Decode(r, &symbol)) return false;
    if (symbol < 16) {
      all[n++] = uint8_t(symbol);
      continue;
    }
    uint8_t value = 0;
    if (symbol == 16) {
      if (n == 0 || !r.Bits(2, &repeat)) return false;  // nothing before to repeat
      value = all[n - 1];
      repeat += 3;
    } else if (symbol == 17) {
      if (!r.Bits(3, &repeat)) return false;
      repeat += 3;
    } else {
      if (!r.Bits(7, &repeat)) return false;
      repeat += 11;
    }
    if (repeat > total - n) return false;
    for (uint32_t i = 0; i < repeat; ++i) all[n++] = value;
  }
  if (all[256] == 0) return false;  // the block could not end
  return lengths->Build(all, literalCount) && distances->Build(all + literalCount, distanceCount);
}

}  // namespace

bool CountDeflateTokens(const uint8_t* stream, size_t length, std::vector<uint8_t>* output,
                        DeflateTokenCounts* counts) {
  BitReader r{stream, length};
  DeflateTokenCounts c;
  std::vector<uint8_t>& out = *output;
  out.clear();
  for (uint32_t final = 0; !final;) {
    uint32_t type;
    if (!r.Bit(&final) || !r.Bits(2, &type)) return false;
    if (type == 0) {  // stored: from the next byte, its length, the length's complement, the bytes
      r.ToByte();
      if (r.length - r.position < 4) return false;
      const uint8_t* p = stream + r.position;
      const uint32_t size = uint32_t(p[0]) | uint32_t(p[1]) << 8;
      const uint32_t complement = uint32_t(p[2]) | uint32_t(p[3]) << 8;
      if ((size ^ 0xFFFF) != complement) return false;
      r.position += 4;
      if (r.length - r.position < size) return false;
      out.insert(out.end(), stream + r.position, stream + r.position + size);
      r.position += size;
      c.storedBytes += size;
      ++c.storedBlocks;
    } else if (type == 1) {  // the fixed codes
      static const auto fixed = [] {
        uint8_t lengths[288], distances[32];
        for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        for (unsigned s = 0; s < 32; ++s) distances[s] = 5;
        std::pair<HuffmanCode, HuffmanCode> codes;
        codes.first.Build(lengths, 288);
        codes.second.Build(distances, 32);
        return codes;
      }();
      if (!DecodeBlock(r, fixed.first, fixed.second, out, c)) return false;
      ++c.fixedBlocks;
    } else if (type == 2) {
      HuffmanCode lengths, distances;
      if (!ReadDynamicCodes(r, &lengths, &distances) || !DecodeBlock(r, lengths, distances, out, c)) return false;
      ++c.dynamicBlocks;
    } else {
      return false;  // type 3 is reserved
    }
  }
  r.ToByte();
  if (r.position != length) return false;  // bytes after the final block
  c.outputBytes = out.size();
  *counts = c;
  return true;
}
