// The diff: copies from the old file for the bytes of the new one.
//
// The old file is sampled every `stride` bytes (every byte up to kMaxSamples samples, a
// wider stride beyond, so that the index stays bounded): the kBlock bytes at each sample
// are hashed into an index. Every position of the new file that no copy covers yet is
// looked up there, and also tried at the relations (old offset minus new offset) of the
// last few copies, where an edit in place resumes. Each candidate is checked byte by
// byte and extended forward, and backward over the adds before it and over the copies
// just before them, which it replaces when it covers them too. A match of
// kBlock + stride - 1 bytes or more always contains a sample, so it is found wherever it
// lies.
//
// A copy is weighed in bits of the LZ stream that carries the commands: its command
// bytes (and, when it leaves the relation of the copy before it, the longer move back
// that the next copy then needs) against what its bytes would cost as adds, which the
// stream codes as literals except where they repeat the adds just before them or
// themselves at a short distance. The candidate that saves the most is taken when it
// saves anything worth the name: short copies of bytes that the stream codes well
// anyway (runs, a flat picture, text that repeats) are left as adds.
//
// The new file is diffed in segments of kSegmentBytes, each on its own (on several
// threads), and the segments' copies are joined in order, across their boundaries: the
// commands depend on the two files alone, never on the number of threads.
#include "packer/lz/patch_diff.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "packer/lz/delta_entry.h"
#include "qpk_format/lz_format.h"

namespace {

constexpr uint64_t kBlock = 16;                     // bytes hashed at each sample
constexpr uint64_t kMaxSamples = uint64_t(1) << 26;  // at most this many samples (26 bits)
constexpr uint64_t kSegmentBytes = uint64_t(1) << 20;
constexpr unsigned kMaxThreads = 16;
// Segments diffed but not joined yet, at most: this many per thread.
constexpr unsigned kSegmentsPerThread = 2;
constexpr size_t kMaxCandidates = 16;   // index entries checked per position
constexpr int kRecentRelations = 4;    // relations of earlier copies tried at each position
constexpr uint64_t kMinCopy = 8;       // no copy is shorter
// A match at least this long at a recent relation is taken without a look at the index.
constexpr uint64_t kSureLength = 2048;
// How far a copy found later may reach back over the copies before it, replacing them.
constexpr uint64_t kEatBack = 8192;
// A copy covering this many new bytes or more saves their literals: no estimate is made.
constexpr uint64_t kEstimateLimit = 256;
// A copy is taken when it saves more than this many bits of the stream.
constexpr int64_t kMarginBits = 32;

uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, 8);
  return value;  // little-endian on every machine qpk is built for
}

uint64_t BlockHash(const uint8_t* p) {
  const uint64_t a = Load64(p) * 0x9E3779B97F4A7C15ull;
  const uint64_t b = Load64(p + 8) * 0xC2B2AE3D27D4EB4Full;
  return (a ^ std::rotl(b, 31)) * 0xD6E8FEB86659FD93ull;
}

// The bytes a and b have in common from their start, at most `limit`.
uint64_t CommonForward(const uint8_t* a, const uint8_t* b, uint64_t limit) {
  uint64_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x != 0) return n + uint64_t(std::countr_zero(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The bytes that the bytes before aEnd and before bEnd have in common, at most `limit`.
uint64_t CommonBackward(const uint8_t* aEnd, const uint8_t* bEnd, uint64_t limit) {
  uint64_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = Load64(aEnd - n - 8) ^ Load64(bEnd - n - 8);
    if (x != 0) return n + uint64_t(std::countl_zero(x) >> 3);
    n += 8;
  }
  while (n < limit && aEnd[-1 - int64_t(n)] == bEnd[-1 - int64_t(n)]) ++n;
  return n;
}

uint64_t NumberBytes(uint64_t value) {
  uint64_t bytes = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++bytes;
  }
  return bytes;
}

uint64_t ZigZag(int64_t move) { return (uint64_t(move) << 1) ^ uint64_t(move >> 63); }

// The command bytes a copy adds: the count of the add before it (which a copy closes
// even when it is empty), its count and its move.
uint64_t CopyCost(uint64_t length, uint64_t from, uint64_t lastEnd) {
  return 1 + NumberBytes(length) + NumberBytes(ZigZag(int64_t(from - lastEnd)));
}


struct SampleLayout {
  uint64_t stride = 1;
  uint64_t samples = 0;
  int bucketBits = 0;
};

SampleLayout LayoutFor(uint64_t sourceSize) {
  SampleLayout layout;
  if (sourceSize < kBlock) return layout;
  const uint64_t positions = sourceSize - kBlock + 1;
  layout.stride = std::max<uint64_t>(1, (positions + kMaxSamples - 1) / kMaxSamples);
  layout.samples = (positions - 1) / layout.stride + 1;
  // The largest power of two that the samples fill: one to two entries a bucket.
  layout.bucketBits = std::max(1, int(std::bit_width(layout.samples)) - 1);
  return layout;
}

// Calls work(from, to, shared) for `threads` parts of [0, count) at once, one thread
// each; `shared` tells whether other parts run beside it.
template <class Work>
void InParts(unsigned threads, uint64_t count, Work&& work) {
  if (threads <= 1 || count < 65536) {
    work(uint64_t(0), count, false);
    return;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&work, t, threads, count] { work(count * t / threads, count * (t + 1) / threads, true); });
  }
  for (std::thread& thread : pool) thread.join();
}

// The samples of the old file by the hash of their block, each bucket's in file order,
// and a filter of one bit per eighth of a bucket that tells most positions without a
// sample apart at the cost of one memory access. A sample whose block repeats the one
// before it is left out: a run of one byte or a short pattern is found at its start,
// which the forward extension then follows. Built on `threads` threads; the same index
// whatever their number.
class SourceIndex {
 public:
  SourceIndex(const uint8_t* source, uint64_t size, unsigned threads)
      : source_(source), layout_(LayoutFor(size)) {
    if (layout_.samples == 0) return;
    const size_t buckets = size_t(1) << layout_.bucketBits;
    starts_.assign(buckets + 1, 0);
    filter_.assign(buckets, 0);
    const auto eachSample = [&](uint64_t from, uint64_t to, auto&& take) {
      for (uint64_t k = from; k < to; ++k) {
        const uint8_t* block = source_ + k * layout_.stride;
        if (k > 0 && Load64(block) == Load64(block - layout_.stride) &&
            Load64(block + 8) == Load64(block - layout_.stride + 8)) {
          continue;
        }
        take(k, BlockHash(block));
      }
    };
    // Counted into starts_[b + 1], which then holds where bucket b ends; each sample is
    // put in place from the end down, so that starts_[b + 1] comes to hold where bucket
    // b begins; each bucket is then sorted.
    InParts(threads, layout_.samples, [&](uint64_t from, uint64_t to, bool shared) {
      eachSample(from, to, [&](uint64_t, uint64_t hash) {
        uint32_t& count = starts_[Bucket(hash) + 1];
        uint8_t& filter = filter_[FilterByte(hash)];
        if (shared) {
          std::atomic_ref<uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
          std::atomic_ref<uint8_t>(filter).fetch_or(FilterBit(hash), std::memory_order_relaxed);
        } else {
          ++count;
          filter |= FilterBit(hash);
        }
      });
    });
    for (size_t b = 1; b <= buckets; ++b) starts_[b] += starts_[b - 1];
    samples_.resize(starts_.back());
    InParts(threads, layout_.samples, [&](uint64_t from, uint64_t to, bool shared) {
      eachSample(from, to, [&](uint64_t k, uint64_t hash) {
        uint32_t& end = starts_[Bucket(hash) + 1];
        const uint32_t at = shared ? std::atomic_ref<uint32_t>(end).fetch_sub(1, std::memory_order_relaxed) : end--;
        samples_[at - 1] = Tag(hash) << kSampleBits | uint32_t(k);
      });
    });
    std::memmove(starts_.data(), starts_.data() + 1, buckets * sizeof(uint32_t));
    starts_[buckets] = uint32_t(samples_.size());
    InParts(threads, buckets, [&](uint64_t from, uint64_t to, bool) {
      const auto byNumber = [](uint32_t a, uint32_t b) { return (a & kSampleMask) < (b & kSampleMask); };
      for (uint64_t b = from; b < to; ++b) {
        std::sort(samples_.begin() + starts_[b], samples_.begin() + starts_[b + 1], byNumber);
      }
    });
  }

  // What Candidates reads for the kBlock bytes at `block`, one after the other, for the
  // caller to prefetch in steps some positions apart, each when the one before is in the
  // cache: the filter's byte; then, when the filter lets the position through (else
  // null), the bucket's bounds; its first entry; that sample's bytes.
  const void* FilterAt(const uint8_t* block) const {
    return layout_.samples == 0 ? nullptr : &filter_[FilterByte(BlockHash(block))];
  }
  const void* BucketAt(const uint8_t* block) const {
    if (layout_.samples == 0) return nullptr;
    const uint64_t hash = BlockHash(block);
    return (filter_[FilterByte(hash)] & FilterBit(hash)) != 0 ? &starts_[Bucket(hash)] : nullptr;
  }
  const void* SamplesAt(const uint8_t* block) const {
    if (layout_.samples == 0) return nullptr;
    const uint64_t hash = BlockHash(block);
    if ((filter_[FilterByte(hash)] & FilterBit(hash)) == 0) return nullptr;
    const uint32_t first = starts_[Bucket(hash)];
    return first < starts_[Bucket(hash) + 1] ? &samples_[first] : nullptr;
  }
  const void* SourceAt(const uint8_t* block) const {
    const uint32_t* first = static_cast<const uint32_t*>(SamplesAt(block));
    return first != nullptr ? source_ + uint64_t(*first & kSampleMask) * layout_.stride : nullptr;
  }

  // Calls take(offset) for the samples whose block has the hash of the kBlock bytes at
  // `block` (most of them those bytes themselves): at most kMaxCandidates of them, those
  // nearest the offset `near` in the old file when there are more (a block that the old
  // file holds in many places is copied from where the copy moves least).
  template <class Take>
  void Candidates(const uint8_t* block, uint64_t near, Take&& take) const {
    if (layout_.samples == 0) return;
    const uint64_t hash = BlockHash(block);
    if ((filter_[FilterByte(hash)] & FilterBit(hash)) == 0) return;
    const size_t bucket = Bucket(hash);
    uint32_t begin = starts_[bucket], end = starts_[bucket + 1];
    if (end - begin > kMaxCandidates) {
      const uint32_t sample = uint32_t(std::min<uint64_t>(near / layout_.stride, kSampleMask));
      const uint32_t at = uint32_t(
          std::lower_bound(samples_.begin() + begin, samples_.begin() + end, sample,
                           [](uint32_t entry, uint32_t value) { return (entry & kSampleMask) < value; }) -
          samples_.begin());
      begin = std::min(std::max(begin, at - std::min(at, uint32_t(kMaxCandidates / 2))), end - uint32_t(kMaxCandidates));
      end = begin + uint32_t(kMaxCandidates);
    }
    const uint32_t tag = Tag(hash);
    for (uint32_t i = begin; i < end; ++i) {
      if (samples_[i] >> kSampleBits == tag) take(uint64_t(samples_[i] & kSampleMask) * layout_.stride);
    }
  }

 private:
  size_t Bucket(uint64_t hash) const { return size_t(hash >> (64 - layout_.bucketBits)); }
  // The filter: the hash's top bucketBits + 3 bits, a bucket's byte and a bit of it.
  size_t FilterByte(uint64_t hash) const { return Bucket(hash); }
  uint8_t FilterBit(uint64_t hash) const { return uint8_t(1u << ((hash >> (61 - layout_.bucketBits)) & 7)); }
  // A sample's entry: its number, and above it 6 more bits of its hash, which tell most
  // other blocks of its bucket apart without reading the old file.
  static constexpr int kSampleBits = 26;
  static_assert(kMaxSamples <= uint64_t(1) << kSampleBits);
  static constexpr uint32_t kSampleMask = (uint32_t(1) << kSampleBits) - 1;
  uint32_t Tag(uint64_t hash) const { return uint32_t(hash >> (55 - layout_.bucketBits)) & 63; }

  const uint8_t* source_;
  SampleLayout layout_;
  std::vector<uint32_t> starts_;   // bucket b's samples: samples_[starts_[b], starts_[b + 1])
  std::vector<uint32_t> samples_;  // entries: sample numbers (offset / stride) and tags
  std::vector<uint8_t> filter_;
};

// A copy found in a segment: `length` bytes of the old file at `source` for the new
// file's bytes at the segment's start plus `target`.
struct FoundCopy {
  uint64_t source;
  uint32_t target;
  uint32_t length;
};

struct Inputs {
  const uint8_t* source;
  uint64_t sourceSize;
  const uint8_t* target;
  uint64_t targetSize;
  const SourceIndex* index;
};

// The copies for the new file's bytes [begin, end), found within them alone.
class SegmentDiff {
 public:
  SegmentDiff(const Inputs& in, uint64_t begin, uint64_t end, std::vector<FoundCopy>* copies)
      : in_(in), source_(in.source), target_(in.target), begin_(begin), end_(end), copies_(*copies),
        history_(kHistoryWays << kHistoryBits, 0) {}

  void Run() {
    addStart_ = p_ = begin_;
    while (p_ + 8 <= end_) {
      best_ = Best();
      for (int r = 0; r < recentCount_; ++r) {
        const int64_t from = int64_t(p_) + recent_[r];
        if (from < 0 || uint64_t(from) + 8 > in_.sourceSize || Rejected(recent_[r])) continue;
        if (Load64(source_ + from) != Load64(target_ + p_)) continue;
        Consider(uint64_t(from));
      }
      if (best_.length < kSureLength && p_ + kBlock <= end_) {
        in_.index->Candidates(target_ + p_, Near(), [&](uint64_t from) {
          if (from + kBlock > in_.sourceSize || Rejected(int64_t(from - p_))) return;
          if (std::memcmp(source_ + from, target_ + p_, kBlock) == 0) Consider(from);
        });
      }
      if (best_.length == 0) {
        if (p_ + 4 * kPrefetchAhead + kBlock <= end_) {
          const SourceIndex& index = *in_.index;
          __builtin_prefetch(index.FilterAt(target_ + p_ + 4 * kPrefetchAhead));
          if (const void* at = index.BucketAt(target_ + p_ + 3 * kPrefetchAhead)) __builtin_prefetch(at);
          if (const void* at = index.SamplesAt(target_ + p_ + 2 * kPrefetchAhead)) __builtin_prefetch(at);
          if (const void* at = index.SourceAt(target_ + p_ + kPrefetchAhead)) __builtin_prefetch(at);
        }
        if (p_ + 4 <= end_) {
          uint32_t* ways = &history_[HistorySlot(p_) * kHistoryWays];
          std::memmove(ways + 1, ways, (kHistoryWays - 1) * sizeof *ways);
          ways[0] = uint32_t(p_ - begin_ + 1);
        }
        ++p_;
        continue;
      }
      Take();
    }
  }

 private:
  struct Best {
    uint64_t source = 0, target = 0, length = 0;
    int64_t gain = 0;  // bits saved, roughly
  };

  size_t HistorySlot(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, target_ + at, 4);
    return size_t((v * 2654435761u) >> (32 - kHistoryBits));
  }

  // Roughly the bits the LZ stream spends on the new file's bytes [x, y) as adds: a
  // match where they repeat the adds just before them or themselves at a short
  // distance (a run of a byte, of a pixel), a literal elsewhere.
  uint64_t AddBits(uint64_t x, uint64_t y) const {
    uint64_t bits = 0;
    for (uint64_t i = x; i < y;) {
      const uint64_t most = std::min<uint64_t>(y - i, LzMaxLongLength);
      uint64_t m = 0;
      if (i + 4 <= end_) {
        const uint32_t* ways = &history_[HistorySlot(i) * kHistoryWays];
        for (int w = 0; w < kHistoryWays && m < most; ++w) {
          const uint64_t h = begin_ + ways[w] - 1;
          if (ways[w] != 0 && h < x && i - h <= LzMaxLongDistance) {
            m = std::max(m, CommonForward(target_ + h, target_ + i, most));
          }
        }
      }
      for (uint64_t d = 1; d <= 4 && m < most && i >= x + d; ++d) {
        m = std::max(m, CommonForward(target_ + i - d, target_ + i, most));
      }
      if (m >= LzMinLongLength) {
        bits += m >= LzByteLengthBase ? 24 : 16;
        i += m;
      } else {
        bits += 9;
        ++i;
      }
    }
    return bits;
  }

  // Where the last copy would go on in the old file at p.
  uint64_t Near() const {
    if (copies_.empty()) return p_;
    const FoundCopy& last = copies_.back();
    return last.source + last.length + (p_ - (begin_ + last.target + last.length));
  }

  // A relation whose match was found not worth a copy, and not passed yet: the same
  // match one byte later is not worth one either.
  bool Rejected(int64_t relation) const {
    for (const Refusal& r : refused_) {
      if (r.relation == relation && r.end > p_) return true;
    }
    return false;
  }

  // The match at (from, p) extended forward, backward over the adds before p and over up
  // to kEatBack bytes of the copies before them: a copy found later that also covers
  // them replaces them (the first copies found in a region of common bytes are often
  // the wrong ones).
  void Consider(uint64_t from) {
    const uint64_t forward = CommonForward(source_ + from, target_ + p_, std::min(in_.sourceSize - from, end_ - p_));
    const uint64_t floor = std::max(begin_, addStart_ - std::min(addStart_ - begin_, kEatBack));
    const uint64_t back = CommonBackward(source_ + from, target_ + p_, std::min(from, p_ - floor));
    const uint64_t start = p_ - back, length = back + forward;
    size_t kept = copies_.size();  // the copies before this one that stay
    while (kept > 0 && begin_ + copies_[kept - 1].target >= start) --kept;
    const uint64_t swallowed = copies_.size() - kept;
    const uint64_t lastEnd = kept == 0 ? 0 : copies_[kept - 1].source + copies_[kept - 1].length;
    const uint64_t newlyFrom = std::max(start, addStart_), newly = p_ + forward - newlyFrom;
    uint64_t costBits = 8 * CopyCost(length, from - back, lastEnd);
    // A short copy off the relation of the last one makes the copy after it move back.
    if (kept > 0 && newly < kEstimateLimit) {
      const FoundCopy& last = copies_[kept - 1];
      const int64_t lastRelation = int64_t(last.source - (begin_ + last.target));
      if (int64_t(from - p_) != lastRelation) {
        const uint64_t resume = uint64_t(int64_t(p_ + forward) + lastRelation);
        costBits += 8 * (NumberBytes(ZigZag(int64_t(resume - (from + forward)))) - 1);
      }
    }
    const uint64_t savedBits = newly >= kEstimateLimit ? 9 * newly : AddBits(newlyFrom, p_ + forward);
    const int64_t gain = int64_t(savedBits) - int64_t(costBits) + int64_t(24 * swallowed);
    if (length < kMinCopy || gain <= kMarginBits) {
      refused_[refusedNext_] = {int64_t(from - p_), p_ + forward};
      refusedNext_ = (refusedNext_ + 1) % kRefusals;
      return;
    }
    if (gain > best_.gain) best_ = {from - back, start, length, gain};
  }

  // Takes the best copy: the copies it covers go; one it covers in part keeps its
  // beginning, when that is still a copy's worth.
  void Take() {
    while (!copies_.empty() && begin_ + copies_.back().target >= best_.target) copies_.pop_back();
    if (!copies_.empty() && begin_ + copies_.back().target + copies_.back().length > best_.target) {
      FoundCopy& last = copies_.back();
      last.length = uint32_t(best_.target - (begin_ + last.target));
      if (last.length < kMinCopy) copies_.pop_back();
    }
    copies_.push_back({best_.source, uint32_t(best_.target - begin_), uint32_t(best_.length)});
    const int64_t relation = int64_t(best_.source - best_.target);
    int keep = 0;
    while (keep < recentCount_ && recent_[keep] != relation) ++keep;
    if (keep == recentCount_ && recentCount_ < kRecentRelations) ++recentCount_;
    for (int r = std::min(keep, kRecentRelations - 1); r > 0; --r) recent_[r] = recent_[r - 1];
    recent_[0] = relation;
    p_ = addStart_ = best_.target + best_.length;
  }

  static constexpr uint64_t kPrefetchAhead = 16;  // positions
  static constexpr int kHistoryBits = 12;
  static constexpr int kHistoryWays = 4;

 public:
  static constexpr uint64_t kWorkBytes = (uint64_t(kHistoryWays) << kHistoryBits) * sizeof(uint32_t);

 private:
  static constexpr int kRefusals = 8;
  struct Refusal {
    int64_t relation = 0;
    uint64_t end = 0;
  };

  const Inputs& in_;
  const uint8_t* source_;
  const uint8_t* target_;
  const uint64_t begin_, end_;
  std::vector<FoundCopy>& copies_;
  // Where each 4-byte string last occurred among the adds (position + 1 from begin_).
  std::vector<uint32_t> history_;
  int64_t recent_[kRecentRelations] = {};
  int recentCount_ = 0;
  Refusal refused_[kRefusals];
  int refusedNext_ = 0;
  uint64_t p_ = 0;
  uint64_t addStart_ = 0;  // the bytes from here to p_ are adds so far
  Best best_;
};

void DiffSegment(const Inputs& in, uint64_t begin, uint64_t end, std::vector<FoundCopy>* copies) {
  SegmentDiff(in, begin, end, copies).Run();
}

// Writes the segments' copies in order as commands. A copy that a segment boundary cut is
// made whole again: the last copy before a boundary is extended forward past it, the
// first after it backward, over the adds between them, and copies that meet are joined.
class Joiner {
 public:
  explicit Joiner(const Inputs& in) : in_(in) {}

  void BeginSegment(uint64_t begin, uint64_t end) {
    if (pending_ && pendingTarget_ + pendingLength_ == begin) {
      const uint64_t from = pendingSource_ + pendingLength_;
      pendingLength_ += CommonForward(in_.source + from, in_.target + begin, std::min(end - begin, in_.sourceSize - from));
    }
    first_ = true;
  }

  void Take(uint64_t source, uint64_t target, uint64_t length) {
    const uint64_t covered = pending_ ? pendingTarget_ + pendingLength_ : written_;
    if (target < covered) {  // the extension of the copy before reached into this one
      const uint64_t overlap = std::min(covered - target, length);
      source += overlap;
      target += overlap;
      length -= overlap;
      if (length < kMinCopy) return;
    }
    if (first_) {
      const uint64_t back = CommonBackward(in_.source + source, in_.target + target, std::min(source, target - covered));
      source -= back;
      target -= back;
      length += back;
      first_ = false;
    }
    if (pending_ && pendingTarget_ + pendingLength_ == target && pendingSource_ + pendingLength_ == source) {
      pendingLength_ += length;
      return;
    }
    Flush();
    pending_ = true;
    pendingSource_ = source;
    pendingTarget_ = target;
    pendingLength_ = length;
  }

  // The commands, with the copies' total in *diff.
  void Finish(PatchDiff* diff) {
    Flush();
    writer_.Add(in_.target + written_, size_t(in_.targetSize - written_));
    diff->copiedBytes = writer_.CopiedBytes();
    diff->addedBytes = in_.targetSize - diff->copiedBytes;
    diff->copies = writer_.CopyCount();
    diff->commands = writer_.Finish();
  }

 private:
  void Flush() {
    if (!pending_) return;
    writer_.Add(in_.target + written_, size_t(pendingTarget_ - written_));
    writer_.Copy(pendingSource_, pendingLength_);
    written_ = pendingTarget_ + pendingLength_;
    pending_ = false;
  }

  const Inputs& in_;
  PatchCommandWriter writer_;
  uint64_t written_ = 0;  // the new file's bytes given to the writer
  bool pending_ = false;  // a copy not yet written, which the next may continue
  uint64_t pendingSource_ = 0, pendingTarget_ = 0, pendingLength_ = 0;
  bool first_ = false;
};

unsigned ThreadsFor(unsigned asked) {
  const unsigned threads = asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency());
  return std::min(threads, kMaxThreads);
}

// Diffs the segments on `threads` threads, at most a bounded number ahead of the one the
// caller joins next, and hands them to `join` in order on the calling thread. False when
// memory ran out on a worker.
template <class Join>
bool DiffSegments(const Inputs& in, uint64_t segments, unsigned threads, Join&& join) {
  const auto bounds = [&](uint64_t k, uint64_t* begin, uint64_t* end) {
    *begin = k * kSegmentBytes;
    *end = std::min(in.targetSize, *begin + kSegmentBytes);
  };
  if (threads <= 1) {
    std::vector<FoundCopy> copies;
    for (uint64_t k = 0; k < segments; ++k) {
      uint64_t begin, end;
      bounds(k, &begin, &end);
      copies.clear();
      DiffSegment(in, begin, end, &copies);
      join(begin, end, copies);
    }
    return true;
  }
  const uint64_t window = uint64_t(threads) * kSegmentsPerThread;
  std::vector<std::vector<FoundCopy>> slots(static_cast<size_t>(window));
  std::vector<char> ready(static_cast<size_t>(window), 0);
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t next = 0, joined = 0;
  bool stop = false, outOfMemory = false;

  const auto work = [&] {
    for (;;) {
      uint64_t k;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return stop || next >= segments || next < joined + window; });
        if (stop || next >= segments) return;
        k = next++;
      }
      uint64_t begin, end;
      bounds(k, &begin, &end);
      std::vector<FoundCopy>& copies = slots[size_t(k % window)];
      // An exception must never leave a thread's function: memory that runs out stops
      // every worker and is reported on the calling thread.
      try {
        DiffSegment(in, begin, end, &copies);
      } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(mutex);
        outOfMemory = stop = true;
        changed.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      ready[size_t(k % window)] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  bool ok = true;
  for (uint64_t k = 0; k < segments; ++k) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stop || ready[size_t(k % window)] != 0; });
      if (stop) break;
    }
    uint64_t begin, end;
    bounds(k, &begin, &end);
    std::vector<FoundCopy>& copies = slots[size_t(k % window)];
    try {
      join(begin, end, copies);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    std::vector<FoundCopy>().swap(copies);
    std::lock_guard<std::mutex> lock(mutex);
    ready[size_t(k % window)] = 0;
    joined = k + 1;
    if (!ok) stop = true;
    changed.notify_all();
    if (!ok) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& t : pool) t.join();
  return ok && !outOfMemory;
}

}  // namespace

uint64_t PatchDiffMemory(uint64_t sourceSize) {
  const SampleLayout layout = LayoutFor(sourceSize);
  const uint64_t buckets = layout.samples == 0 ? 0 : uint64_t(1) << layout.bucketBits;
  const uint64_t index = layout.samples == 0 ? 0 : (buckets + 1) * 4 + buckets + layout.samples * 4;
  // Each segment in flight: its copies, one every kMinCopy bytes at most, in a vector that
  // may have grown to twice that; each thread: its segment's history of adds.
  const uint64_t segmentCopies = 2 * (kSegmentBytes / kMinCopy) * sizeof(FoundCopy);
  return index + uint64_t(kMaxThreads) * (kSegmentsPerThread * segmentCopies + SegmentDiff::kWorkBytes);
}

bool DiffFiles(const uint8_t* source, uint64_t sourceSize, const uint8_t* target, uint64_t targetSize,
               PatchDiff* diff, std::string* error, const std::function<void(uint64_t)>& progress, unsigned threads) {
  try {
    const uint64_t segments = (targetSize + kSegmentBytes - 1) / kSegmentBytes;
    const unsigned workers = ThreadsFor(threads);
    const SourceIndex index(source, sourceSize, workers);
    const Inputs in = {source, sourceSize, target, targetSize, &index};
    Joiner joiner(in);
    const bool ok = DiffSegments(in, segments, unsigned(std::min<uint64_t>(workers, segments)),
                                 [&](uint64_t begin, uint64_t end, const std::vector<FoundCopy>& copies) {
                                   joiner.BeginSegment(begin, end);
                                   for (const FoundCopy& c : copies) joiner.Take(c.source, begin + c.target, c.length);
                                   if (progress) progress(end - begin);
                                 });
    if (!ok) throw std::bad_alloc();
    joiner.Finish(diff);
  } catch (const std::bad_alloc&) {
    *error = "not enough memory for the diff";
    return false;
  } catch (const std::length_error&) {
    *error = "not enough memory for the diff";
    return false;
  }
  return true;
}
