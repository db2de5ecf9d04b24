// The LZ stream encoder.
//
// Stream writing. The decoder loads a bit word at the moment it needs the word's first
// bit, so the writer reserves the word's four bytes at the end of its output exactly when
// it emits that first bit; plain bytes emitted later land behind the reserved place. The
// word is stored once it holds 32 bits, or by Finish while it is still being filled.
//
// Match finding. Two finders, one per kind of match the format has:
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
// and a position is never entered twice (that would make a chain link to itself).
//
// Parsing. Greedy takes the longest match at each position. Lazy, before taking a match
// shorter than kLazyLimit, looks one byte ahead and emits a literal instead when the next
// position has a longer match. A long match always beats a short one (3 bytes for at most 19 bits against a
// short match plus a literal for at least 20), and any match beats literals.
#include "packer/lz_encode.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

constexpr uint32_t kMinLongLength = 3;
constexpr uint32_t kMaxLongLength = 282;
constexpr uint32_t kMaxLongDistance = 8192;
constexpr uint32_t kMaxShortDistance = 2303;
constexpr uint32_t kMaxNearShortDistance = 256;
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

}  // namespace

void LzStreamWriter::Bit(uint32_t bit) { Bits(bit, 1); }

void LzStreamWriter::Bits(uint32_t value, int count) {
  while (count > 0) {
    if (bitsInWord_ == 32) {
      wordPosition_ = out_.size();
      out_.resize(out_.size() + 4);
      word_ = 0;
      bitsInWord_ = 0;
    }
    int take = std::min(count, 32 - bitsInWord_);
    uint32_t mask = take == 32 ? ~0u : (1u << take) - 1;
    uint32_t chunk = (value >> (count - take)) & mask;
    word_ |= chunk << (32 - bitsInWord_ - take);
    bitsInWord_ += take;
    bitCount_ += size_t(take);
    count -= take;
    if (bitsInWord_ == 32) StoreWord(out_.data() + wordPosition_, word_);
  }
}

void LzStreamWriter::Byte(uint8_t value) { out_.push_back(value); }

void LzStreamWriter::Literal(uint8_t value) {
  Bit(1);
  Byte(value);
}

void LzStreamWriter::ShortMatch(uint32_t distance) {
  assert(distance >= 1 && distance <= kMaxShortDistance);
  if (distance <= kMaxNearShortDistance) {
    Bits(0b010, 3);
    Byte(uint8_t(distance - 1));
  } else {
    uint32_t v = distance - (kMaxNearShortDistance + 1);
    Bits(0b011, 3);
    Byte(uint8_t(v >> 3));
    Bits(v & 7, 3);
  }
}

void LzStreamWriter::LongMatch(uint32_t distance, uint32_t length) {
  assert(distance >= 1 && distance <= kMaxLongDistance);
  assert(length >= kMinLongLength && length <= kMaxLongLength);
  Bits(0b00, 2);

  // Offset code: class bits, the high part's byte, then the extra bits.
  uint32_t v = distance - 1;
  if (v < 512) {
    Bits(0b1, 1);
    Byte(uint8_t(v >> 1));
    Bits(v & 1, 1);
  } else if (v < 1024) {
    Bits(0b01, 2);
    Byte(uint8_t((v - 512) >> 1));
    Bits(v & 1, 1);
  } else if (v < 2048) {
    Bits(0b001, 3);
    Byte(uint8_t((v - 1024) >> 2));
    Bits(v & 3, 2);
  } else if (v < 4096) {
    Bits(0b0001, 4);
    Byte(uint8_t((v - 2048) >> 3));
    Bits(v & 7, 3);
  } else {
    Bits(0b0000, 4);
    Byte(uint8_t((v - 4096) >> 4));
    Bits(v & 15, 4);
  }

  // Length code.
  if (length == 3) {
    Bits(0b1, 1);
  } else if (length == 4) {
    Bits(0b01, 2);
  } else if (length <= 6) {
    Bits(0b001, 3);
    Bits(length - 5, 1);
  } else if (length <= 10) {
    Bits(0b0001, 4);
    Bits(length - 7, 2);
  } else if (length <= 26) {
    Bits(0b00001, 5);
    Bits(length - 11, 4);
  } else {
    Bits(0b00000, 5);
    Byte(uint8_t(length - 27));
  }
}

void LzStreamWriter::EndMarker() {
  Bits(0b011, 3);
  Byte(0xFF);
  Bits(0b111, 3);
}

std::vector<uint8_t> LzStreamWriter::Finish() const {
  std::vector<uint8_t> stream = out_;
  if (bitsInWord_ < 32) StoreWord(stream.data() + wordPosition_, word_);
  return stream;
}

std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size, LzParse parse) {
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
  return writer.Finish();
}
