// The LZ stream encoder.
//
// Stream writing. The decoder loads a bit word at the moment it needs the word's first
// bit, so the writer reserves the word's four bytes at the end of its output exactly when
// it emits that first bit; plain bytes emitted later land behind the reserved place. The
// word is stored when the next one is reserved, or by Finish. A token's bits with no
// plain byte between them are emitted as one run, not bit by bit.
//
// Match finding. For the greedy and lazy parses, one finder (ChainFinder) with a table
// per kind of match, each entry the last position of its key:
//   - matches of 4 to 282 bytes (distance up to 8192): hash chains over 4-byte prefixes.
//     The chain links live in a ring that covers the window, so a link is followed only
//     while its distance is inside the window. The walk is capped in depth and stops at
//     a long enough match, to keep the encoder fast on data with many repeats. A search
//     never reaches past 282 bytes, so a longer repeat becomes several matches, each
//     search continuing where the last match ended.
//   - 3-byte matches: the last position of each hash of 3 bytes; the nearest 3-byte match
//     is the cheapest one.
//   - short matches (2 bytes, distance up to 2303): the last position of each 2-byte
//     value, as the nearest occurrence is always the cheapest short match.
// Every position is entered before any later position is searched (a searched one by
// its own search), and a position is never entered twice (that would make a chain link
// to itself); the inside of a match goes only into the chains. The optimal parse has a
// finder of its own, binary trees that report for every length the nearest match of at
// least that length (TreeFinder below).
//
// Parsing. Greedy takes the longest match at each position. Lazy, before taking a match
// shorter than kLazyLimit, looks one byte ahead and emits a literal instead when the next
// position has a longer match. A long match always beats a short one (3 bytes for at
// most 19 bits against a short match plus a literal for at least 20), and any match
// beats literals. Literals between matches are written as one run.
// Optimal: a shortest path over every token's size (see "The optimal parse" below).
#include "packer/lz/lz_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "qpk_format/lz_format.h"

namespace {

// Long matches from this length on carry it in a byte, so they all cost the same.
constexpr uint32_t kSpanLength = LzByteLengthBase;
// The lazy parse looks ahead only from a match shorter than this: deferring a longer one
// rarely pays for the literal it costs.
constexpr uint32_t kLazyLimit = 8;
// The chain candidates its look ahead tries.
constexpr int kLazyDepth = 8;

// Reports the parse's position to an LzProgress: a comparison a position while none is
// due, the call itself every kLzProgressStep bytes.
class ProgressTicker {
 public:
  explicit ProgressTicker(const LzProgress& sink)
      : sink_(sink ? &sink : nullptr), due_(sink ? kLzProgressStep : SIZE_MAX) {}
  void At(size_t position) {
    if (position >= due_) Report(position);
  }
  void Finish(size_t size) {
    if (sink_ != nullptr && size > reported_) Report(size);
  }

 private:
  void Report(size_t position) {
    (*sink_)(position - reported_);
    reported_ = position;
    due_ = position + kLzProgressStep;
  }
  const LzProgress* sink_;
  size_t due_;
  size_t reported_ = 0;
};

void StoreWord(uint8_t* at, uint32_t word) {
  at[0] = uint8_t(word);
  at[1] = uint8_t(word >> 8);
  at[2] = uint8_t(word >> 16);
  at[3] = uint8_t(word >> 24);
}

// Number of equal bytes at `a` and `b`, at most `limit`.
uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t n = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (uint64_t diff = x ^ y) return n + uint32_t(std::countr_zero(diff) / 8);
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

struct Match {
  uint32_t length = 0;  // 0: none; 2: short match; 3 or more: long match
  uint32_t distance = 0;
};

// The match finder of the greedy and lazy parses:
//   - longer matches (4 to 282 bytes): hash chains over 4-byte prefixes, newest first,
//     their links in a ring as long as the window;
//   - 3-byte matches: the last position of each hash of 3 bytes, as the nearest one is
//     the cheapest;
//   - short matches (2 bytes): the last position of each 2-byte value, likewise.
// Every table holds positions as their low 16 bits, a hint only: a candidate counts once
// its bytes are compared, at a distance inside the window and the input, so a stale or
// colliding entry costs a comparison but never gives a wrong match.
class ChainFinder {
 public:
  // What the three tables hold for a position: the distances of their entries and
  // whether each is a match of its kind inside its window.
  struct Candidates {
    uint32_t d4 = 0, d3 = 0, d2 = 0;
    bool match4 = false, match3 = false, match2 = false, any = false;
  };

  ChainFinder(const uint8_t* data, size_t size)
      : data_(data), size_(size), tables_(kTablesSize) {}

  // Enters every position before `end` that is not entered yet.
  void EnterUpTo(size_t end) {
    for (; entered_ < end; ++entered_) Enter(entered_);
  }

  // Enters the positions of a match from `position` to `end`. Inside it, past its first
  // and before its last 4 bytes, only into the 4-byte chains: a 2 or 3-byte match into
  // the inside of a match rarely beats one into its source, which the tables also hold.
  void EnterMatch(size_t position, size_t end) {
    for (; entered_ < end; ++entered_) {
      if (entered_ < position + 4 || entered_ + 4 >= end) {
        Enter(entered_);
      } else {
        EnterLong(entered_);
      }
    }
  }

  // The longest match at `position` longer than `shorter` bytes (1: any), or none, trying
  // at most `depth` chain candidates and taking one of `nice` bytes at once.
  // Then enters `position`, which must be the next one to enter.
  Match FindAndEnter(size_t position, uint32_t shorter, int depth, uint32_t nice) {
    const size_t remaining = size_ - position;
    if (remaining < kProbeRoom) {
      const Match found = FindNearEnd(position, shorter);
      EnterUpTo(position + 1);
      return found;
    }
    const Candidates c = Probe(position);
    if (shorter >= std::min<size_t>(remaining, LzMaxLongLength) || !c.any) return {};
    return Resolve(position, c, shorter, depth, nice);
  }

  // Enters `position` (the next one to enter, with kProbeRoom bytes from it) and reads
  // its candidates. All three tables are read at once and tested without a branch, as
  // whether an entry matches is as random as the data.
  Candidates Probe(size_t position) {
    const uint8_t* here = data_ + position;
    const uint16_t at = uint16_t(position);
    const uint32_t word = Load32(here);
    uint16_t* const head4 = Head4();
    uint16_t* const head3 = Head3();
    uint16_t* const head2 = Head2();
    const uint32_t key4 = Hash4(word), key3 = Hash3(word), key2 = word & 0xFFFF;
    const uint16_t entry4 = head4[key4];
    Candidates c;
    c.d4 = uint16_t(at - entry4);
    c.d3 = uint16_t(at - head3[key3]);
    c.d2 = uint16_t(at - head2[key2]);
    // Every entry is an earlier position, so each distance is at most `position` and
    // the reads stay inside the input; 0 (an entry 65536 positions old) fails the window.
    c.match4 = (Load32(here - c.d4) == word) & (c.d4 - 1 < LzMaxLongDistance);
    c.match3 = (((Load32(here - c.d3) ^ word) << 8) == 0) & (c.d3 - 1 < LzMaxLongDistance);
    c.match2 = (((Load32(here - c.d2) ^ word) << 16) == 0) & (c.d2 - 1 < LzMaxShortDistance);
    // Entered before any walk: the one link this overwrites is that of a candidate a
    // whole window back, and from there every link leads out of the window anyway.
    Chain()[position & kChainMask] = entry4;
    head4[key4] = head3[key3] = head2[key2] = at;
    c.any = c.match4 | c.match3 | c.match2;
    entered_ = position + 1;
    return c;
  }

  // From `position` (the next one to enter) on, enters each position that has no
  // candidate match at all, and returns the first that has one, entered too, with its
  // candidates in *c; or, without, the first position too near the end for this test.
  // A run of literals costs only the table reads and writes. Out of line: inside the
  // parse loop the compiler runs short of registers for it.
  [[gnu::noinline]] size_t SkipToCandidates(size_t position, Candidates* c) {
    const size_t end = size_ > kProbeRoom ? size_ - kProbeRoom : 0;
    if (position >= end) {
      *c = {};
      return position;
    }
    const uint8_t* const data = data_;
    uint16_t* const head4 = Head4();
    uint16_t* const head3 = Head3();
    uint16_t* const head2 = Head2();
    uint16_t* const chain = Chain();
    // Software pipelined: the keys of the next position are computed, and its table
    // entries fetched, while this one is tested.
    uint32_t word = Load32(data + position);
    uint32_t key4 = Hash4(word), key3 = Hash3(word);
    for (;;) {
      const uint8_t* here = data + position;
      const uint32_t next = Load32(here + 1);
      const uint32_t nextKey4 = Hash4(next), nextKey3 = Hash3(next);
      __builtin_prefetch(head4 + nextKey4, 1);
      __builtin_prefetch(head3 + nextKey3, 1);
      __builtin_prefetch(head2 + (next & 0xFFFF), 1);
      const uint32_t key2 = word & 0xFFFF;
      const uint32_t at = uint32_t(position);
      const uint32_t entry4 = head4[key4];
      const uint32_t d4 = (at - entry4) & 0xFFFF, d3 = (at - head3[key3]) & 0xFFFF,
                     d2 = (at - head2[key2]) & 0xFFFF;
      // Zero exactly when the entry is a match of its kind inside its window. As in
      // Probe, the reads stay inside the input.
      static_assert(LzMaxLongDistance == 1u << 13);
      const uint32_t miss4 = (Load32(here - d4) ^ word) | ((d4 - 1) >> 13);
      const uint32_t miss3 = ((Load32(here - d3) ^ word) << 8) | ((d3 - 1) >> 13);
      const uint32_t miss2 = ((Load32(here - d2) ^ word) << 16) | uint32_t(d2 - 1 >= LzMaxShortDistance);
      chain[position & kChainMask] = uint16_t(entry4);
      head4[key4] = head3[key3] = head2[key2] = uint16_t(at);
      if (std::min(std::min(miss4, miss3), miss2) == 0) {
        *c = Candidates{d4, d3, d2, miss4 == 0, miss3 == 0, miss2 == 0, true};
        entered_ = position + 1;
        return position;
      }
      if (++position == end) break;
      word = next;
      key4 = nextKey4;
      key3 = nextKey3;
    }
    *c = {};
    entered_ = position;
    return position;
  }

  // The match that FindAndEnter finds at `position`, which SkipToCandidates has entered
  // and found the candidates `c` at.
  Match Resolve(size_t position, const Candidates& c, uint32_t shorter, int depth, uint32_t nice) {
    const size_t remaining = size_ - position;
    const uint8_t* here = data_ + position;
    const uint32_t reach = uint32_t(std::min<size_t>(position, LzMaxLongDistance));
    Match best;
    if (c.match4) {
      const uint32_t limit = uint32_t(std::min<size_t>(remaining, LzMaxLongLength));
      nice = std::min(limit, nice);
      uint32_t bestLength = std::max(shorter, 3u);
      uint32_t distance = c.d4;
      uint32_t last = 0;
      // Candidates newest first; a link that does not lead farther back is stale.
      while (distance > last && distance <= reach) {
        const uint8_t* there = here - distance;
        // Only a candidate that also matches at the best length so far can beat it.
        if (Load32(there + bestLength - 3) == Load32(here + bestLength - 3)) {
          const uint32_t length = MatchLength(there, here, limit);
          if (length > bestLength) {
            bestLength = length;
            best = {length, distance};
            if (length >= nice) return best;
          }
        }
        if (--depth == 0) break;
        last = distance;
        distance += uint16_t(uint16_t(position - distance) - Chain()[(position - distance) & kChainMask]);
      }
      if (best.length != 0) return best;
    }
    // The nearest 3-byte match is the cheapest: a farther one costs no less.
    if (shorter < 3 && c.match3) return {3, c.d3};
    if (shorter < 2 && c.match2) return {2, c.d2};
    return best;
  }

 private:
  static constexpr int kHead4Bits = 16;
  static constexpr size_t kHead4Size = size_t(1) << kHead4Bits;
  static constexpr int kHead3Bits = 16;
  static constexpr size_t kHead3Size = size_t(1) << kHead3Bits;
  // A ring as long as the window: a candidate's link is overwritten only when the
  // position one window ahead of it is entered, and that is never searched from it.
  static constexpr size_t kChainSize = LzMaxLongDistance;
  static constexpr size_t kChainMask = kChainSize - 1;
  static constexpr size_t kHead2Size = 65536;
  static constexpr size_t kTablesSize = kHead4Size + kHead3Size + kHead2Size + kChainSize;
  uint16_t* Head4() { return tables_.data(); }
  uint16_t* Head3() { return tables_.data() + kHead4Size; }
  uint16_t* Head2() { return tables_.data() + kHead4Size + kHead3Size; }
  uint16_t* Chain() { return tables_.data() + kHead4Size + kHead3Size + kHead2Size; }
  const uint16_t* Head3() const { return tables_.data() + kHead4Size; }
  const uint16_t* Head2() const { return tables_.data() + kHead4Size + kHead3Size; }
  // Probe reads 4 bytes at the position.
  static constexpr size_t kProbeRoom = 4;

  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static uint32_t Load24(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
  static uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
  static uint32_t Hash4(uint32_t word) { return (word * 2654435761u) >> (32 - kHead4Bits); }
  // Of the word's first three bytes only.
  static uint32_t Hash3(uint32_t word) { return ((word << 8) * 2654435761u) >> (32 - kHead3Bits); }


  // Find for the last 3 bytes of the input, and for a search that cannot find a longer
  // match than `shorter` bytes: only a 2 or 3-byte match, if any.
  Match FindNearEnd(size_t position, uint32_t shorter) const {
    const size_t remaining = size_ - position;
    if (remaining < 2 || shorter >= std::min<size_t>(remaining, 3)) return {};
    const uint8_t* here = data_ + position;
    const uint32_t reach = uint32_t(std::min<size_t>(position, LzMaxLongDistance));
    const uint16_t at = uint16_t(position);
    if (shorter < 3 && remaining >= 3) {
      const uint32_t distance = uint16_t(at - Head3()[Hash3(Load24(here))]);
      if (distance - 1 < reach && Load24(here - distance) == Load24(here)) return {3, distance};
    }
    if (shorter >= 2) return {};
    const uint32_t distance = uint16_t(at - Head2()[Load16(here)]);
    if (distance - 1 < std::min(reach, LzMaxShortDistance) && Load16(here - distance) == Load16(here)) {
      return {2, distance};
    }
    return {};
  }

  void EnterLong(size_t p) {
    if (size_ - p >= 4) {
      uint16_t& head = Head4()[Hash4(Load32(data_ + p))];
      Chain()[p & kChainMask] = head;
      head = uint16_t(p);
    }
  }
  void Enter(size_t p) {
    const size_t remaining = size_ - p;
    if (remaining >= 4) {
      const uint32_t word = Load32(data_ + p);
      uint16_t& head = Head4()[Hash4(word)];
      Chain()[p & kChainMask] = head;
      head = uint16_t(p);
      Head3()[Hash3(word)] = uint16_t(p);
      Head2()[word & 0xFFFF] = uint16_t(p);
      return;
    }
    if (remaining >= 3) Head3()[Hash3(Load24(data_ + p))] = uint16_t(p);
    if (remaining >= 2) Head2()[Load16(data_ + p)] = uint16_t(p);
  }

  const uint8_t* data_;
  size_t size_;
  size_t entered_ = 0;
  // The tables side by side, so that one address reaches them all.
  std::vector<uint16_t> tables_;
};

// The longest literal run one token holds; longer runs take several tokens.
constexpr size_t kMaxLiteralRun = size_t(1) << 30;

uint32_t MatchToken(uint32_t length, uint32_t distance) {
  return length << kLzTokenDistanceBits | distance;
}

// Calls emit(token) for a run of `count` literals (none for 0).
template <typename Emit>
void EmitLiteralRun(size_t count, Emit emit) {
  while (count != 0) {
    const size_t take = std::min(count, kMaxLiteralRun);
    emit(kLzTokenLiterals | uint32_t(take));
    count -= take;
  }
}

// Tokens appended in order, the literals between matches as runs.
class TokenList {
 public:
  void Literals(size_t count) {
    if (count == 0) return;
    if (!tokens_.empty() && (tokens_.back() & kLzTokenLiterals) != 0) {
      const size_t room = kMaxLiteralRun - (tokens_.back() & ~kLzTokenLiterals);
      const size_t take = std::min(room, count);
      tokens_.back() += uint32_t(take);
      count -= take;
    }
    EmitLiteralRun(count, [&](uint32_t token) { tokens_.push_back(token); });
  }
  void Match(uint32_t length, uint32_t distance) { tokens_.push_back(MatchToken(length, distance)); }
  LzTokens Take() && {
    tokens_.shrink_to_fit();
    return std::move(tokens_);
  }

 private:
  LzTokens tokens_;
};

// ---------------------------------------------------------------------------------------
// The optimal parse.
//
// TreeFinder keeps the positions of the last 8192 bytes in binary search trees, one per
// hash of the 3 bytes there, each ordered by the bytes that follow (up to 282) and
// heap-ordered by position: each new position becomes the root and the old tree is split
// around it. For any length L of 3 or more, the positions sharing at least L bytes with
// the new one lie in its tree and form one range of the order, and the newest of them is
// an ancestor of the place where the new position belongs: the walk from the root passes
// the nearest match of every length. Nothing is cut short: the walk ends only at the
// window's edge, at an empty place or at a position equal to the new one over all the
// bytes that can still be compared (that position is dropped, the new one being nearer
// for every later search). The nearest 2-byte match is the last position of each 2-byte
// value, kept in a table.

struct TreeMatch {
  uint32_t length;
  uint32_t distance;
};

class TreeFinder {
 public:
  TreeFinder(const uint8_t* data, size_t size)
      : data_(data), size_(size), heads_(kHeads, kNone), last2_(65536, kNone),
        children_(2 * kRing, kNone) {}

  // Enters `position` (each one exactly once, in order). Returns the distance of the
  // nearest 2-byte match (0: none within the window), and writes to `out` the nearest
  // long match of each length it reaches, shortest first: out[k + 1] is longer and
  // farther than out[k]. `*count` is their number.
  uint32_t FindAndEnter(uint32_t position, TreeMatch* out, size_t* count) {
    *count = 0;
    const size_t remaining = size_ - position;
    if (remaining < 2) return 0;
    const uint8_t* here = data_ + position;
    const uint32_t pair = uint32_t(here[0]) << 8 | here[1];
    const uint32_t last = last2_[pair];
    last2_[pair] = position;
    const uint32_t pairDistance =
        last != kNone && position - last <= LzMaxLongDistance ? position - last : 0;
    if (remaining < LzMinLongLength) return pairDistance;

    const uint32_t limit = uint32_t(std::min<size_t>(remaining, LzMaxLongLength));
    const uint32_t key = Hash3(here);
    uint32_t candidate = heads_[key];
    heads_[key] = position;
    uint32_t* smallerSlot = &children_[2 * (position & kRingMask)];
    uint32_t* largerSlot = smallerSlot + 1;
    uint32_t smallerLength = 0, largerLength = 0;  // common with the nearest bounds
    uint32_t bestLength = LzMinLongLength - 1;
    size_t found = 0;
    for (;;) {
      if (candidate == kNone || position - candidate > LzMaxLongDistance) {
        *smallerSlot = *largerSlot = kNone;
        break;
      }
      const uint8_t* there = data_ + candidate;
      uint32_t length = std::min(smallerLength, largerLength);
      length += MatchLength(there + length, here + length, limit - length);
      if (length > bestLength) {
        bestLength = length;
        out[found++] = {length, position - candidate};
      }
      uint32_t* const node = &children_[2 * (candidate & kRingMask)];  // smaller, larger
      if (length == limit) {
        *smallerSlot = node[0];
        *largerSlot = node[1];
        break;
      }
      if (there[length] < here[length]) {
        *smallerSlot = candidate;
        smallerSlot = &node[1];
        candidate = node[1];
        smallerLength = length;
      } else {
        *largerSlot = candidate;
        largerSlot = &node[0];
        candidate = node[0];
        largerLength = length;
      }
    }
    *count = found;
    return pairDistance;
  }

  static constexpr size_t kMaxMatches = LzMaxLongLength;

 private:
  static constexpr uint32_t kNone = ~uint32_t(0);
  static constexpr int kHeadBits = 16;
  static constexpr size_t kHeads = size_t(1) << kHeadBits;
  // Longer than the window, so a node within the window is never overwritten.
  static constexpr size_t kRing = 16384;
  static constexpr size_t kRingMask = kRing - 1;
  static_assert(kRing > LzMaxLongDistance);

  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHeadBits);
  }

  const uint8_t* data_;
  size_t size_;
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> last2_;
  // For each position of the ring, its smaller and its larger child, side by side.
  std::vector<uint32_t> children_;
};

// The size of each token in the stream: `bits` decision bits and `bytes` plain bytes.
struct TokenSize {
  uint32_t bits;
  uint32_t bytes;
};
constexpr TokenSize kLiteralSize{1, 1};
constexpr TokenSize kNearShortSize{3, 1};                        // 0 1 0, a byte
constexpr TokenSize kFarShortSize{3 + LzFarShortExtraBits, 1};   // 0 1 1, a byte, the bits
constexpr TokenSize kEndMarkerSize = kFarShortSize;

constexpr TokenSize ShortMatchSize(uint32_t distance) {
  return distance <= LzMaxNearShortDistance ? kNearShortSize : kFarShortSize;
}
// Class bits and extra bits of offset class k, or of length class k.
constexpr uint32_t OffsetCodeBits(uint32_t k) { return LzOffsetClassBits(k) + LzOffsetExtraBits[k]; }
constexpr uint32_t LengthCodeBits(uint32_t k) { return k + 1 + LzLengthExtraBits[k]; }
// The offset code's bits for `distance`; its byte is counted by LongMatchSize. Each class
// by a comparison, so that the bits are constants, not a table read.
constexpr uint32_t OffsetBits(uint32_t distance) {
  const uint32_t v = distance - 1;
  return v < LzOffsetBase[1] ? OffsetCodeBits(0) : v < LzOffsetBase[2] ? OffsetCodeBits(1)
       : v < LzOffsetBase[3] ? OffsetCodeBits(2) : v < LzOffsetBase[4] ? OffsetCodeBits(3)
       : OffsetCodeBits(4);
}
// The length code's bits (3 or more): its class's, or five 0 bits before a byte.
constexpr uint32_t LengthBits(uint32_t length) {
  return length < LzLengthBase[1] ? LengthCodeBits(0) : length < LzLengthBase[2] ? LengthCodeBits(1)
       : length < LzLengthBase[3] ? LengthCodeBits(2) : length < LzLengthBase[4] ? LengthCodeBits(3)
       : length < LzByteLengthBase ? LengthCodeBits(4) : LzLengthClasses;
}
constexpr auto kLengthBits = [] {
  std::array<uint8_t, LzMaxLongLength + 1> bits{};
  for (uint32_t length = LzMinLongLength; length <= LzMaxLongLength; ++length) {
    bits[length] = uint8_t(LengthBits(length));
  }
  return bits;
}();
// 0 0, the offset code with its byte, the length code with its byte when it has one.
constexpr TokenSize LongMatchSize(uint32_t offsetBits, uint32_t length) {
  return {2 + offsetBits + LengthBits(length), 1 + (length >= kSpanLength ? 1u : 0u)};
}

// A chosen token, as the path keeps it: length 1 is a literal.
struct Step {
  uint16_t length;
  uint16_t distance;
};

// Calls edge(length, distance, size) for every token that the optimal parse weighs at
// `position`: the literal, the nearest short match of each cost class, and for every
// length the nearest long match. Lengths 27 to 282 all cost the same, so they come as
// span(first, last, distance, size) for each distance. Always enters the position into
// the finder.

template <typename Edge, typename Span>
inline void ForEachToken(TreeFinder& finder, TreeMatch* matches, uint32_t position, Edge edge,
                         Span span) {
  size_t count;
  const uint32_t pairDistance = finder.FindAndEnter(position, matches, &count);
  edge(1, 0, kLiteralSize);
  // The nearest 2-byte match is the cheapest; a farther one costs no less.
  if (pairDistance != 0 && pairDistance <= LzMaxShortDistance) {
    edge(2, pairDistance, ShortMatchSize(pairDistance));
  }
  uint32_t length = LzMinLongLength;
  for (size_t k = 0; k < count; ++k) {
    const TreeMatch& m = matches[k];
    const uint32_t offsetBits = OffsetBits(m.distance);
    for (; length <= m.length && length < kSpanLength; ++length) {
      edge(length, m.distance, LongMatchSize(offsetBits, length));
    }
    if (m.length >= length) {
      span(length, m.length, m.distance, LongMatchSize(offsetBits, kSpanLength));
      length = m.length + 1;
    }
  }
}

// The tokens of a path that ends at `size` and whose steps are found walking back from
// there: step(j) is the step that ends at j. Counted on a first walk, so that the list is
// allocated once at its size.
template <typename StepEndingAt>
LzTokens TokensOfPath(size_t size, StepEndingAt stepEndingAt) {
  auto walk = [&](auto emit) {
    size_t run = 0;
    for (size_t j = size; j > 0;) {
      const Step step = stepEndingAt(j);
      j -= step.length;
      if (step.length == 1) {
        ++run;
        continue;
      }
      EmitLiteralRun(run, emit);
      run = 0;
      emit(MatchToken(step.length, step.distance));
    }
    EmitLiteralRun(run, emit);
  };
  size_t count = 0;
  walk([&](uint32_t) { ++count; });
  LzTokens tokens(count);
  walk([&](uint32_t token) { tokens[--count] = token; });
  return tokens;
}

// Cost in bits with each bit word spread over its bits: 8 per byte, 1 per bit. A match of
// `niceLength` bytes or more is weighed, but from the positions it covers no token is:
// inside a long repeat that costs much time for a small gain (against the search from
// every position, the benchmark corpus's pictures lose 0.07 % for a parse 3.6 times as
// fast, its texts 0.006 %; a flat synthetic picture 0.22 %). A `niceLength` of 282 or
// more weighs tokens from every position. The positions are still entered into the tree,
// in full: a walk cut short would leave the tree out of order.
// The positions before `start` are the history: entered into the finder, never parsed.
LzTokens PerBitPath(const uint8_t* data, size_t start, size_t end, uint32_t niceLength,
                    ProgressTicker& ticker) {
  const size_t size = end - start;
  // A token reaches at most 282 bytes ahead, so the costs live in a ring; the steps are
  // kept for the whole input, to walk the path back.
  constexpr uint64_t kUnreached = ~uint64_t(0) >> 1;
  constexpr size_t kRing = 512;
  static_assert(kRing > LzMaxLongLength);
  std::vector<uint64_t> cost(2 * kRing, kUnreached);  // doubled: no wrap inside a relaxation
  std::vector<Step> step(size + 1);
  TreeFinder finder(data, end);
  std::vector<TreeMatch> matches(TreeFinder::kMaxMatches);
  for (uint32_t h = 0; h < start; ++h) {
    size_t count;
    finder.FindAndEnter(h, matches.data(), &count);
  }
  uint32_t skipUntil = 0;  // the end of the last nice match
  cost[0] = 0;
  // i counts from `start`: the finder's position is start + i.
  for (uint32_t i = 0; i <= size; ++i) {
    // Positions i to i + 282 lie at cost[i % kRing ...], contiguous in the doubled ring.
    const size_t at = i % kRing;
    if (at == 0 && i != 0) {
      std::copy(cost.begin() + kRing, cost.end(), cost.begin());
      std::fill(cost.begin() + kRing, cost.end(), kUnreached);
    }
    if (i == size) break;
    uint64_t* const costAt = cost.data() + at;
    Step* const stepAt = step.data() + i;
    const uint64_t here = costAt[0];
    // Every edge below: costAt[length] = min(costAt[length], c), without a branch, as
    // the comparisons are unpredictable.
    auto relax = [&](uint32_t length, uint32_t distance, uint64_t c) {
      const uint64_t old = costAt[length];
      const bool better = c < old;
      costAt[length] = better ? c : old;
      const Step now{uint16_t(length), uint16_t(distance)};
      stepAt[length] = better ? now : stepAt[length];
    };
    ticker.At(i);
    size_t count;
    const uint32_t pairDistance = finder.FindAndEnter(uint32_t(start + i), matches.data(), &count);
    if (i < skipUntil) continue;
    if (niceLength < LzMaxLongLength && count != 0 && matches[count - 1].length >= niceLength) {
      skipUntil = i + matches[count - 1].length;
    }
    relax(1, 0, here + kLiteralSize.bits + 8 * kLiteralSize.bytes);
    if (pairDistance != 0 && pairDistance <= LzMaxShortDistance) {
      const TokenSize t = ShortMatchSize(pairDistance);
      relax(2, pairDistance, here + t.bits + 8 * t.bytes);
    }
    // Each length once, by the nearest match that reaches it. Lengths from 27 on cost
    // the same and are as many edges as the others: relaxing them one by one is cheaper
    // than keeping them apart.
    uint32_t length = LzMinLongLength;
    for (size_t k = 0; k < count; ++k) {
      const TreeMatch& m = matches[k];
      const uint64_t base = here + 2 + OffsetBits(m.distance) + 8;
      for (; length <= m.length; ++length) {
        relax(length, m.distance, base + kLengthBits[length] + (length >= kSpanLength ? 8 : 0));
      }
    }
  }
  return TokensOfPath(size, [&](size_t i) { return step[i]; });
}

// Cost in bytes with each word counted when it is reserved: the state is the position
// and the number of bits already in the open word (0: the next bit opens a word).
// The positions before `start` are the history, as in PerBitPath.
LzTokens ExactPath(const uint8_t* data, size_t start, size_t end) {
  const size_t size = end - start;
  constexpr uint32_t kPhases = 32;
  // Far above the cost of any input whose 32 states a byte fit in memory, and far from
  // overflowing when a token is added to it.
  constexpr uint32_t kUnreached = uint32_t(1) << 30;
  std::vector<uint32_t> cost((size + 1) * kPhases, kUnreached);
  // The token that reached each state and the phase it came from: the length in bits 0
  // to 8, the distance in bits 9 to 22, the phase from bit 23.
  std::vector<uint32_t> link((size + 1) * kPhases);
  TreeFinder finder(data, end);
  std::vector<TreeMatch> matches(TreeFinder::kMaxMatches);
  for (uint32_t h = 0; h < start; ++h) {
    size_t count;
    finder.FindAndEnter(h, matches.data(), &count);
  }
  // Bytes that `t` adds from phase p, words it opens included.
  auto added = [](uint32_t p, TokenSize t) {
    return t.bytes + 4 * (((p + t.bits - 1) >> 5) + (p == 0 ? 1u : 0u));
  };
  cost[0] = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t* here = cost.data() + size_t(i) * kPhases;
    auto edge = [&](uint32_t length, uint32_t distance, TokenSize t) {
      uint32_t* there = cost.data() + size_t(i + length) * kPhases;
      uint32_t* thereLink = link.data() + size_t(i + length) * kPhases;
      const uint32_t token = length | distance << 9;
      // Phases p from `first` to `end` go to p + shift and add `extra` bytes of words:
      // plain loops without branches, which the compiler turns into vector code.
      auto run = [&](uint32_t first, uint32_t end, int shift, uint32_t extra) {
        for (uint32_t p = first; p < end; ++p) {
          const uint32_t q = uint32_t(int(p) + shift);
          const uint32_t c = here[p] + t.bytes + extra;
          const bool better = c < there[q];
          there[q] = better ? c : there[q];
          thereLink[q] = better ? token | p << 23 : thereLink[q];
        }
      };
      // In the order of the phases, as ties go to the first: phase 0 opens a word; the
      // phases below 32 - bits stay inside the open one, 32 - bits fills it exactly; the
      // later ones open the next.
      const int bits = int(t.bits);
      const uint32_t fill = kPhases - t.bits;
      run(0, 1, bits, 4);
      run(1, fill, bits, 0);
      run(fill, fill + 1, bits - int(kPhases), 0);
      run(fill + 1, kPhases, bits - int(kPhases), 4);
    };
    ForEachToken(finder, matches.data(), uint32_t(start + i), edge,
                 [&](uint32_t first, uint32_t last, uint32_t distance, TokenSize t) {
                   for (uint32_t length = first; length <= last; ++length) edge(length, distance, t);
                 });
  }
  uint32_t best = kUnreached, phase = 0;
  for (uint32_t p = 0; p < kPhases; ++p) {
    const uint32_t c = cost[size * kPhases + p];
    if (c < kUnreached && c + added(p, kEndMarkerSize) < best) {
      best = c + added(p, kEndMarkerSize);
      phase = p;
    }
  }
  // The walk back follows the phases; TokensOfPath asks for each step once, in order.
  const uint32_t endPhase = phase;
  return TokensOfPath(size, [&](size_t i) {
    if (i == size) phase = endPhase;
    const uint32_t l = link[i * kPhases + phase];
    phase = l >> 23;
    return Step{uint16_t(l & 511), uint16_t(l >> 9 & 0x3FFF)};
  });
}

}  // namespace

void LzStreamWriter::Grow() { out_.resize(std::max<size_t>(2 * out_.size(), 4096)); }

void LzStreamWriter::PutAcross(uint32_t value, int count) {
  // The open word takes the first free_ bits; the rest begin a new word here.
  const int rest = count - free_;
  if (wordOpen_) {
    if (free_ != 0) word_ |= value >> rest;
    StoreWord(out_.data() + wordPosition_, word_);
  }
  wordOpen_ = true;
  wordPosition_ = end_;
  end_ += 4;
  word_ = rest == 32 ? value : value << (32 - rest);
  free_ = 32 - rest;
}

void LzStreamWriter::StoreOpenWord(uint8_t* stream) const {
  if (wordOpen_) StoreWord(stream + wordPosition_, word_);
}

void LzStreamWriter::Bits(uint32_t value, int count) {
  assert(count >= 0 && count <= 32);
  if (count == 0) return;
  MakeRoom();
  Put(count == 32 ? value : value & ((1u << count) - 1), count);
}

void LzStreamWriter::Byte(uint8_t value) {
  MakeRoom();
  PutByte(value);
}

void LzStreamWriter::Literal(uint8_t value) {
  MakeRoom();
  Put(1, 1);
  PutByte(value);
}

void LzStreamWriter::Literals(const uint8_t* values, size_t count) {
  // Each literal is a 1 bit and its byte, so the bytes of the literals whose bits fit the
  // open word go in one piece, and the next word is reserved behind them.
  while (count != 0) {
    if (free_ == 0) {
      MakeRoom();
      PutAcross(1, 1);
      PutByte(*values++);
      --count;
      ++bitCount_;
      continue;
    }
    const int take = int(std::min<size_t>(count, size_t(free_)));
    if (out_.size() - end_ < size_t(take)) out_.resize(std::max(2 * out_.size(), end_ + size_t(take)));
    free_ -= take;
    word_ |= uint32_t((uint64_t(1) << take) - 1) << free_;
    bitCount_ += size_t(take);
    std::memcpy(out_.data() + end_, values, size_t(take));
    end_ += size_t(take);
    values += take;
    count -= size_t(take);
  }
  MakeRoom();
}

void LzStreamWriter::ShortMatch(uint32_t distance) {
  assert(distance >= 1 && distance <= LzMaxShortDistance);
  MakeRoom();
  if (distance <= LzMaxNearShortDistance) {
    Put(0b010, 3);
    PutByte(uint8_t(distance - 1));
  } else {
    const uint32_t v = distance - LzFarShortBase;
    Put(0b011, 3);
    PutByte(uint8_t(v >> LzFarShortExtraBits));
    Put(v & ((1u << LzFarShortExtraBits) - 1), LzFarShortExtraBits);
  }
}

namespace {

// A long match's codes as runs of bits between its plain bytes. Bits with no byte between
// them may go in one run: the word they open is reserved at the same place either way.
// Before the offset byte: 0 0 and the offset's class bits.
struct OffsetCode {
  uint8_t leadBits;   // 0 0 and the class bits, as a number
  uint8_t leadCount;
  uint8_t shift;      // places of the extra bits
  uint16_t highBase;  // subtracted from v >> shift to give the byte
};
constexpr OffsetCode OffsetCodeOfClass(uint32_t k) {
  // The last class has no 1 bit after its 0 bits.
  return OffsetCode{uint8_t(k + 1 < LzOffsetClasses ? 1 : 0), uint8_t(2 + LzOffsetClassBits(k)),
                    uint8_t(LzOffsetExtraBits[k]), uint16_t(LzOffsetBase[k] >> LzOffsetExtraBits[k])};
}
// Each class by a comparison, so that its code is a constant, not a table read.
constexpr OffsetCode OffsetCodeOf(uint32_t v) {
  return v < LzOffsetBase[1]   ? OffsetCodeOfClass(0)
       : v < LzOffsetBase[2]   ? OffsetCodeOfClass(1)
       : v < LzOffsetBase[3]   ? OffsetCodeOfClass(2)
       : v < LzOffsetBase[4]   ? OffsetCodeOfClass(3)
                               : OffsetCodeOfClass(4);
}
// The length code, 3 to 26: its bits (the class's 0 bits and 1 bit, then the extra bits)
// and their number; 27 to 282 take five 0 bits and a byte.
struct LengthCode {
  uint16_t bits;
  uint8_t count;
};
constexpr auto kLengthCodes = [] {
  std::array<LengthCode, kSpanLength> codes{};
  for (uint32_t n = LzMinLongLength; n < kSpanLength; ++n) {
    const uint32_t k = LzLengthClassOf(n);
    codes[n] = LengthCode{uint16_t((1u << LzLengthExtraBits[k]) | (n - LzLengthBase[k])),
                          uint8_t(LengthCodeBits(k))};
  }
  return codes;
}();

}  // namespace

void LzStreamWriter::LongMatch(uint32_t distance, uint32_t length) {
  assert(distance >= 1 && distance <= LzMaxLongDistance);
  assert(length >= LzMinLongLength && length <= LzMaxLongLength);
  MakeRoom();
  const uint32_t v = distance - 1;
  const OffsetCode code = OffsetCodeOf(v);
  Put(code.leadBits, code.leadCount);
  PutByte(uint8_t((v >> code.shift) - code.highBase));
  // The offset's extra bits and the length code: one run, as no byte lies between.
  const uint32_t extra = v & ((1u << code.shift) - 1);
  if (length < kSpanLength) {
    const LengthCode n = kLengthCodes[length];
    Put(extra << n.count | n.bits, code.shift + n.count);
  } else {
    Put(extra << LzLengthClasses, code.shift + LzLengthClasses);
    PutByte(uint8_t(length - kSpanLength));
  }
}

void LzStreamWriter::EndMarker() {
  MakeRoom();
  // The far short code of v = LzEndMarkerValue.
  Put(0b011, 3);
  PutByte(uint8_t(LzEndMarkerValue >> LzFarShortExtraBits));
  Put(LzEndMarkerValue & ((1u << LzFarShortExtraBits) - 1), LzFarShortExtraBits);
}

std::vector<uint8_t> LzStreamWriter::Finish() const& {
  std::vector<uint8_t> stream(out_.begin(), out_.begin() + ptrdiff_t(end_));
  StoreOpenWord(stream.data());
  return stream;
}

std::vector<uint8_t> LzStreamWriter::Finish() && {
  StoreOpenWord(out_.data());
  out_.resize(end_);
  std::vector<uint8_t> stream = std::move(out_);
  *this = LzStreamWriter();
  return stream;
}

void LzStreamWriter::DropFinal() {
  const size_t final = FinalSize();
  std::memmove(out_.data(), out_.data() + final, end_ - final);
  end_ -= final;
  if (wordOpen_) wordPosition_ -= final;
  dropped_ += final;
}

const uint8_t* LzWriteTokens(LzStreamWriter& writer, const uint8_t* bytes, const uint32_t* tokens,
                             size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const uint32_t token = tokens[k];
    if ((token & kLzTokenLiterals) != 0) {
      const size_t run = token & ~kLzTokenLiterals;
      writer.Literals(bytes, run);
      bytes += run;
      continue;
    }
    const uint32_t length = token >> kLzTokenDistanceBits;
    const uint32_t distance = token & ((1u << kLzTokenDistanceBits) - 1);
    if (length == LzShortMatchLength) {
      writer.ShortMatch(distance);
    } else {
      writer.LongMatch(distance, length);
    }
    bytes += length;
  }
  return bytes;
}

namespace {

// The greedy and lazy parses of data[start, end), the bytes before `start` the history.
LzTokens GreedyTokens(const uint8_t* data, size_t start, size_t end, bool lazy,
                      ProgressTicker& ticker) {
  // Deeper chains find slightly longer matches on repetitive data; these limits keep
  // the encoder fast while losing little.
  const int depth = lazy ? 16 : 8;
  const uint32_t nice = lazy ? 64 : 32;
  ChainFinder finder(data, end);
  finder.EnterUpTo(start);
  TokenList tokens;

  size_t position = start;
  size_t literals = 0;  // the literals before `position` not taken yet
  while (position < end) {
    ticker.At(position - start);
    finder.EnterUpTo(position);
    // A match often follows a match at once; a literal run goes to the scan.
    ChainFinder::Candidates candidates;
    if (end - position > 4) {
      candidates = finder.Probe(position);
      if (!candidates.any) {
        const size_t found = finder.SkipToCandidates(position + 1, &candidates);
        literals += found - position;
        position = found;
      }
    }
    Match match = candidates.any ? finder.Resolve(position, candidates, 1, depth, nice)
                                 : finder.FindAndEnter(position, 1, depth, nice);
    if (lazy) {
      // Defer while the next position offers a longer match; each deferral costs one
      // literal. The look ahead searches only for a longer match, with a shallower walk.
      while (match.length >= 2 && match.length < kLazyLimit && position + 1 < end) {
        const Match next = finder.FindAndEnter(position + 1, match.length, kLazyDepth, nice);
        if (next.length <= match.length) break;
        ++literals;
        ++position;
        match = next;
      }
    }
    if (match.length == 0) {
      ++literals;
      ++position;
    } else {
      tokens.Literals(literals);
      literals = 0;
      finder.EnterMatch(position, position + match.length);
      tokens.Match(match.length, match.distance);
      position += match.length;
    }
  }
  tokens.Literals(literals);
  return std::move(tokens).Take();
}

LzTokens ParseChunk(const uint8_t* window, size_t history, size_t size, LzParse parse,
                    LzWordCost wordCost, uint32_t niceLength, ProgressTicker& ticker) {
  LzTokens tokens;
  if (parse != LzParse::Optimal) {
    tokens = GreedyTokens(window, history, history + size, parse == LzParse::Lazy, ticker);
  } else if (wordCost == LzWordCost::Exact) {
    tokens = ExactPath(window, history, history + size);
  } else {
    tokens = PerBitPath(window, history, history + size, niceLength, ticker);
  }
  ticker.Finish(size);
  return tokens;
}

std::vector<uint8_t> Written(const uint8_t* data, const LzTokens& tokens) {
  LzStreamWriter writer;
  LzWriteTokens(writer, data, tokens.data(), tokens.size());
  writer.EndMarker();
  return std::move(writer).Finish();
}

}  // namespace

LzTokens LzParseChunk(const uint8_t* window, size_t history, size_t size, LzParse parse,
                      LzWordCost wordCost, const LzProgress& progress) {
  ProgressTicker ticker(progress);
  return ParseChunk(window, history, size, parse, wordCost, kLzNiceLength, ticker);
}

uint64_t LzParseMemory(size_t size, LzParse parse, LzWordCost wordCost) {
  const uint64_t n = uint64_t(size) + 1;
  if (parse != LzParse::Optimal) {
    // The chain finder's tables; the token list's room beyond its tokens while it grows
    // (up to twice them, and the old list while it moves).
    return (3 * 65536 + 8192) * sizeof(uint16_t) + 2 * LzTokensMemory(size);
  }
  // The tree finder's tables and matches.
  const uint64_t finder = (2 * 65536 + 2 * 16384) * sizeof(uint32_t) + 282 * 8;
  if (wordCost == LzWordCost::Exact) return finder + n * 32 * 2 * sizeof(uint32_t);
  return finder + n * sizeof(uint32_t) + 1024 * sizeof(uint64_t);
}

std::vector<uint8_t> LzEncodeOptimal(const uint8_t* data, size_t size, LzWordCost wordCost,
                                     uint32_t niceLength) {
  ProgressTicker silent{LzProgress()};
  return Written(data, ParseChunk(data, 0, size, LzParse::Optimal, wordCost, niceLength, silent));
}

std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size, LzParse parse,
                              const LzProgress& progress) {
  ProgressTicker ticker(progress);
  return Written(data, ParseChunk(data, 0, size, parse, LzWordCostFor(size), kLzNiceLength, ticker));
}
