// The package's LZ stream encoder (publisher side).
//
// LzEncode produces a stream that the updater's decoder reads back to exactly the input:
// tokens in the order of the format, each bit word reserved at the place where the
// decoder loads it, only matches the format allows (2 bytes at distance 1 to 2303,
// 3 to 282 bytes at distance 1 to 8192, never reaching before the first byte), and the
// end marker last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class LzParse {
  Greedy,   // the longest match at each position
  Lazy,     // defers a match by one byte when the next position has a longer one
  Optimal,  // the shortest stream the format allows (see LzEncodeOptimal)
};

// Told how far an encoding has got, on the encoding thread: the number of input bytes
// parsed since the last call. The calls come every kLzProgressStep bytes or so while
// the input is parsed and once at the end, and add up to the input's size exactly.
using LzProgress = std::function<void(size_t parsedBytes)>;
inline constexpr size_t kLzProgressStep = 256 * 1024;

std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size,
                              LzParse parse = LzParse::Optimal, const LzProgress& progress = {});

// How the optimal parse counts the bit words.
enum class LzWordCost {
  // Every 4-byte word as it is reserved: the result is the shortest stream of all.
  // Costs 32 states per input byte; LzEncode uses it up to kLzExactParseLimit bytes.
  Exact,
  // Each bit as an eighth of a byte: the shortest stream but for the rounding of the last
  // word, so at most 3 bytes longer than Exact's.
  PerBit,
};
inline constexpr size_t kLzExactParseLimit = 32768;
// With PerBit, a match of this many bytes or more is taken as found: from the positions
// it covers no token is weighed (282 or more: tokens from every position are).
inline constexpr uint32_t kLzNiceLength = 64;

// The optimal parse: a shortest path over positions whose edges are every token the
// format allows there (the literal; the nearest 2-byte match in each of the short
// match's two cost classes; for every length 3 to 282, the nearest match of at least that
// length within 8192 bytes), weighted by their exact size in the stream.
std::vector<uint8_t> LzEncodeOptimal(const uint8_t* data, size_t size, LzWordCost wordCost,
                                     uint32_t niceLength = kLzNiceLength);

// A large input is parsed in chunks, each on its own, that one writer joins into one
// stream: kLzChunkSize bytes at fixed offsets (the last chunk takes the rest), so the
// stream depends on the input alone, never on how many threads parse it. A chunk is
// parsed with the kLzChunkHistory bytes before it as history that its matches may reach
// into (the whole window: a chunk's matches are those of the whole input but for the
// ones crossing its end), so the joins cost next to nothing: on 282 MiB of the benchmark
// corpus's pictures, sounds, texts and programs the optimal parse's stream grows by
// 0.0002 % (bench/chunk_bench). A small chunk keeps the threads' memory small and lets
// entries of a few MiB use several threads.
inline constexpr size_t kLzChunkSize = size_t(1) << 20;
inline constexpr size_t kLzChunkHistory = 8192;

// The tokens of a chunk, without its bytes: one word each. A literal run is
// kLzTokenLiterals | its length, a match its length << 14 | its distance. The stream's
// bytes come only when a writer takes the tokens in order (LzWriteTokens), as where a
// bit word lies depends on everything written before.
using LzTokens = std::vector<uint32_t>;
inline constexpr uint32_t kLzTokenLiterals = 0x80000000u;
inline constexpr uint32_t kLzTokenDistanceBits = 14;

// Parses window[history, history + size): the tokens of those bytes only, none reaching
// past them, their matches reaching back into the `history` bytes before them (at most
// kLzChunkHistory). wordCost is the optimal parse's (Exact only for small chunks: it
// costs 256 bytes of memory per byte). Calls `progress` as LzEncode does, adding up to
// `size`.
LzTokens LzParseChunk(const uint8_t* window, size_t history, size_t size, LzParse parse,
                      LzWordCost wordCost, const LzProgress& progress = {});

// The cost model LzEncode's optimal parse uses for an input of `size` bytes parsed whole.
inline LzWordCost LzWordCostFor(size_t size) {
  return size <= kLzExactParseLimit ? LzWordCost::Exact : LzWordCost::PerBit;
}

// The most memory LzParseChunk holds for a chunk of `size` bytes beside the window and
// the tokens it returns; and the most those tokens take (2 tokens every 3 bytes at
// worst: a literal and a 2-byte match).
uint64_t LzParseMemory(size_t size, LzParse parse, LzWordCost wordCost);
inline uint64_t LzTokensMemory(size_t size) { return 4 * (uint64_t(size) * 2 / 3 + 2); }

class LzStreamWriter;
// Writes `count` tokens whose bytes begin at `bytes` (the literals are taken from there,
// in order); returns the end of their bytes.
const uint8_t* LzWriteTokens(LzStreamWriter& writer, const uint8_t* bytes, const uint32_t* tokens,
                             size_t count);

// Writes a stream token by token. It places the bit words by the format's reading
// discipline but checks nothing else, so tests can also write streams that a decoder
// must refuse (a distance beyond the history, a missing end marker, ...).
class LzStreamWriter {
 public:
  void Literal(uint8_t value);
  // `count` literals, the bytes from `values` on.
  void Literals(const uint8_t* values, size_t count);
  // 2 bytes from `distance` (1 to 2303).
  void ShortMatch(uint32_t distance);
  // `length` bytes (3 to 282) from `distance` (1 to 8192).
  void LongMatch(uint32_t distance, uint32_t length);
  void EndMarker();
  // Raw items, for malformed streams: `count` bits (0 to 32) of `value`, most significant
  // first; one plain byte.
  void Bits(uint32_t value, int count);
  void Byte(uint8_t value);
  // The stream so far; the bit word being filled is stored with its unused bits zero.
  std::vector<uint8_t> Finish() const&;
  // The same, without a copy; the writer is left empty.
  std::vector<uint8_t> Finish() &&;
  size_t BitCount() const { return bitCount_; }

  // A stream written piece by piece: the bytes at the front that are final (all before
  // the open bit word, whose bits may still come), FinalSize() of them at FinalBytes();
  // DropFinal lets the writer forget them once the caller has taken them. The stream then
  // goes on as if they were still there: Finish gives only what follows them, Size counts
  // them too.
  size_t FinalSize() const { return wordOpen_ ? wordPosition_ : end_; }
  const uint8_t* FinalBytes() const { return out_.data(); }
  void DropFinal();
  // The stream's length so far, the open word's four bytes included.
  uint64_t Size() const { return dropped_ + end_; }

 private:
  // The token's items go straight into out_, which always has room for one token ahead
  // of end_ (a token takes at most 3 plain bytes and one new word).
  static constexpr size_t kTokenRoom = 16;
  void MakeRoom() {
    if (out_.size() - end_ < kTokenRoom) Grow();
  }
  void Grow();
  // Up to 32 bits, `value` holding no others. Bits that do not fit the open word open the
  // next one at the current end, exactly as the decoder loads it.
  void Put(uint32_t value, int count) {
    bitCount_ += size_t(count);
    if (count <= free_) {
      free_ -= count;
      word_ |= value << free_;
    } else {
      PutAcross(value, count);
    }
  }
  void PutAcross(uint32_t value, int count);
  void PutByte(uint8_t value) { out_[end_++] = value; }
  void StoreOpenWord(uint8_t* stream) const;

  std::vector<uint8_t> out_;  // its first end_ bytes are the stream
  size_t end_ = 0;
  size_t wordPosition_ = 0;   // where the open bit word is reserved
  uint32_t word_ = 0;         // the open word's bits so far, the first in bit 31
  int free_ = 0;              // its bits not yet emitted; 0 also when no word is open yet
  bool wordOpen_ = false;
  size_t bitCount_ = 0;
  uint64_t dropped_ = 0;      // bytes given up by DropFinal
};
