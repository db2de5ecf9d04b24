// The LZ stream encoder.
//
// Stream writing. The decoder loads a bit word at the moment it needs the word's first
// bit, so the writer reserves the word's four bytes at the end of its output exactly when
// it emits that first bit; plain bytes emitted later land behind the reserved place. The
// word is stored when the next one is reserved, or by Finish. A token's bits with no
// plain byte between them are emitted as one run, not bit by bit.
//
// Match finding. For the greedy and lazy parses, two finders, one per kind of match:
//   - long matches (3 to 282 bytes, distance up to 8192): hash chains over 3-byte
//     prefixes. The chain links live in a ring that covers the window, so a link is
//     followed only while its distance is inside the window. The walk is capped in depth
//     and stops at a long enough match, to keep the encoder fast on data with many
//     repeats. A search never reaches past 282 bytes, so a longer repeat becomes several
//     matches, each search continuing where the last match ended.
//   - short matches (2 bytes, distance up to 2303): a table that holds, for every 2-byte
//     value, the last position where it occurred. The nearest occurrence is always the
//     cheapest short match, so no chain is needed.
// Every position is entered into both finders before any later position is searched,
// and a position is never entered twice (that would make a chain link to itself). The
// optimal parse has a finder of its own, binary trees that report for every length the
// nearest match of at least that length (TreeFinder below).
//
// Parsing. Greedy takes the longest match at each position. Lazy, before taking a match
// shorter than kLazyLimit, looks one byte ahead and emits a literal instead when the next
// position has a longer match. A long match always beats a short one (3 bytes for at most
// 19 bits against a short match plus a literal for at least 20), and any match beats
// literals.
// Optimal: a shortest path over every token's size (see "The optimal parse" below).
#include "packer/lz_encode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <queue>

namespace {

constexpr uint32_t kMinLongLength = 3;
constexpr uint32_t kMaxLongLength = 282;
constexpr uint32_t kMaxLongDistance = 8192;
constexpr uint32_t kMaxShortDistance = 2303;
constexpr uint32_t kMaxNearShortDistance = 256;
// Long matches from this length on carry it in a byte, so they all cost the same.
constexpr uint32_t kSpanLength = 27;
// The lazy parse looks ahead only from a match shorter than this: deferring a longer one
// rarely pays for the literal it costs.
constexpr uint32_t kLazyLimit = 32;

void StoreWord(uint8_t* at, uint32_t word) {
  at[0] = uint8_t(word);
  at[1] = uint8_t(word >> 8);
  at[2] = uint8_t(word >> 16);
  at[3] = uint8_t(word >> 24);
}

struct Match {
  uint32_t length = 0;  // 0: none; 2: short match; 3 or more: long match
  uint32_t distance = 0;
};

class MatchFinder {
 public:
  // `chainDepth` caps the candidates tried per position; the walk also stops at a match
  // of `niceLength` bytes, which is long enough that a longer one gains little.
  MatchFinder(const uint8_t* data, size_t size, int chainDepth, uint32_t niceLength)
      : data_(data), size_(size), chainDepth_(chainDepth), niceLength_(niceLength),
        head3_(kHash3Size, kNone), chain_(kChainSize, kNone), last2_(65536, kNone) {}

  // The best match at `position`, which must not be behind an earlier call's position.
  Match Find(size_t position) {
    EnterUpTo(position);
    Match best;
    size_t remaining = size_ - position;
    if (remaining < 2) return best;
    const uint8_t* here = data_ + position;

    if (remaining >= kMinLongLength) {
      uint32_t limit = uint32_t(std::min<size_t>(remaining, kMaxLongLength));
      uint32_t nice = std::min(limit, niceLength_);
      uint32_t bestLength = kMinLongLength - 1;
      uint32_t candidate = head3_[Hash3(here)];
      for (int depth = chainDepth_; depth > 0 && candidate != kNone; --depth) {
        size_t distance = position - (base_ + candidate);
        if (distance > kMaxLongDistance) break;
        const uint8_t* there = here - distance;
        // Only a candidate that also matches at the current best length can beat it.
        if (there[bestLength] == here[bestLength]) {
          uint32_t length = MatchLength(there, here, limit);
          if (length > bestLength) {
            bestLength = length;
            best = {length, uint32_t(distance)};
            if (length >= nice) break;
          }
        }
        uint32_t next = chain_[(base_ + candidate) & kChainMask];
        if (next == kNone || next >= candidate) break;
        candidate = next;
      }
      if (best.length != 0) return best;
    }

    uint32_t last = last2_[Pair(here)];
    if (last != kNone && position - (base_ + last) <= kMaxShortDistance) {
      best = {2, uint32_t(position - (base_ + last))};
    }
    return best;
  }

 private:
  // Positions are kept as 32-bit offsets from base_, which moves forward on long inputs.
  static constexpr uint32_t kNone = ~uint32_t(0);
  static constexpr size_t kRebaseAt = size_t(1) << 31;
  static constexpr int kHash3Bits = 15;
  static constexpr size_t kHash3Size = size_t(1) << kHash3Bits;
  // A ring at least as long as the window: a link read through it is never overwritten
  // by a newer position while its distance is inside the window.
  static constexpr size_t kChainSize = 16384;
  static constexpr size_t kChainMask = kChainSize - 1;
  static_assert(kChainSize >= kMaxLongDistance);

  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHash3Bits);
  }
  static uint32_t Pair(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

  // Number of equal bytes at `a` and `b`, at most `limit`.
  static uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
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

  // Enters every position before `end` that is not entered yet.
  void EnterUpTo(size_t end) {
    for (; entered_ < end; ++entered_) {
      size_t p = entered_;
      if (p - base_ >= kRebaseAt) Rebase(p - kChainSize);
      uint32_t relative = uint32_t(p - base_);
      if (p + 2 < size_) {
        uint32_t h = Hash3(data_ + p);
        chain_[p & kChainMask] = head3_[h];
        head3_[h] = relative;
      }
      if (p + 1 < size_) last2_[Pair(data_ + p)] = relative;
    }
  }

  // Moves base_ to `newBase`; positions before it are forgotten (they are far outside
  // the window by then).
  void Rebase(size_t newBase) {
    uint32_t shift = uint32_t(newBase - base_);
    for (auto* table : {&head3_, &chain_, &last2_}) {
      for (uint32_t& v : *table) v = (v == kNone || v < shift) ? kNone : v - shift;
    }
    base_ = newBase;
  }

  const uint8_t* data_;
  size_t size_;
  int chainDepth_;
  uint32_t niceLength_;
  size_t entered_ = 0;
  size_t base_ = 0;
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> chain_;
  std::vector<uint32_t> last2_;
};

void EmitMatch(LzStreamWriter& writer, const Match& match) {
  if (match.length == 2) {
    writer.ShortMatch(match.distance);
  } else {
    writer.LongMatch(match.distance, match.length);
  }
}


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
        smaller_(kRing, kNone), larger_(kRing, kNone) {}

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
        last != kNone && position - last <= kMaxLongDistance ? position - last : 0;
    if (remaining < kMinLongLength) return pairDistance;

    const uint32_t limit = uint32_t(std::min<size_t>(remaining, kMaxLongLength));
    const uint32_t key = Hash3(here);
    uint32_t candidate = heads_[key];
    heads_[key] = position;
    uint32_t* smallerSlot = &smaller_[position & kRingMask];
    uint32_t* largerSlot = &larger_[position & kRingMask];
    uint32_t smallerLength = 0, largerLength = 0;  // common with the nearest bounds
    uint32_t bestLength = kMinLongLength - 1;
    size_t found = 0;
    for (;;) {
      if (candidate == kNone || position - candidate > kMaxLongDistance) {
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
      const uint32_t slot = candidate & kRingMask;
      if (length == limit) {
        *smallerSlot = smaller_[slot];
        *largerSlot = larger_[slot];
        break;
      }
      if (there[length] < here[length]) {
        *smallerSlot = candidate;
        smallerSlot = &larger_[slot];
        candidate = larger_[slot];
        smallerLength = length;
      } else {
        *largerSlot = candidate;
        largerSlot = &smaller_[slot];
        candidate = smaller_[slot];
        largerLength = length;
      }
    }
    *count = found;
    return pairDistance;
  }

  static constexpr size_t kMaxMatches = kMaxLongLength;

 private:
  static constexpr uint32_t kNone = ~uint32_t(0);
  static constexpr int kHeadBits = 16;
  static constexpr size_t kHeads = size_t(1) << kHeadBits;
  // Longer than the window, so a node within the window is never overwritten.
  static constexpr size_t kRing = 16384;
  static constexpr size_t kRingMask = kRing - 1;
  static_assert(kRing > kMaxLongDistance);

  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHeadBits);
  }
  static uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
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

  const uint8_t* data_;
  size_t size_;
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> last2_;
  std::vector<uint32_t> smaller_;
  std::vector<uint32_t> larger_;
};

// The size of each token in the stream: `bits` decision bits and `bytes` plain bytes.
struct TokenSize {
  uint32_t bits;
  uint32_t bytes;
};
constexpr TokenSize kLiteralSize{1, 1};
constexpr TokenSize kEndMarkerSize{6, 1};

constexpr TokenSize ShortMatchSize(uint32_t distance) {
  return distance <= kMaxNearShortDistance ? TokenSize{3, 1} : TokenSize{6, 1};
}
// Class bits and extra bits of the offset code; its byte is counted by LongMatchSize.
constexpr uint32_t OffsetBits(uint32_t distance) {
  return distance <= 512 ? 2 : distance <= 1024 ? 3 : distance <= 2048 ? 5
       : distance <= 4096 ? 7 : 8;
}
constexpr uint32_t LengthBits(uint32_t length) {
  return length == 3 ? 1 : length == 4 ? 2 : length <= 6 ? 4 : length <= 10 ? 6
       : length <= 26 ? 9 : 5;
}
constexpr auto kLengthBits = [] {
  std::array<uint8_t, kMaxLongLength + 1> bits{};
  for (uint32_t length = kMinLongLength; length <= kMaxLongLength; ++length) {
    bits[length] = uint8_t(LengthBits(length));
  }
  return bits;
}();
constexpr TokenSize LongMatchSize(uint32_t offsetBits, uint32_t length) {
  return {2 + offsetBits + LengthBits(length), 1 + (length >= 27 ? 1u : 0u)};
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
  if (pairDistance != 0 && pairDistance <= kMaxShortDistance) {
    edge(2, pairDistance, ShortMatchSize(pairDistance));
  }
  uint32_t length = kMinLongLength;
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

void EmitPath(const uint8_t* data, const std::vector<Step>& path, LzStreamWriter& writer) {
  size_t position = 0;
  for (const Step& step : path) {
    if (step.length == 1) {
      writer.Literal(data[position]);
    } else if (step.length == 2) {
      writer.ShortMatch(step.distance);
    } else {
      writer.LongMatch(step.distance, step.length);
    }
    position += step.length;
  }
  writer.EndMarker();
}

// Cost in bits with each bit word spread over its bits: 8 per byte, 1 per bit. A match of
// `niceLength` bytes or more is weighed, but from the positions it covers no token is:
// inside a long repeat that costs much time for a rare gain (the corpus loses about
// 0.005 %). The positions are still entered into the tree, in full: a walk cut short
// would leave the tree out of order.
std::vector<Step> PerBitPath(const uint8_t* data, size_t size, uint32_t niceLength) {
  // A token reaches at most 282 bytes ahead, so the costs live in a ring; the steps are
  // kept for the whole input, to walk the path back.
  constexpr uint64_t kUnreached = ~uint64_t(0);
  constexpr size_t kRing = 512;
  static_assert(kRing > kMaxLongLength);
  std::vector<uint64_t> cost(2 * kRing, kUnreached);  // doubled: no wrap inside a relaxation
  std::vector<Step> step(size + 1);
  TreeFinder finder(data, size);
  std::vector<TreeMatch> matches(TreeFinder::kMaxMatches);
  uint32_t skipUntil = 0;  // the end of the last nice match
  // A span reaches positions first to last from `from` at one cost. It waits in
  // spanStarts until its first position, then in a heap ordered by cost (then by the
  // older start, so that ties fall the same way every time).
  struct Span {
    uint64_t cost;
    uint32_t last, from, distance;
    bool operator>(const Span& o) const { return cost != o.cost ? cost > o.cost : from > o.from; }
  };
  std::vector<std::vector<Span>> spanStarts(kRing);
  std::priority_queue<Span, std::vector<Span>, std::greater<Span>> spans;
  cost[0] = 0;
  for (uint32_t i = 0; i <= size; ++i) {
    // Positions i to i + 282 lie at cost[i % kRing ...], contiguous in the doubled ring.
    const size_t at = i % kRing;
    if (at == 0 && i != 0) {
      std::copy(cost.begin() + kRing, cost.end(), cost.begin());
      std::fill(cost.begin() + kRing, cost.end(), kUnreached);
    }
    uint64_t* const costAt = cost.data() + at;
    Step* const stepAt = step.data() + i;
    // The cheapest span that covers i: spans expire behind the top lazily.
    for (const Span& started : spanStarts[at]) spans.push(started);
    spanStarts[at].clear();
    while (!spans.empty() && spans.top().last < i) spans.pop();
    if (!spans.empty() && spans.top().cost < costAt[0]) {
      const Span& top = spans.top();
      costAt[0] = top.cost;
      stepAt[0] = {uint16_t(i - top.from), uint16_t(top.distance)};
    }
    if (i == size) break;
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
    size_t count;
    const uint32_t pairDistance = finder.FindAndEnter(i, matches.data(), &count);
    if (i < skipUntil) continue;
    if (count != 0 && matches[count - 1].length >= niceLength) skipUntil = i + matches[count - 1].length;
    relax(1, 0, here + kLiteralSize.bits + 8 * kLiteralSize.bytes);
    if (pairDistance != 0 && pairDistance <= kMaxShortDistance) {
      const TokenSize t = ShortMatchSize(pairDistance);
      relax(2, pairDistance, here + t.bits + 8 * t.bytes);
    }
    uint32_t length = kMinLongLength;
    for (size_t k = 0; k < count; ++k) {
      const TreeMatch& m = matches[k];
      const uint64_t base = here + 2 + OffsetBits(m.distance) + 8;
      for (const uint32_t end = std::min(m.length, kSpanLength - 1); length <= end; ++length) {
        relax(length, m.distance, base + kLengthBits[length]);
      }
      if (m.length >= length) {
        spanStarts[(i + length) % kRing].push_back({base + LengthBits(kSpanLength) + 8, i + m.length, i, m.distance});
        length = m.length + 1;
      }
    }
  }
  std::vector<Step> path;
  for (size_t i = size; i > 0; i -= step[i].length) path.push_back(step[i]);
  std::reverse(path.begin(), path.end());
  return path;
}

// Cost in bytes with each word counted when it is reserved: the state is the position
// and the number of bits already in the open word (0: the next bit opens a word).
std::vector<Step> ExactPath(const uint8_t* data, size_t size) {
  constexpr uint32_t kPhases = 32;
  constexpr uint32_t kUnreached = ~uint32_t(0);
  struct Link {
    Step step;
    uint8_t fromPhase;
  };
  std::vector<uint32_t> cost((size + 1) * kPhases, kUnreached);
  std::vector<Link> link((size + 1) * kPhases);
  TreeFinder finder(data, size);
  std::vector<TreeMatch> matches(TreeFinder::kMaxMatches);
  // Bytes that `t` adds from phase p, words it opens included, and the phase after it.
  auto added = [](uint32_t p, TokenSize t) {
    return t.bytes + 4 * (((p + t.bits - 1) >> 5) + (p == 0 ? 1u : 0u));
  };
  cost[0] = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint32_t* here = cost.data() + size_t(i) * kPhases;
    auto edge = [&](uint32_t length, uint32_t distance, TokenSize t) {
      uint32_t* there = cost.data() + size_t(i + length) * kPhases;
      Link* thereLink = link.data() + size_t(i + length) * kPhases;
      for (uint32_t p = 0; p < kPhases; ++p) {
        if (here[p] == kUnreached) continue;
        const uint32_t c = here[p] + added(p, t);
        const uint32_t q = (p + t.bits) & 31;
        if (c < there[q]) {
          there[q] = c;
          thereLink[q] = {{uint16_t(length), uint16_t(distance)}, uint8_t(p)};
        }
      }
    };
    ForEachToken(finder, matches.data(), i, edge,
                 [&](uint32_t first, uint32_t last, uint32_t distance, TokenSize t) {
                   for (uint32_t length = first; length <= last; ++length) edge(length, distance, t);
                 });
  }
  uint32_t best = kUnreached, phase = 0;
  for (uint32_t p = 0; p < kPhases; ++p) {
    const uint32_t c = cost[size * kPhases + p];
    if (c != kUnreached && c + added(p, kEndMarkerSize) < best) {
      best = c + added(p, kEndMarkerSize);
      phase = p;
    }
  }
  std::vector<Step> path;
  for (size_t i = size; i > 0;) {
    const Link& l = link[i * kPhases + phase];
    path.push_back(l.step);
    i -= l.step.length;
    phase = l.fromPhase;
  }
  std::reverse(path.begin(), path.end());
  return path;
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

void LzStreamWriter::ShortMatch(uint32_t distance) {
  assert(distance >= 1 && distance <= kMaxShortDistance);
  MakeRoom();
  if (distance <= kMaxNearShortDistance) {
    Put(0b010, 3);
    PutByte(uint8_t(distance - 1));
  } else {
    const uint32_t v = distance - (kMaxNearShortDistance + 1);
    Put(0b011, 3);
    PutByte(uint8_t(v >> 3));
    Put(v & 7, 3);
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
constexpr OffsetCode OffsetCodeOf(uint32_t v) {
  return v < 512    ? OffsetCode{0b001, 3, 1, 0}
       : v < 1024   ? OffsetCode{0b0001, 4, 1, 256}
       : v < 2048   ? OffsetCode{0b00001, 5, 2, 256}
       : v < 4096   ? OffsetCode{0b000001, 6, 3, 256}
                    : OffsetCode{0b000000, 6, 4, 256};
}
// The length code, 3 to 26: its bits (extra bits included) and their number; 27 to 282
// take 0 0 0 0 0 and a byte.
struct LengthCode {
  uint16_t bits;
  uint8_t count;
};
constexpr auto kLengthCodes = [] {
  std::array<LengthCode, 27> codes{};
  for (uint32_t n = 3; n <= 26; ++n) {
    codes[n] = n == 3    ? LengthCode{0b1, 1}
             : n == 4    ? LengthCode{0b01, 2}
             : n <= 6    ? LengthCode{uint16_t(0b0010 | (n - 5)), 4}
             : n <= 10   ? LengthCode{uint16_t(0b000100 | (n - 7)), 6}
                         : LengthCode{uint16_t(0b000010000 | (n - 11)), 9};
  }
  return codes;
}();

}  // namespace

void LzStreamWriter::LongMatch(uint32_t distance, uint32_t length) {
  assert(distance >= 1 && distance <= kMaxLongDistance);
  assert(length >= kMinLongLength && length <= kMaxLongLength);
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
    Put(extra << 5, code.shift + 5);
    PutByte(uint8_t(length - kSpanLength));
  }
}

void LzStreamWriter::EndMarker() {
  MakeRoom();
  Put(0b011, 3);
  PutByte(0xFF);
  Put(0b111, 3);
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

std::vector<uint8_t> LzEncodeOptimal(const uint8_t* data, size_t size, LzWordCost wordCost,
                                     uint32_t niceLength) {
  LzStreamWriter writer;
  EmitPath(data,
           wordCost == LzWordCost::Exact ? ExactPath(data, size)
                                         : PerBitPath(data, size, std::min(niceLength, kMaxLongLength)),
           writer);
  return std::move(writer).Finish();
}

std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size, LzParse parse) {
  if (parse == LzParse::Optimal) {
    return LzEncodeOptimal(data, size,
                           size <= kLzExactParseLimit ? LzWordCost::Exact : LzWordCost::PerBit);
  }
  // Deeper chains find slightly longer matches on repetitive data; these limits keep
  // the encoder fast while losing little.
  const bool lazy = parse == LzParse::Lazy;
  MatchFinder finder(data, size, lazy ? 24 : 8, lazy ? 64 : 32);
  LzStreamWriter writer;

  size_t position = 0;
  while (position < size) {
    Match match = finder.Find(position);
    if (lazy) {
      // Defer while the next position offers a longer match; each deferral costs one
      // literal.
      while (match.length >= 2 && match.length < kLazyLimit && position + 1 < size) {
        Match next = finder.Find(position + 1);
        if (next.length <= match.length) break;
        writer.Literal(data[position]);
        ++position;
        match = next;
      }
    }
    if (match.length == 0) {
      writer.Literal(data[position]);
      ++position;
    } else {
      EmitMatch(writer, match);
      position += match.length;
    }
  }
  writer.EndMarker();
  return std::move(writer).Finish();
}
