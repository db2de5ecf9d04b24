// Large entries parsed in chunks and joined into one stream, and the package written
// through a sink from entries read piece by piece: the stream decodes back, the image
// is the same on any number of threads and equals WritePackage's, and every failure is
// reported, never a partial success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qpk_format/lz_decode.h"
#include "qpk_format/lz_format.h"
#include "packer/lz/lz_encode.h"
#include "packer/lz/package_writer.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Storage = PackerEntry::Storage;

// Small chunks keep the data small: above the exact parse's limit, so that a whole entry
// of one chunk may take either cost model, and one below the history, so that a chunk's
// history spans several chunks before it.
constexpr size_t kChunk = 40000;
constexpr size_t kTinyChunk = 5000;

// A random block of 3000 bytes over and over, each copy with a few bytes changed: every
// chunk begins inside a repeat of bytes before its join.
Bytes Repeating(size_t size, uint32_t seed) {
  const Bytes block = RandomBytes(3000, seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = block[i % block.size()];
  for (size_t i = 777; i < size; i += 4099) out[i] ^= 0x5A;
  return out;
}

uint32_t U32At(const Bytes& image, size_t at) {
  return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
         uint32_t(image[at + 3]) << 24;
}

// An entry as the image holds it.
struct Block {
  uint8_t flags;  // 1 stored, 2 compressed
  uint32_t size;
  Bytes bytes;    // as stored
};

std::vector<Block> BlocksOf(const Bytes& image) {
  const uint32_t directoryOffset = U32At(image, 8), count = U32At(image, 12);
  Bytes directory(size_t(count) * 32);
  if ((U32At(image, 4) & 1) != 0) {
    EXPECT_EQ(LzDecode(directory.data(), uint32_t(directory.size()), image.data() + directoryOffset,
                       uint32_t(image.size() - directoryOffset)),
              1);
  } else {
    std::memcpy(directory.data(), image.data() + directoryOffset, directory.size());
  }
  std::vector<Block> blocks;
  size_t offset = 16;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t stored = U32At(directory, i * 32 + 28);
    blocks.push_back({directory[i * 32 + 15], U32At(directory, i * 32 + 24),
                      Bytes(image.begin() + ptrdiff_t(offset), image.begin() + ptrdiff_t(offset + stored))});
    offset += (stored + 15) & ~size_t(15);
  }
  EXPECT_EQ(offset, directoryOffset);
  return blocks;
}

// The entry's bytes back from its block.
Bytes Decoded(const Block& block) {
  if (block.flags == 1) return block.bytes;
  Bytes out(block.size);
  const LzDecodeReport report = LzDecodeStream(out.data(), block.size, block.bytes.data(),
                                               uint32_t(block.bytes.size()));
  EXPECT_EQ(report.status, LzStatus::Ok) << DescribeLzStatus(report.status);
  EXPECT_EQ(report.bytesRead, block.bytes.size()) << "the block ends with its stream";
  return out;
}

// A sink that holds the image and holds its callers to the sink's contract.
class RecordingSink : public PackageSink {
 public:
  bool Write(const uint8_t* bytes, size_t count, std::string*) override {
    EXPECT_FALSE(headerFilled) << "nothing is written after the header is filled in";
    image.insert(image.end(), bytes, bytes + count);
    return true;
  }
  bool TruncateTo(uint64_t size, std::string*) override {
    EXPECT_LE(size, image.size());
    image.resize(size_t(size));
    ++truncations;
    return true;
  }
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string*) override {
    EXPECT_LE(offset + count, image.size());
    std::memcpy(image.data() + offset, bytes, count);
    headerFilled = offset == 0;
    return true;
  }
  Bytes image;
  int truncations = 0;
  bool headerFilled = false;
};

// The entry read through a source instead of from `data`.
PackerEntry FromSource(PackerEntry entry) {
  auto bytes = std::make_shared<Bytes>(std::move(entry.data));
  entry.data.clear();
  entry.sourceSize = bytes->size();
  entry.source = [bytes](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
    if (offset + count > bytes->size()) {
      *problem = "read beyond the end";
      ADD_FAILURE() << *problem;
      return false;
    }
    std::memcpy(to, bytes->data() + offset, count);
    return true;
  };
  return entry;
}

PackOptions Options(unsigned threads, size_t chunkSize = kChunk, LzParse parse = LzParse::Optimal) {
  PackOptions options;
  options.threads = threads;
  options.chunkSize = chunkSize;
  options.parse = parse;
  return options;
}

// The input cut into chunks at fixed offsets, each parsed with the history before it,
// the tokens joined by one writer.
Bytes JoinedStream(const Bytes& input, size_t chunk, LzParse parse) {
  LzStreamWriter writer;
  for (size_t offset = 0; offset < input.size(); offset += chunk) {
    const size_t size = std::min(chunk, input.size() - offset);
    const size_t history = std::min(offset, kLzChunkHistory);
    const LzTokens tokens = LzParseChunk(input.data() + offset - history, history, size, parse,
                                         LzWordCost::PerBit);
    LzWriteTokens(writer, input.data() + offset, tokens.data(), tokens.size());
  }
  writer.EndMarker();
  return std::move(writer).Finish();
}

const char* ParseName(LzParse parse) {
  return parse == LzParse::Greedy ? "greedy" : parse == LzParse::Lazy ? "lazy" : "optimal";
}

// Chunks parsed one by one, each with the window before it as history, written by one
// writer: the stream decodes to the whole input, and matches do reach back across the
// joins (an input that repeats a block needs them at every chunk's start).
TEST(ChunkedParse, JoinedChunksDecodeToTheirInput) {
  struct Input {
    const char* name;
    Bytes data;
    bool repeatsAcrossJoins;
  } inputs[] = {
      {"text", TextLikeBytes(5 * kChunk + 123, 1), false},
      {"repeating block", Repeating(4 * kChunk + 7, 2), true},
      {"one byte over and over", Bytes(3 * kChunk + 1, 0x41), true},
      {"noise", RandomBytes(2 * kChunk + 999, 3), false},
  };
  for (const Input& input : inputs) {
    for (LzParse parse : {LzParse::Greedy, LzParse::Lazy, LzParse::Optimal}) {
      for (size_t chunk : {kChunk, kTinyChunk}) {
        SCOPED_TRACE(std::string(input.name) + ", " + ParseName(parse) + ", chunk " + std::to_string(chunk));
        LzStreamWriter writer;
        size_t joins = 0, reachingBack = 0;  // chunks with a match that copies from before them
        for (size_t offset = 0; offset < input.data.size(); offset += chunk) {
          const size_t size = std::min(chunk, input.data.size() - offset);
          const size_t history = std::min(offset, kLzChunkHistory);
          const LzTokens tokens = LzParseChunk(input.data.data() + offset - history, history, size,
                                               parse, LzWordCost::PerBit);
          size_t at = 0;
          bool reaches = false;
          for (uint32_t token : tokens) {
            if (token & kLzTokenLiterals) {
              at += token & ~kLzTokenLiterals;
              continue;
            }
            const uint32_t distance = token & ((1u << kLzTokenDistanceBits) - 1);
            ASSERT_LE(distance, at + history) << "a match reaches before the history";
            reaches = reaches || distance > at;
            at += token >> kLzTokenDistanceBits;
          }
          ASSERT_EQ(at, size) << "the tokens cover their chunk exactly";
          if (offset != 0 && size >= LzMinLongLength) {
            ++joins;
            reachingBack += reaches ? 1 : 0;
          }
          LzWriteTokens(writer, input.data.data() + offset, tokens.data(), tokens.size());
        }
        writer.EndMarker();
        const Bytes stream = std::move(writer).Finish();
        Bytes decoded(input.data.size());
        const LzDecodeReport report = LzDecodeStream(decoded.data(), uint32_t(decoded.size()),
                                                     stream.data(), uint32_t(stream.size()));
        EXPECT_EQ(report.status, LzStatus::Ok) << DescribeLzStatus(report.status);
        EXPECT_EQ(decoded, input.data);
        if (input.repeatsAcrossJoins) {
          EXPECT_EQ(reachingBack, joins) << "a match into the history at every join";
        }
      }
    }
  }
}

// The stream written piece by piece, its final bytes taken as soon as they are final,
// is the stream written whole.
TEST(ChunkedParse, FinalBytesTakenAsTheyComeMakeTheSameStream) {
  const Bytes input = TextLikeBytes(300000, 4);
  const LzTokens tokens = LzParseChunk(input.data(), 0, input.size(), LzParse::Optimal, LzWordCost::PerBit);
  LzStreamWriter whole, pieces;
  LzWriteTokens(whole, input.data(), tokens.data(), tokens.size());
  whole.EndMarker();
  Bytes taken;
  const uint8_t* bytes = input.data();
  for (size_t k = 0; k < tokens.size(); k += 7) {
    const size_t count = std::min<size_t>(7, tokens.size() - k);
    bytes = LzWriteTokens(pieces, bytes, tokens.data() + k, count);
    taken.insert(taken.end(), pieces.FinalBytes(), pieces.FinalBytes() + pieces.FinalSize());
    pieces.DropFinal();
    EXPECT_EQ(pieces.Size(), taken.size() + pieces.Finish().size());
  }
  EXPECT_EQ(bytes, input.data() + input.size());
  pieces.EndMarker();
  const Bytes rest = std::move(pieces).Finish();
  taken.insert(taken.end(), rest.begin(), rest.end());
  EXPECT_EQ(taken, std::move(whole).Finish());
}

// Entries around the chunk size, large ones of every kind, on 1 to 15 threads: the same
// image every time; each entry decodes back; one of at most one chunk has exactly
// LzEncode's stream; an incompressible one over several chunks is stored.
TEST(ChunkedPackage, TheSameImageOnAnyNumberOfThreads) {
  const std::vector<PackerEntry> entries = {
      {"TEXT.TXT", TextLikeBytes(5 * kChunk + 321, 11), 1, Storage::Auto},
      {"NOISE.BIN", RandomBytes(2 * kChunk + 500, 12), 2, Storage::Auto},
      {"ONECHUNK", TextLikeBytes(kChunk, 13), 3, Storage::Auto},
      {"ONEMORE", TextLikeBytes(kChunk + 1, 14), 4, Storage::Auto},
      {"EMPTY", {}, 5, Storage::Auto},
      {"EMPTY.LZ", {}, 6, Storage::Compressed},
      {"SMALL", TextLikeBytes(2000, 15), 7, Storage::Auto},
      {"REPEAT.BIN", Repeating(3 * kChunk + 17, 16), 8, Storage::Compressed},
      {"KEPT.TXT", TextLikeBytes(kChunk + 5, 17), 9, Storage::Stored},
  };
  const int expectedFlags[] = {2, 1, 2, 2, 1, 2, 2, 2, 1};
  for (LzParse parse : {LzParse::Optimal, LzParse::Lazy}) {
    SCOPED_TRACE(ParseName(parse));
    Bytes first;
    for (unsigned threads : {1u, 2u, 3u, 7u, 15u}) {
      SCOPED_TRACE(threads);
      Bytes image;
      std::string error;
      ASSERT_TRUE(WritePackage(entries, Options(threads, kChunk, parse), &image, &error)) << error;
      if (first.empty()) {
        first = image;
      } else {
        EXPECT_EQ(image, first);
      }
    }
    // The memory limit of one thread: the same bytes again.
    PackOptions one = Options(0, kChunk, parse);
    one.memoryLimit = PackThreadMemory(kChunk, parse);
    Bytes image;
    std::string error;
    ASSERT_TRUE(WritePackage(entries, one, &image, &error)) << error;
    EXPECT_EQ(image, first);

    const std::vector<Block> blocks = BlocksOf(first);
    ASSERT_EQ(blocks.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SCOPED_TRACE(entries[i].name);
      EXPECT_EQ(blocks[i].flags, expectedFlags[i]);
      EXPECT_EQ(Decoded(blocks[i]), entries[i].data);
      if (blocks[i].flags == 2) {
        // An entry of one chunk is parsed whole; a larger one in chunks with their history.
        EXPECT_EQ(blocks[i].bytes, entries[i].data.size() <= kChunk
                                       ? LzEncode(entries[i].data.data(), entries[i].data.size(), parse)
                                       : JoinedStream(entries[i].data, kChunk, parse));
      }
    }
  }
}

// The real chunk size: an entry of exactly one chunk is LzEncode's stream, one byte more
// is two chunks and still decodes back.
TEST(ChunkedPackage, AtTheRealChunkSize) {
  const Bytes text = TextLikeBytes(kLzChunkSize + 1, 21);
  const std::vector<PackerEntry> entries = {
      {"ONE", Bytes(text.begin(), text.end() - 1), 1, Storage::Compressed},
      {"TWO", text, 2, Storage::Compressed},
  };
  Bytes image;
  std::string error;
  ASSERT_TRUE(WritePackage(entries, PackOptions{}, &image, &error)) << error;
  const std::vector<Block> blocks = BlocksOf(image);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].bytes, LzEncode(entries[0].data.data(), entries[0].data.size()));
  EXPECT_EQ(Decoded(blocks[1]), text);
}

// The same entries read through sources and written to a sink, on one thread and on
// several: WritePackage's image, and the progress reports of the data entries, on the
// calling thread, rising to the total.
TEST(PackageSink, StreamedEntriesMakeWritePackagesImage) {
  const std::vector<PackerEntry> entries = {
      {"TEXT.TXT", TextLikeBytes(4 * kChunk + 10, 31), 1, Storage::Auto},
      {"NOISE.BIN", RandomBytes(3 * kChunk + 1, 32), 2, Storage::Auto},
      {"KEPT.BIN", RandomBytes(kChunk + 2, 33), 3, Storage::Stored},
      {"SMALL", TextLikeBytes(100, 34), 4, Storage::Auto},
      {"EMPTY", {}, 5, Storage::Auto},
      {"NOISE.LZ", RandomBytes(kChunk / 2, 35), 6, Storage::Compressed},
  };
  PackerEntry encoded{"ENCODED", LzEncode(entries[0].data.data(), 50000), 7, Storage::Encoded};
  encoded.encodedSize = 50000;
  std::vector<PackerEntry> inMemory = entries;
  inMemory.push_back(encoded);
  std::vector<PackerEntry> streamed;
  for (const PackerEntry& e : inMemory) streamed.push_back(FromSource(e));
  uint64_t total = 0;
  for (const PackerEntry& e : inMemory) total += e.data.size();

  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    Bytes expected;
    std::string error;
    ASSERT_TRUE(WritePackage(inMemory, Options(threads), &expected, &error)) << error;
    for (const auto* list : {&inMemory, &streamed}) {
      SCOPED_TRACE(list == &streamed ? "from sources" : "from memory");
      RecordingSink sink;
      std::vector<uint64_t> reports;
      const std::thread::id caller = std::this_thread::get_id();
      PackOptions options = Options(threads);
      options.progress = [&](uint64_t done) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        reports.push_back(done);
      };
      ASSERT_TRUE(WritePackageTo(*list, options, sink, &error)) << error;
      EXPECT_TRUE(sink.headerFilled);
      EXPECT_EQ(sink.image, expected);
      EXPECT_GE(sink.truncations, 1) << "the noise given up for stored";
      ASSERT_FALSE(reports.empty());
      for (size_t k = 1; k < reports.size(); ++k) EXPECT_GT(reports[k], reports[k - 1]) << k;
      EXPECT_EQ(reports.back(), total);
    }
  }
}

// Incompressible data over chunk joins, Auto: given up as soon as its stream reaches its
// size, the block is the data itself, read again from the source; the entries around it
// are compressed as before.
TEST(PackageSink, IncompressibleDataOverJoinsIsStored) {
  const Bytes noise = RandomBytes(3 * kChunk + 77, 41);
  const Bytes text = TextLikeBytes(2 * kChunk + 5, 42);
  for (bool fromSource : {false, true}) {
    SCOPED_TRACE(fromSource ? "from a source" : "from memory");
    std::vector<PackerEntry> entries = {
        {"BEFORE", text, 1, Storage::Auto},
        {"NOISE", noise, 2, Storage::Auto},
        {"AFTER", text, 3, Storage::Auto},
    };
    if (fromSource) {
      for (PackerEntry& e : entries) e = FromSource(e);
    }
    RecordingSink sink;
    std::string error;
    ASSERT_TRUE(WritePackageTo(entries, Options(3), sink, &error)) << error;
    const std::vector<Block> blocks = BlocksOf(sink.image);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].flags, 1);
    EXPECT_EQ(blocks[1].bytes, noise);
    EXPECT_EQ(blocks[0].flags, 2);
    EXPECT_EQ(blocks[2].flags, 2);
    EXPECT_EQ(blocks[2].bytes, blocks[0].bytes);
    EXPECT_EQ(Decoded(blocks[2]), text);
  }
}

// A source that fails partway (in a chunk a worker reads, in a stored entry the writer
// reads, in the data read again for an entry given up for stored), a sink that fails:
// false with the entry and the problem; WritePackage leaves its image as it was.
TEST(PackageSink, FailuresAreReportedWithTheEntry) {
  struct Case {
    const char* name;
    Storage storage;
    Bytes data;
    uint64_t failAt;    // the reads that reach past this offset fail
    int failedStarts;   // ... once the start has been read this many times
  } cases[] = {
      {"in the third chunk", Storage::Auto, TextLikeBytes(5 * kChunk, 51), 2 * kChunk + 10, 0},
      {"in the first chunk", Storage::Compressed, TextLikeBytes(3 * kChunk, 52), 0, 0},
      {"in a stored entry", Storage::Stored, TextLikeBytes(3 * kChunk, 53), kChunk + 1, 0},
      // The chunks read, the stream found no smaller, the data read again fails.
      {"reading it again to store it", Storage::Auto, RandomBytes(kChunk * 5 / 2, 54), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackerEntry failing = FromSource({"BAD.DAT", c.data, 2, c.storage});
    const PackerSource good = failing.source;
    int starts = 0;  // reads from offset 0; the writer never reads two at once
    failing.source = [&, good](uint64_t offset, uint8_t* to, size_t count, std::string* problem) {
      const bool failing = starts >= c.failedStarts && offset + count > c.failAt;
      starts += offset == 0 ? 1 : 0;
      if (failing) {
        *problem = "the disk is gone";
        return false;
      }
      return good(offset, to, count, problem);
    };
    const std::vector<PackerEntry> entries = {
        {"GOOD.TXT", TextLikeBytes(kChunk + 9, 55), 1, Storage::Auto},
        failing,
        {"LATER.TXT", TextLikeBytes(9, 56), 3, Storage::Auto},
    };
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(threads);
      starts = 0;
      Bytes image = {1, 2, 3};
      std::string error;
      EXPECT_FALSE(WritePackage(entries, Options(threads), &image, &error));
      EXPECT_EQ(image, (Bytes{1, 2, 3}));
      EXPECT_NE(error.find("entry 1 \"BAD.DAT\""), std::string::npos) << error;
      EXPECT_NE(error.find("the disk is gone"), std::string::npos) << error;
    }
  }

  class FailingSink : public RecordingSink {
   public:
    bool Write(const uint8_t* bytes, size_t count, std::string* problem) override {
      if (image.size() + count > 3 * kChunk) {
        *problem = "out.qpk: no space left on the device";
        return false;
      }
      return RecordingSink::Write(bytes, count, problem);
    }
  };
  FailingSink sink;
  std::string error;
  EXPECT_FALSE(WritePackageTo({{"A.BIN", RandomBytes(5 * kChunk, 57), 1, Storage::Auto}}, Options(4),
                              sink, &error));
  EXPECT_EQ(error, "out.qpk: no space left on the device");
}

// Memory that runs out on a worker (here, in a source it calls) is std::bad_alloc on the
// calling thread once the workers are joined; a limit that holds no thread is refused
// with the memory one needs.
TEST(PackageSink, MemoryThatRunsOut) {
  PackerEntry entry = FromSource({"BIG.DAT", TextLikeBytes(4 * kChunk, 61), 1, Storage::Auto});
  entry.source = [](uint64_t offset, uint8_t*, size_t, std::string*) -> bool {
    if (offset >= kChunk) throw std::bad_alloc();
    return true;
  };
  for (unsigned threads : {1u, 4u}) {
    RecordingSink sink;
    std::string error;
    EXPECT_THROW(WritePackageTo({entry}, Options(threads), sink, &error), std::bad_alloc) << threads;
  }

  PackOptions options = Options(2);
  options.memoryLimit = PackThreadMemory(kChunk, options.parse) - 1;
  RecordingSink sink;
  std::string error;
  EXPECT_FALSE(WritePackageTo({{"A.TXT", TextLikeBytes(100, 62), 1, Storage::Auto}}, options, sink, &error));
  EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
}

}  // namespace
