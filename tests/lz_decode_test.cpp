// The LZ decoder against the format's worked examples, every token class at its bounds,
// bit words at every place inside a token, and a table of broken streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench/bytewise_decode.h"
#include "qpk_format/lz_decode.h"
#include "packer/lz/lz_encode.h"
#include "tests/test_support.h"

namespace {

const std::vector<uint8_t> kExample1 = {0x00, 0xE0, 0x33, 0xE4, 0x61, 0x62, 0x63, 0x01, 0xFF};
const std::vector<uint8_t> kExample2 = {0x3E, 0xCC, 0x87, 0xD1, 0x61, 0x62, 0x01,
                                        0x01, 0x01, 0x00, 0x00, 0x00, 0xF8, 0xFF};
const std::vector<uint8_t> kEndOnly = {0x00, 0x00, 0x00, 0x7C, 0xFF};

// Every test of the decoder runs once with each copy of its fast loop that the processor
// runs (LzFastLoopCount): they must give the same results, byte for byte and in their
// reports. Afterwards the fastest copy is in use again, as the first call would pick it.
class LzDecoder : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!LzSelectFastLoop(GetParam())) GTEST_SKIP() << "this processor cannot run fast loop " << GetParam();
  }
  void TearDown() override {
    for (int loop = LzFastLoopCount() - 1; loop >= 0 && !LzSelectFastLoop(loop); --loop) {
    }
  }
};

std::string Repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Decodes into a buffer of exactly `room` bytes followed by guard bytes, and checks that
// the guard is untouched whatever the stream says.
struct Decoded {
  LzDecodeReport report;
  std::string output;  // the `room` bytes
};
Decoded Decode(const std::vector<uint8_t>& stream, uint32_t room) {
  std::vector<uint8_t> buffer(room + 64, 0xA5);
  // The stream in a heap block of its exact size, so a read past it is a real overrun.
  std::vector<uint8_t> source(stream);
  Decoded d;
  d.report = LzDecodeStream(buffer.data(), room, source.data(), uint32_t(source.size()));
  for (size_t i = room; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xA5) << "written beyond the room at " << i;
  }
  d.output.assign(buffer.begin(), buffer.begin() + room);
  // The streamed decode through its least window: the same report, and on Ok the output.
  std::string streamed;
  std::vector<uint8_t> window(LzMinStreamWindow);
  const LzDecodeReport report = LzDecodeStreamToSink(
      window.data(), LzMinStreamWindow, room, source.data(), uint32_t(source.size()),
      [](void* to, const uint8_t* bytes, uint32_t count) {
        static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(bytes), count);
        return 1;
      },
      &streamed);
  EXPECT_EQ(report.status, d.report.status) << "streamed";
  EXPECT_EQ(report.bytesRead, d.report.bytesRead) << "streamed";
  EXPECT_EQ(report.bytesWritten, d.report.bytesWritten) << "streamed";
  if (report.status == LzStatus::Ok) {
    EXPECT_EQ(streamed, d.output) << "streamed";
  }
  return d;
}

TEST_P(LzDecoder, WorkedExamplesAndTheEndMarkerAlone) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::string output;
  } cases[] = {
      {"abcabcabcabc", kExample1, "abcabcabcabc"},
      {"ab times 28", kExample2, Repeat("ab", 28)},
      {"end marker only", kEndOnly, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.stream, uint32_t(c.output.size()));
    EXPECT_EQ(d.report.status, LzStatus::Ok);
    EXPECT_EQ(d.output, c.output);
    EXPECT_EQ(d.report.bytesRead, c.stream.size());
    EXPECT_EQ(d.report.bytesWritten, c.output.size());
    EXPECT_EQ(LzDecode(std::vector<uint8_t>(c.output.size() + 1).data(), uint32_t(c.output.size()),
                       c.stream.data(), uint32_t(c.stream.size())),
              1);
  }
}

TEST_P(LzDecoder, NothingAfterTheEndMarkerIsRead) {
  // Trailing bytes, and the unused bits of the last word set, change nothing.
  std::vector<uint8_t> withTail = kExample1;
  withTail.insert(withTail.end(), {0x12, 0x34, 0xFF, 0xFF, 0xFF});
  std::vector<uint8_t> noisyBits = kExample1;
  noisyBits[0] = 0xFF;
  noisyBits[1] |= 0x1F;  // bits 12..0 of the word are never read
  std::vector<uint8_t> noisySecondWord = kExample2;
  noisySecondWord[9] = 0xFF;
  noisySecondWord[10] = 0xFF;
  noisySecondWord[11] = 0xFF;
  noisySecondWord[12] = 0xFF;  // only its top five bits are read
  for (const auto& [stream, expected, length] :
       {std::tuple{withTail, std::string("abcabcabcabc"), size_t(9)},
        std::tuple{noisyBits, std::string("abcabcabcabc"), size_t(9)},
        std::tuple{noisySecondWord, Repeat("ab", 28), size_t(14)}}) {
    Decoded d = Decode(stream, uint32_t(expected.size()));
    EXPECT_EQ(d.report.status, LzStatus::Ok);
    EXPECT_EQ(d.output, expected);
    EXPECT_EQ(d.report.bytesRead, length);
  }
}

TEST_P(LzDecoder, EveryCutOfAStreamIsTruncated) {
  // Includes the cut inside the second word of example 2, which the end marker's last
  // bits need although the word's first four bits are the only ones read.
  for (const auto& [stream, room] : {std::pair{kExample1, 12u}, std::pair{kExample2, 56u},
                                     std::pair{kEndOnly, 0u}}) {
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      Decoded d = Decode(std::vector<uint8_t>(stream.begin(), stream.begin() + cut), room);
      EXPECT_EQ(d.report.status, LzStatus::Truncated);
    }
  }
}

// The bytes a token sequence must produce, built independently of the decoder.
struct Expectation {
  std::string bytes;
  void Literal(char c) { bytes += c; }
  void Match(uint32_t distance, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) bytes += bytes[bytes.size() - distance];
  }
};

TEST_P(LzDecoder, RawBitsAtTheBoundsOfEachClass) {
  // Streams written item by item from the format's tables, so these check the decoder's
  // reading of the tables, not the writer's token logic.
  std::string history;
  for (int i = 0; i < 9000; ++i) history += char('A' + (i * 7 + i / 26) % 26);

  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> items;  // (value, bit count) or (byte, 0)
    uint32_t distance, length;
  } cases[] = {
      {"short, byte 0x00: distance 1", {{0b010, 3}, {0x00, 0}}, 1, 2},
      {"short, byte 0xFF: distance 256", {{0b010, 3}, {0xFF, 0}}, 256, 2},
      {"far short, byte 0, bits 000: distance 257", {{0b011, 3}, {0x00, 0}, {0b000, 3}}, 257, 2},
      {"far short, byte 0xFF, bits 110: distance 2303", {{0b011, 3}, {0xFF, 0}, {0b110, 3}}, 2303, 2},
      {"offset class 1 lowest, length 3", {{0b00, 2}, {0b1, 1}, {0x00, 0}, {0, 1}, {0b1, 1}}, 1, 3},
      {"offset class 1 highest: 512", {{0b00, 2}, {0b1, 1}, {0xFF, 0}, {1, 1}, {0b1, 1}}, 512, 3},
      {"offset class 2: 513 and length 4", {{0b00, 2}, {0b01, 2}, {0x00, 0}, {0, 1}, {0b01, 2}}, 513, 4},
      {"offset class 2 highest: 1024", {{0b00, 2}, {0b01, 2}, {0xFF, 0}, {1, 1}, {0b1, 1}}, 1024, 3},
      {"offset class 3: 1025 and length 5", {{0b00, 2}, {0b001, 3}, {0x00, 0}, {0, 2}, {0b001, 3}, {0, 1}}, 1025, 5},
      {"offset class 3 highest: 2048, length 6", {{0b00, 2}, {0b001, 3}, {0xFF, 0}, {3, 2}, {0b001, 3}, {1, 1}}, 2048, 6},
      {"offset class 4: 2049, length 7", {{0b00, 2}, {0b0001, 4}, {0x00, 0}, {0, 3}, {0b0001, 4}, {0, 2}}, 2049, 7},
      {"offset class 4 highest: 4096, length 10", {{0b00, 2}, {0b0001, 4}, {0xFF, 0}, {7, 3}, {0b0001, 4}, {3, 2}}, 4096, 10},
      {"offset class 5: 4097, length 11", {{0b00, 2}, {0b0000, 4}, {0x00, 0}, {0, 4}, {0b00001, 5}, {0, 4}}, 4097, 11},
      {"offset 0000 FF 1111: 8192, length 26", {{0b00, 2}, {0b0000, 4}, {0xFF, 0}, {15, 4}, {0b00001, 5}, {15, 4}}, 8192, 26},
      {"length byte 0: 27", {{0b00, 2}, {0b1, 1}, {0x04, 0}, {1, 1}, {0b00000, 5}, {0x00, 0}}, 10, 27},
      {"length byte 0xFF: 282", {{0b00, 2}, {0b1, 1}, {0x04, 0}, {1, 1}, {0b00000, 5}, {0xFF, 0}}, 10, 282},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzStreamWriter w;
    Expectation e;
    for (char ch : history) {
      w.Literal(uint8_t(ch));
      e.Literal(ch);
    }
    for (auto [value, bits] : c.items) {
      if (bits == 0) w.Byte(uint8_t(value)); else w.Bits(value, bits);
    }
    e.Match(c.distance, c.length);
    w.EndMarker();
    Decoded d = Decode(w.Finish(), uint32_t(e.bytes.size()));
    EXPECT_EQ(d.report.status, LzStatus::Ok);
    EXPECT_EQ(d.output, e.bytes);
  }
}

TEST_P(LzDecoder, FarShortCodeWithAllBitsSetIsTheEndMarkerEvenWithoutHistory) {
  // The end marker's "distance" 2304 exceeds the bytes written; it must still end the
  // stream rather than count as a bad distance.
  LzStreamWriter w;
  w.Literal('x');
  w.Bits(0b011, 3);
  w.Byte(0xFF);
  w.Bits(0b111, 3);
  Decoded d = Decode(w.Finish(), 1);
  EXPECT_EQ(d.report.status, LzStatus::Ok);
  EXPECT_EQ(d.output, "x");
}

TEST_P(LzDecoder, OverlappingCopiesRepeatTheirPattern) {
  struct Case {
    const char* prefix;
    uint32_t distance, length;
    std::string expected;
  } cases[] = {
      {"z", 1, 282, std::string(283, 'z')},
      {"xy", 2, 5, "xyxyxyx"},
      {"abc", 3, 4, "abcabca"},
      {"abcd", 3, 3, "abcdbcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    LzStreamWriter w;
    for (const char* p = c.prefix; *p; ++p) w.Literal(uint8_t(*p));
    w.LongMatch(c.distance, c.length);
    w.EndMarker();
    Decoded d = Decode(w.Finish(), uint32_t(c.expected.size()));
    EXPECT_EQ(d.report.status, LzStatus::Ok);
    EXPECT_EQ(d.output, c.expected);
  }
}

TEST_P(LzDecoder, ABitWordMayBeginAtEveryBitOfAToken) {
  // 0..40 leading literals shift where the next word begins across every bit of the
  // tokens that follow: a long match with extra offset and length bits, a far short
  // match and the end marker.
  std::string history;
  for (int i = 0; i < 6000; ++i) history += char('a' + (i * 13 + i / 7) % 26);
  for (int lead = 0; lead <= 40; ++lead) {
    SCOPED_TRACE(lead);
    LzStreamWriter w;
    Expectation e;
    for (int i = 0; i < 6000 + lead; ++i) {
      const char ch = history[i % history.size()];
      w.Literal(uint8_t(ch));
      e.Literal(ch);
    }
    w.LongMatch(5000, 200);
    e.Match(5000, 200);
    w.ShortMatch(2000);
    e.Match(2000, 2);
    w.LongMatch(3, 13);
    e.Match(3, 13);
    w.EndMarker();
    Decoded d = Decode(w.Finish(), uint32_t(e.bytes.size()));
    EXPECT_EQ(d.report.status, LzStatus::Ok);
    EXPECT_EQ(d.output, e.bytes);
  }
}

TEST_P(LzDecoder, BrokenStreamsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    uint32_t room;
    LzStatus status;
  };
  auto stream = [](auto build) {
    LzStreamWriter w;
    build(w);
    return w.Finish();
  };
  std::vector<Case> cases = {
      {"empty stream", {}, 0, LzStatus::Truncated},
      {"shorter than the first word", {0x00, 0x00, 0x7C}, 0, LzStatus::Truncated},
      {"a match before any output",
       stream([](LzStreamWriter& w) { w.ShortMatch(1); w.EndMarker(); }), 2,
       LzStatus::DistanceTooFar},
      {"a distance one beyond the history",
       stream([](LzStreamWriter& w) {
         for (int i = 0; i < 5; ++i) w.Literal('a');
         w.LongMatch(6, 3);
         w.EndMarker();
       }),
       8, LzStatus::DistanceTooFar},
      {"a far short match beyond the history",
       stream([](LzStreamWriter& w) {
         for (int i = 0; i < 300; ++i) w.Literal('a');
         w.ShortMatch(301);
         w.EndMarker();
       }),
       302, LzStatus::DistanceTooFar},
      {"a literal with no room left", kExample1, 2, LzStatus::OutputOverflow},
      {"a match longer than the room left",
       stream([](LzStreamWriter& w) { w.Literal('a'); w.LongMatch(1, 10); w.EndMarker(); }), 10,
       LzStatus::OutputOverflow},
      {"room of 0 and a literal", kExample1, 0, LzStatus::OutputOverflow},
      {"the end marker before the room is full", kExample1, 13, LzStatus::OutputShort},
      {"end marker only, room 1", kEndOnly, 1, LzStatus::OutputShort},
      {"no end marker: the stream just stops",
       stream([](LzStreamWriter& w) { w.Literal('a'); w.Literal('b'); }), 2, LzStatus::Truncated},
      {"end marker byte missing",
       stream([](LzStreamWriter& w) { w.Literal('a'); w.Bits(0b011, 3); }), 1, LzStatus::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.stream, c.room);
    EXPECT_EQ(d.report.status, c.status);
    EXPECT_LE(d.report.bytesRead, c.stream.size());
    EXPECT_LE(d.report.bytesWritten, c.room);
    std::vector<uint8_t> out(c.room + 1);
    EXPECT_EQ(LzDecode(out.data(), c.room, c.stream.data(), uint32_t(c.stream.size())), 0);
  }
}

TEST_P(LzDecoder, SameResultsAsTheByteByByteReading) {
  // Valid streams of varied data, then the same streams with bytes changed, cut short,
  // or given too little or too much room: status, both positions and every byte written
  // must agree, wherever the decoder switches between its loops.
  std::mt19937 random(77);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back(TextLikeBytes(30000, 1));
  inputs.push_back(RandomBytes(5000, 2));
  inputs.push_back(std::vector<uint8_t>(4000, 'z'));
  {
    std::vector<uint8_t> periods;
    for (int period = 1; period <= 40; ++period) {
      const std::vector<uint8_t> unit = RandomBytes(size_t(period), uint32_t(period));
      for (int i = 0; i < 300; ++i) periods.push_back(unit[size_t(i % period)]);
    }
    inputs.push_back(periods);
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::vector<uint8_t>& input = inputs[k];
    for (LzParse parse : {LzParse::Lazy, LzParse::Optimal}) {
      const std::vector<uint8_t> valid = LzEncode(input.data(), input.size(), parse);
      for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "input " << k << ", trial " << trial);
        std::vector<uint8_t> stream = valid;
        uint32_t room = uint32_t(input.size());
        switch (trial % 4) {
          case 0: break;
          case 1:
            for (int changes = 1 + int(random() % 3); changes > 0; --changes) {
              stream[random() % stream.size()] ^= uint8_t(1 + random() % 255);
            }
            break;
          case 2: stream.resize(random() % stream.size()); break;
          case 3: room = uint32_t(random() % (input.size() + 600)); break;
        }
        std::vector<uint8_t> fast(room + 64, 0x5A), reference(room + 64, 0x5A);
        const LzDecodeReport got = LzDecodeStream(fast.data(), room, stream.data(), uint32_t(stream.size()));
        const LzDecodeReport want =
            BytewiseDecode(reference.data(), room, stream.data(), uint32_t(stream.size()));
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.bytesRead, want.bytesRead);
        ASSERT_EQ(got.bytesWritten, want.bytesWritten);
        EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + got.bytesWritten, reference.begin()));
        for (size_t i = room; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0x5A) << "written beyond the room";
        if (trial == 0) {
          ASSERT_EQ(got.status, LzStatus::Ok);
        }
      }
    }
  }
}

// The fast loop's margins at their tightest: a word that begins with 31 literals and then
// a match, so that one step copies literals, loads a second word and copies the longest
// match. 128 literals before it fill four words exactly, so that word starts afresh.
struct TightStep {
  std::vector<uint8_t> stream;
  std::string output;
};
TightStep MakeTightStep(uint32_t length, int tail) {
  LzStreamWriter w;
  Expectation e;
  std::mt19937 random(5);
  for (int i = 0; i < 128 + 31; ++i) {
    const char c = char('a' + random() % 26);
    w.Literal(uint8_t(c));
    e.Literal(c);
  }
  w.LongMatch(100, length);
  e.Match(100, length);
  for (int i = 0; i < tail; ++i) {
    w.Literal('t');
    e.Literal('t');
  }
  w.EndMarker();
  return {w.Finish(), e.bytes};
}

TEST_P(LzDecoder, WideCopiesStayInsideTheRoom) {
  // Regression: a 282-byte match after 31 literals, ending just before the end of the
  // room, once let the match's 16-byte units write past the room.
  for (int tail = 0; tail <= 40; ++tail) {
    SCOPED_TRACE(tail);
    const TightStep t = MakeTightStep(282, tail);
    Decoded d = Decode(t.stream, uint32_t(t.output.size()));  // checks the guard bytes
    EXPECT_EQ(d.report.status, LzStatus::Ok);
    EXPECT_EQ(d.output, t.output);
  }
}

TEST_P(LzDecoder, NoStepReadsPastACutStream) {
  // Regression: the same step with a length byte (4 + 31 + 4 + 2 bytes) once read one
  // byte past a stream cut right after it. Every cut must give the byte-by-byte result.
  const TightStep t = MakeTightStep(100, 3);
  for (size_t cut = 0; cut <= t.stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> source(t.stream.begin(), t.stream.begin() + cut);  // exact size
    std::vector<uint8_t> fast(t.output.size() + 64), reference(t.output.size() + 64);
    const uint32_t room = uint32_t(t.output.size());
    const LzDecodeReport got = LzDecodeStream(fast.data(), room, source.data(), uint32_t(cut));
    const LzDecodeReport want = BytewiseDecode(reference.data(), room, source.data(), uint32_t(cut));
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.bytesRead, want.bytesRead);
    EXPECT_EQ(got.bytesWritten, want.bytesWritten);
  }
}

}  // namespace

namespace {

// 800 000 bytes that take every kind of token and both loops: text, noise, one long run.
std::vector<uint8_t> LongMixedInput(uint32_t textSeed, uint32_t noiseSeed) {
  std::vector<uint8_t> input = TextLikeBytes(400000, textSeed);
  const std::vector<uint8_t> noise = RandomBytes(100000, noiseSeed);
  input.insert(input.end(), noise.begin(), noise.end());
  input.insert(input.end(), 300000, 'q');
  return input;
}

// A stream decoded for `size` bytes of output, and what it is called in a trace.
struct SizedStream {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t size;
};

// The sound stream `valid` of `size` bytes, and the ways it goes wrong that every decode
// must report alike: a size too small or too large, the stream cut in half, a byte
// changed near its start, in its middle and near its end.
std::vector<SizedStream> SoundAndDamagedStreams(const std::vector<uint8_t>& valid, uint32_t size) {
  std::vector<SizedStream> streams = {{"valid", valid, size},
                                      {"too small a size", valid, size - 1000},
                                      {"too large a size", valid, size + 1000},
                                      {"cut short", {valid.begin(), valid.begin() + valid.size() / 2}, size}};
  for (size_t at : {size_t(100), valid.size() / 3, valid.size() - 40}) {
    SizedStream changed{"a byte changed", valid, size};
    changed.bytes[at] ^= 0x5A;
    streams.push_back(changed);
  }
  return streams;
}

// The pausing decode gives what the plain one gives, byte for byte and in its report,
// for valid and damaged streams and for every span, and pauses as often as its span
// says: never more than about twice per span, never less than once per span.
TEST_P(LzDecoder, APausingDecodeGivesTheSameResultsAndPausesPerSpan) {
  const std::vector<uint8_t> input = LongMixedInput(3, 4);
  const std::vector<uint8_t> valid = LzEncode(input.data(), input.size(), LzParse::Lazy);
  for (const SizedStream& stream : SoundAndDamagedStreams(valid, uint32_t(input.size()))) {
    std::vector<uint8_t> plain(stream.size + 64, 0xA5);
    const LzDecodeReport expected =
        LzDecodeStream(plain.data(), stream.size, stream.bytes.data(), uint32_t(stream.bytes.size()));
    for (uint32_t span : {0u, 1u, 300u, 4096u, 65536u, 1u << 30}) {
      SCOPED_TRACE(std::string(stream.what) + ", span " + std::to_string(span));
      std::vector<uint8_t> paused(stream.size + 64, 0xA5);
      uint32_t pauses = 0;
      const LzDecodeReport report = LzDecodeStreamPausing(
          paused.data(), stream.size, stream.bytes.data(), uint32_t(stream.bytes.size()), span,
          [](void* count) { ++*static_cast<uint32_t*>(count); }, &pauses);
      EXPECT_EQ(report.status, expected.status);
      EXPECT_EQ(report.bytesRead, expected.bytesRead);
      EXPECT_EQ(report.bytesWritten, expected.bytesWritten);
      EXPECT_TRUE(paused == plain) << "the same bytes, and nothing past the room";
      const uint32_t effective = span < 2 * 300 ? 600 : span;  // the decoder's least span
      const uint32_t written = report.bytesWritten;
      if (span == 0 || uint64_t(effective) > uint64_t(written) + 700) {
        EXPECT_EQ(pauses, 0u) << "no span was filled";
      } else if (written >= 4 * effective) {
        EXPECT_LE(pauses, 2 * written / effective + 1);
        EXPECT_GE(pauses + 2, written / effective);
      }
    }
  }
}

// The streamed decode holds only its window, whatever the output's size: through windows
// of every kind of size, sound and broken streams give the whole decode's report, the
// pieces are its bytes in order and never larger than the window, nothing is written past
// the window, and a sink that refuses stops the decode at once.
TEST_P(LzDecoder, AStreamedDecodeGivesTheSameResultsThroughAnyWindow) {
  const std::vector<uint8_t> input = LongMixedInput(5, 6);
  const std::vector<uint8_t> valid = LzEncode(input.data(), input.size(), LzParse::Optimal);
  std::vector<SizedStream> streams = SoundAndDamagedStreams(valid, uint32_t(input.size()));
  streams.push_back({"a size far too large", valid, 0xFFFFFFF0u});
  streams.push_back({"cut inside its last bytes", {valid.begin(), valid.end() - 20}, uint32_t(input.size())});
  for (const SizedStream& stream : streams) {
    const uint32_t room = std::min<uint32_t>(stream.size, uint32_t(input.size() + 1000));
    std::vector<uint8_t> whole(room);
    LzDecodeReport expected = LzDecodeStream(whole.data(), room, stream.bytes.data(), uint32_t(stream.bytes.size()));
    if (stream.size > room) {
      ASSERT_EQ(expected.status, LzStatus::OutputShort) << stream.what;  // what a room of that size gives
    }
    for (uint32_t windowSize : {LzMinStreamWindow, LzMinStreamWindow + 7, 100003u, 1u << 20}) {
      SCOPED_TRACE(std::string(stream.what) + ", window " + std::to_string(windowSize));
      struct Taken {
        std::vector<uint8_t> bytes;
        uint32_t largest = 0;
      } taken;
      std::vector<uint8_t> window(windowSize + 64, 0xA5);
      const LzDecodeReport report = LzDecodeStreamToSink(
          window.data(), windowSize, stream.size, stream.bytes.data(), uint32_t(stream.bytes.size()),
          [](void* context, const uint8_t* bytes, uint32_t count) {
            Taken* t = static_cast<Taken*>(context);
            t->bytes.insert(t->bytes.end(), bytes, bytes + count);
            t->largest = std::max(t->largest, count);
            return 1;
          },
          &taken);
      EXPECT_EQ(report.status, expected.status);
      EXPECT_EQ(report.bytesRead, expected.bytesRead);
      EXPECT_EQ(report.bytesWritten, expected.bytesWritten);
      ASSERT_LE(taken.bytes.size(), expected.bytesWritten);
      EXPECT_TRUE(std::equal(taken.bytes.begin(), taken.bytes.end(), whole.begin())) << "the output in order";
      if (expected.status == LzStatus::Ok) {
        EXPECT_EQ(taken.bytes, whole);
      }
      EXPECT_LE(taken.largest, windowSize);
      for (size_t i = windowSize; i < window.size(); ++i) ASSERT_EQ(window[i], 0xA5) << "written past the window";
      if (windowSize < input.size() && expected.status == LzStatus::Ok) {
        EXPECT_GT(taken.bytes.size(), 0u);
        EXPECT_GE(expected.bytesWritten / taken.largest, 1u);
      }
    }
  }

  // A sink that refuses its third piece: no fourth is offered, and the report says so.
  int calls = 0;
  std::vector<uint8_t> window(LzMinStreamWindow);
  const LzDecodeReport stopped = LzDecodeStreamToSink(
      window.data(), LzMinStreamWindow, uint32_t(input.size()), valid.data(), uint32_t(valid.size()),
      [](void* context, const uint8_t*, uint32_t) { return int(++*static_cast<int*>(context) < 3); }, &calls);
  EXPECT_EQ(stopped.status, LzStatus::SinkRefused);
  EXPECT_EQ(calls, 3);
  EXPECT_LT(stopped.bytesWritten, input.size());
  // A window below the least is refused before anything is read.
  const LzDecodeReport small = LzDecodeStreamToSink(
      window.data(), LzMinStreamWindow - 1, uint32_t(input.size()), valid.data(), uint32_t(valid.size()),
      [](void*, const uint8_t*, uint32_t) { return 1; }, nullptr);
  EXPECT_EQ(small.status, LzStatus::OutputOverflow);
  EXPECT_EQ(small.bytesRead, 0u);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(FastLoop, LzDecoder, testing::Range(0, LzFastLoopCount()));
