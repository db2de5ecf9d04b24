// Encoder output decodes to exactly its input, and its length is exactly the stream the
// decoder reads, for varied data and both parses.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qpk_format/lz_decode.h"
#include "packer/lz/lz_encode.h"
#include "tests/test_support.h"

namespace {

const std::pair<LzParse, const char*> kParses[] = {
    {LzParse::Greedy, "greedy"}, {LzParse::Lazy, "lazy"}, {LzParse::Optimal, "optimal"}};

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
      // The greedy and lazy finders keep positions as 16-bit hints: here they wrap onto
      // a distance inside the window where the bytes differ.
      {"a repeat 65536 + 3000 bytes later", [] {
         std::vector<uint8_t> v = RandomBytes(140000, 8);
         std::copy_n(v.begin() + 50, 300, v.begin() + 65536 + 3000 + 50);
         std::copy_n(v.begin() + 70000, 300, v.begin() + 70000 + 65536 - 10);
         return v;
       }()},
      {"binary with zero runs", [] {
         std::vector<uint8_t> v = RandomBytes(50000, 7);
         for (size_t i = 0; i < v.size(); i += 97) std::fill_n(v.begin() + i, std::min<size_t>(40, v.size() - i), 0);
         return v;
       }()},
  };
  for (const Case& c : cases) {
    for (auto [parse, parseName] : kParses) {
      SCOPED_TRACE(std::string(c.name) + " " + parseName);
      ExpectRoundTrip(c.data, parse);
    }
  }
}

TEST(LzRoundTrip, EveryPrefixOfAShortText) {
  const std::vector<uint8_t> text = TextLikeBytes(600, 11);
  for (size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    for (auto [parse, parseName] : kParses) {
      SCOPED_TRACE(parseName);
      ExpectRoundTrip(std::vector<uint8_t>(text.begin(), text.begin() + n), parse);
    }
  }
}

// Small samples shaped like each class of a game's files, made from fixed seeds: the
// benchmark corpus holds the real thing.
std::vector<uint8_t> ImageLike(uint32_t seed) {
  // A 24-bit picture: gradients and flat shapes, a little noise, rows padded to 4 bytes.
  std::mt19937 random(seed);
  const int width = 203, height = 160, stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> out(size_t(stride) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &out[size_t(y) * stride + x * 3];
      const bool inShape = (x - 100) * (x - 100) + (y - 80) * (y - 80) < 1600;
      p[0] = inShape ? 40 : uint8_t(x + random() % 3);
      p[1] = inShape ? 200 : uint8_t(y * 2);
      p[2] = uint8_t((x ^ y) & 0xF0);
    }
  }
  return out;
}

std::vector<uint8_t> AudioLike(uint32_t seed) {
  // 16-bit stereo samples of two tones with noise and a silent gap.
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  for (int i = 0; i < 40000; ++i) {
    const double t = i / 22050.0;
    int v = i > 15000 && i < 18000 ? 0
          : int(9000 * std::sin(2 * 3.14159 * 440 * t) + 4000 * std::sin(2 * 3.14159 * 660 * t)) +
                int(random() % 64) - 32;
    for (int channel = 0; channel < 2; ++channel) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    }
  }
  return out;
}

std::vector<uint8_t> CodeLike(uint32_t seed) {
  // Instruction-like bytes: a small vocabulary of opcodes with varying operands, tables
  // of addresses and zero padding.
  std::mt19937 random(seed);
  static const uint8_t opcodes[][3] = {{0x8B, 0x45, 0}, {0x89, 0x45, 0}, {0xE8, 0, 0},
                                       {0x55, 0x8B, 0xEC}, {0x83, 0xC4, 0}, {0xFF, 0x15, 0},
                                       {0xC3, 0, 0}, {0x6A, 0, 0}, {0x50, 0, 0}};
  std::vector<uint8_t> out;
  while (out.size() < 60000) {
    const uint8_t* op = opcodes[random() % 9];
    out.insert(out.end(), op, op + 3);
    const uint32_t operand = random() % 4 == 0 ? random() : 0x00401000 + (random() % 64) * 4;
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(operand >> (8 * k)));
    if (random() % 50 == 0) out.insert(out.end(), random() % 300, 0);
  }
  return out;
}

TEST(LzRoundTrip, EveryClassOfGameFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"image", ImageLike(21)},
      {"audio", AudioLike(22)},
      {"English and Japanese text", TextLikeBytes(80000, 23)},
      {"code", CodeLike(24)},
      {"already compressed", RandomBytes(40000, 25)},
  };
  for (const Case& c : cases) {
    for (auto [parse, parseName] : kParses) {
      SCOPED_TRACE(std::string(c.name) + " " + parseName);
      ExpectRoundTrip(c.data, parse);
    }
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
