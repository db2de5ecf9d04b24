// The optimal parse against an exhaustive search: on small inputs no token sequence the
// format allows gives a shorter stream than the encoder's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qpk_format/lz_decode.h"
#include "packer/lz/lz_encode.h"
#include "tests/test_support.h"

namespace {

// Decision bits and plain bytes of a token, straight from the format's tables.
struct Size {
  int bits, bytes;
};
Size ShortMatch(int distance) { return distance <= 256 ? Size{3, 1} : Size{6, 1}; }
Size LongMatch(int distance, int length) {
  int offsetBits = distance <= 512 ? 1 + 1 : distance <= 1024 ? 2 + 1 : distance <= 2048 ? 3 + 2
                 : distance <= 4096 ? 4 + 3 : 4 + 4;
  int lengthBits = length == 3 ? 1 : length == 4 ? 2 : length <= 6 ? 3 + 1 : length <= 10 ? 4 + 2
                 : length <= 26 ? 5 + 4 : 5;
  return {2 + offsetBits + lengthBits, length >= 27 ? 2 : 1};
}

// The length of the shortest stream for `data`, by trying every token at every position:
// the literal, a short match at every distance 1 to 2303 and a long match of every length
// 3 to 282 at every distance 1 to 8192 that the data allows. The state is the position
// and the bits already in the open bit word; a word's 4 bytes count when its first bit is
// emitted, bit by bit, as the reading discipline places them.
size_t ExhaustiveOptimum(const std::vector<uint8_t>& data) {
  const int n = int(data.size());
  constexpr size_t kNone = ~size_t(0);
  std::vector<size_t> best(size_t(n + 1) * 32, kNone);
  best[0] = 0;
  auto add = [&](int from, int phase, int to, Size s) {
    size_t bytes = best[size_t(from) * 32 + phase] + s.bytes;
    for (int b = 0; b < s.bits; ++b, phase = (phase + 1) % 32) {
      if (phase == 0) bytes += 4;
    }
    size_t& there = best[size_t(to) * 32 + phase];
    there = std::min(there, bytes);
  };
  auto addAll = [&](int from, int to, Size s) {
    for (int phase = 0; phase < 32; ++phase) {
      if (best[size_t(from) * 32 + phase] != kNone) add(from, phase, to, s);
    }
  };
  for (int i = 0; i < n; ++i) {
    addAll(i, i + 1, {1, 1});
    for (int d = 1; d <= std::min(i, 8192); ++d) {
      int length = 0;
      while (i + length < n && length < 282 && data[i + length] == data[i + length - d]) ++length;
      if (length >= 2 && d <= 2303) addAll(i, i + 2, ShortMatch(d));
      for (int l = 3; l <= length; ++l) addAll(i, i + l, LongMatch(d, l));
    }
  }
  // The end marker, 0 1 1, the byte, 1 1 1, after the last token.
  size_t optimum = kNone;
  for (int phase = 0; phase < 32; ++phase) {
    size_t bytes = best[size_t(n) * 32 + phase];
    if (bytes == kNone) continue;
    bytes += 1;
    for (int b = 0, p = phase; b < 6; ++b, p = (p + 1) % 32) {
      if (p == 0) bytes += 4;
    }
    optimum = std::min(optimum, bytes);
  }
  return optimum;
}

std::vector<uint8_t> FromAlphabet(size_t size, int letters, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = uint8_t('a' + random() % letters);
  return out;
}

void ExpectDecodesTo(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(data.size() + 1);
  LzDecodeReport report =
      LzDecodeStream(out.data(), uint32_t(data.size()), stream.data(), uint32_t(stream.size()));
  ASSERT_EQ(report.status, LzStatus::Ok) << DescribeLzStatus(report.status);
  EXPECT_EQ(report.bytesRead, stream.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}

struct Case {
  std::string name;
  std::vector<uint8_t> data;
};

std::vector<Case> SmallInputs() {
  std::vector<Case> cases;
  // Few letters make many overlapping matches, so the parse has real choices to make.
  for (int letters : {1, 2, 3, 4, 26}) {
    for (size_t size : {1, 2, 3, 5, 8, 13, 21, 34, 60, 120}) {
      for (uint32_t seed = 0; seed < 4; ++seed) {
        cases.push_back({"letters " + std::to_string(letters) + ", size " + std::to_string(size) +
                             ", seed " + std::to_string(seed),
                         FromAlphabet(size, letters, seed * 977 + size + letters)});
      }
    }
  }
  cases.push_back({"text", TextLikeBytes(700, 5)});
  cases.push_back({"random bytes", RandomBytes(400, 6)});
  // Repeats at the far ends of each distance class, where the costs change.
  std::vector<uint8_t> far = RandomBytes(9000, 7);
  // Each repeat gets a slot of its own from 8200 on, far enough in for its source.
  int slot = 0;
  for (int distance : {256, 257, 512, 513, 1024, 1025, 2048, 2049, 2303, 2304, 4096, 4097,
                       8192, 8193}) {
    const int at = 8200 + 50 * slot++;
    std::copy_n(far.begin() + at - distance, 5 + distance % 7, far.begin() + at);
  }
  cases.push_back({"repeats at every class edge", far});
  return cases;
}

TEST(LzOptimal, NoTokenSequenceIsShorter) {
  for (const Case& c : SmallInputs()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = LzEncode(c.data.data(), c.data.size(), LzParse::Optimal);
    ExpectDecodesTo(stream, c.data);
    EXPECT_EQ(stream.size(), ExhaustiveOptimum(c.data));
  }
}

TEST(LzOptimal, PerBitCostIsAtMostTheLastWordLonger) {
  // Spreading each word over its bits loses only the rounding of the last word.
  for (const Case& c : SmallInputs()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream =
        LzEncodeOptimal(c.data.data(), c.data.size(), LzWordCost::PerBit);
    ExpectDecodesTo(stream, c.data);
    const size_t optimum = ExhaustiveOptimum(c.data);
    EXPECT_GE(stream.size(), optimum);
    EXPECT_LE(stream.size(), optimum + 3);
  }
}

TEST(LzOptimal, TheNiceLengthCutCostsLittleAgainstTheSearchFromEveryPosition) {
  // Long repeats are where the cut acts: a picture of flat shapes and a text whose
  // lines repeat, against the same parse that searches every position.
  std::vector<uint8_t> picture(300000);
  for (size_t i = 0; i < picture.size(); ++i) {
    const size_t x = i % 1200, y = i / 1200;
    picture[i] = uint8_t(((x / 240 + y / 50) % 3) * 70 + (x % 3 == 2 ? 9 : 0));
  }
  std::vector<uint8_t> lines;
  const std::vector<uint8_t> text = TextLikeBytes(20000, 12);
  std::mt19937 random(13);
  while (lines.size() < 300000) {
    const size_t at = random() % 19000, length = 40 + random() % 400;
    lines.insert(lines.end(), text.begin() + at, text.begin() + std::min(text.size(), at + length));
  }
  // The flat picture is the cut's worst case seen: 3626 bytes against 3618 (0.22 %), so
  // its bound is wider than the tenth of a percent the texts and the benchmark corpus keep.
  // That the full search is shorter there shows that 282 really weighs every position.
  const struct {
    const std::vector<uint8_t>* data;
    double bound;
    bool cutLoses;
  } cases[] = {{&picture, 1.0025, true}, {&lines, 1.001, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t>& data = *c.data;
    const size_t cut = LzEncodeOptimal(data.data(), data.size(), LzWordCost::PerBit).size();
    const size_t full = LzEncodeOptimal(data.data(), data.size(), LzWordCost::PerBit, 282).size();
    if (c.cutLoses) {
      EXPECT_LT(full, cut);
    } else {
      EXPECT_LE(full, cut);
    }
    EXPECT_LE(double(cut), double(full) * c.bound);
    ExpectDecodesTo(LzEncodeOptimal(data.data(), data.size(), LzWordCost::PerBit), data);
  }
}

TEST(LzOptimal, NeverLongerThanTheOtherParses) {
  struct Sample {
    const char* name;
    std::vector<uint8_t> data;
  } samples[] = {
      {"text", TextLikeBytes(200000, 8)},
      {"random", RandomBytes(50000, 9)},
      {"letters", FromAlphabet(100000, 3, 10)},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const size_t optimal = LzEncode(s.data.data(), s.data.size(), LzParse::Optimal).size();
    for (LzParse other : {LzParse::Greedy, LzParse::Lazy}) {
      EXPECT_LE(optimal, LzEncode(s.data.data(), s.data.size(), other).size());
    }
  }
}

}  // namespace
