// Encoder output decodes to exactly its input, and its length is exactly the stream the
// decoder reads, for varied data and both parses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/lz_decode.h"
#include "packer/lz_encode.h"
#include "tests/test_support.h"

namespace {

void ExpectRoundTrip(const std::vector<uint8_t>& input, LzParse parse) {
  const std::vector<uint8_t> stream = LzEncode(input.data(), input.size(), parse);
  std::vector<uint8_t> output(input.size() + 16, 0xEE);
  const LzDecodeReport report =
      LzDecodeStream(output.data(), uint32_t(input.size()), stream.data(), uint32_t(stream.size()));
  ASSERT_EQ(report.status, LzStatus::Ok) << DescribeLzStatus(report.status);
  EXPECT_EQ(report.bytesRead, stream.size()) << "the stream carries bytes the decoder never reads";
  EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
}

std::vector<uint8_t> Periodic(size_t size, size_t period, uint32_t seed) {
  const std::vector<uint8_t> unit = RandomBytes(period, seed);
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = unit[i % period];
  return out;
}

// A pair repeated only at distances beyond the short match's reach: no 3-byte match, so
// the encoder must fall back to literals there.
std::vector<uint8_t> FarPairs() {
  std::vector<uint8_t> out = RandomBytes(12000, 99);
  for (size_t i = 2400; i + 2 < out.size(); i += 2400) {
    out[i] = out[i - 2400 + 0];
    out[i + 1] = out[i - 2400 + 1];
  }
  return out;
}

TEST(LzRoundTrip, VariedData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"two equal bytes", {7, 7}},
      {"random 64 KiB", RandomBytes(65536, 1)},
      {"a run of one byte", std::vector<uint8_t>(100000, 0)},
      {"text", TextLikeBytes(200000, 2)},
      {"period 2303 (the farthest short match)", Periodic(20000, 2303, 3)},
      {"period 2304", Periodic(20000, 2304, 4)},
      {"period 8192 (the farthest long match)", Periodic(40000, 8192, 5)},
      {"period 8193 (beyond the history)", Periodic(40000, 8193, 6)},
      {"pairs beyond the short reach", FarPairs()},
      {"binary with zero runs", [] {
         std::vector<uint8_t> v = RandomBytes(50000, 7);
         for (size_t i = 0; i < v.size(); i += 97) std::fill_n(v.begin() + i, std::min<size_t>(40, v.size() - i), 0);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    for (LzParse parse : {LzParse::Greedy, LzParse::Lazy}) {
      SCOPED_TRACE(std::string(c.name) + (parse == LzParse::Greedy ? " greedy" : " lazy"));
      ExpectRoundTrip(c.data, parse);
    }
  }
}

TEST(LzRoundTrip, EveryPrefixOfAShortText) {
  const std::vector<uint8_t> text = TextLikeBytes(600, 11);
  for (size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    ExpectRoundTrip(std::vector<uint8_t>(text.begin(), text.begin() + n), LzParse::Lazy);
  }
}

TEST(LzRoundTrip, CompressesRepetitiveData) {
  // A sanity bound, not a ratio target: text must shrink, random data may not grow by
  // more than the literal flags (1 bit a byte) and the end marker.
  const std::vector<uint8_t> text = TextLikeBytes(100000, 12);
  EXPECT_LT(LzEncode(text.data(), text.size()).size(), text.size() / 2);
  const std::vector<uint8_t> noise = RandomBytes(100000, 13);
  EXPECT_LE(LzEncode(noise.data(), noise.size()).size(), noise.size() + noise.size() / 8 + 12);
}

}  // namespace
