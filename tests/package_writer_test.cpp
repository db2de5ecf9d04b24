// The stream writer's bytes against hand-made streams, and the package writer's layout
// read back field by field from the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qpk_format/lz_decode.h"
#include "packer/lz/lz_encode.h"
#include "packer/lz/package_writer.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(const std::function<void(LzStreamWriter&)>& write) {
  LzStreamWriter writer;
  write(writer);
  return writer.Finish();
}

TEST(LzStreamWriter, ReproducesTheWorkedStreams) {
  struct Case {
    const char* name;
    std::function<void(LzStreamWriter&)> write;
    Bytes expected;
  } cases[] = {
      {"abcabcabcabc",
       [](LzStreamWriter& w) {
         w.Literal('a');
         w.Literal('b');
         w.Literal('c');
         w.LongMatch(3, 9);
         w.EndMarker();
       },
       {0x00, 0xE0, 0x33, 0xE4, 0x61, 0x62, 0x63, 0x01, 0xFF}},
      // The 33rd bit falls inside the end marker: the second word goes between the plain
      // bytes taken so far and the marker's 0xFF.
      {"ab repeated 28 times",
       [](LzStreamWriter& w) {
         w.Literal('a');
         w.Literal('b');
         w.ShortMatch(2);
         w.LongMatch(4, 26);
         w.LongMatch(4, 26);
         w.EndMarker();
       },
       {0x3E, 0xCC, 0x87, 0xD1, 0x61, 0x62, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xF8, 0xFF}},
      {"end marker only", [](LzStreamWriter& w) { w.EndMarker(); },
       {0x00, 0x00, 0x00, 0x7C, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.write), c.expected);
  }
}

TEST(LzStreamWriter, ReservesAWordOnlyWhenItsFirstBitIsEmitted) {
  LzStreamWriter writer;
  writer.Byte(0x11);  // no bit yet: no word
  EXPECT_EQ(writer.Finish(), (Bytes{0x11}));
  writer.Bits(0x7FFFFFFF, 31);  // a word being filled is stored with its unused bit zero
  EXPECT_EQ(writer.Finish(), (Bytes{0x11, 0xFE, 0xFF, 0xFF, 0xFF}));
  writer.Bits(1, 1);  // the 32nd bit fills the first word exactly
  writer.Byte(0xAB);  // lands behind it; no second word yet
  EXPECT_EQ(writer.Finish(), (Bytes{0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB}));
  writer.Bits(1, 1);  // the 33rd bit opens the second word behind 0xAB
  writer.Byte(0xCD);
  EXPECT_EQ(writer.Finish(), (Bytes{0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0x00, 0x00, 0x00, 0x80, 0xCD}));
  EXPECT_EQ(writer.BitCount(), 33u);
}

// Each token at the edges of its code classes, against the items that the format's
// tables give for it, written raw.
TEST(LzStreamWriter, TokensAtTheClassEdges) {
  struct Case {
    const char* name;
    std::function<void(LzStreamWriter&)> token;
    std::function<void(LzStreamWriter&)> raw;
  } cases[] = {
      {"short d=1", [](auto& w) { w.ShortMatch(1); },
       [](auto& w) { w.Bits(0b010, 3); w.Byte(0x00); }},
      {"short d=256", [](auto& w) { w.ShortMatch(256); },
       [](auto& w) { w.Bits(0b010, 3); w.Byte(0xFF); }},
      {"short d=257", [](auto& w) { w.ShortMatch(257); },
       [](auto& w) { w.Bits(0b011, 3); w.Byte(0x00); w.Bits(0b000, 3); }},
      {"short d=2303", [](auto& w) { w.ShortMatch(2303); },
       [](auto& w) { w.Bits(0b011, 3); w.Byte(0xFF); w.Bits(0b110, 3); }},
      {"long d=1 n=3", [](auto& w) { w.LongMatch(1, 3); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b1, 1); w.Byte(0x00); w.Bits(0, 1); w.Bits(0b1, 1); }},
      {"long d=512 n=4", [](auto& w) { w.LongMatch(512, 4); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b1, 1); w.Byte(0xFF); w.Bits(1, 1); w.Bits(0b01, 2); }},
      {"long d=513 n=5", [](auto& w) { w.LongMatch(513, 5); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b01, 2); w.Byte(0x00); w.Bits(0, 1); w.Bits(0b0010, 4); }},
      {"long d=1024 n=6", [](auto& w) { w.LongMatch(1024, 6); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b01, 2); w.Byte(0xFF); w.Bits(1, 1); w.Bits(0b0011, 4); }},
      {"long d=1025 n=7", [](auto& w) { w.LongMatch(1025, 7); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b001, 3); w.Byte(0x00); w.Bits(0b00, 2); w.Bits(0b000100, 6); }},
      {"long d=2048 n=10", [](auto& w) { w.LongMatch(2048, 10); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b001, 3); w.Byte(0xFF); w.Bits(0b11, 2); w.Bits(0b000111, 6); }},
      {"long d=2049 n=11", [](auto& w) { w.LongMatch(2049, 11); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b0001, 4); w.Byte(0x00); w.Bits(0b000, 3); w.Bits(0b000010000, 9); }},
      {"long d=4096 n=26", [](auto& w) { w.LongMatch(4096, 26); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b0001, 4); w.Byte(0xFF); w.Bits(0b111, 3); w.Bits(0b000011111, 9); }},
      {"long d=4097 n=27", [](auto& w) { w.LongMatch(4097, 27); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b0000, 4); w.Byte(0x00); w.Bits(0b0000, 4); w.Bits(0, 5); w.Byte(0x00); }},
      {"long d=8192 n=282", [](auto& w) { w.LongMatch(8192, 282); },
       [](auto& w) { w.Bits(0b00, 2); w.Bits(0b0000, 4); w.Byte(0xFF); w.Bits(0b1111, 4); w.Bits(0, 5); w.Byte(0xFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.token), Written(c.raw));
  }
}

// The format's items written one bit at a time, as the reading discipline places them:
// a word's four bytes are reserved when its first bit is emitted.
class BitByBitWriter {
 public:
  void Bit(uint32_t bit) {
    if (bits_ % 32 == 0) {
      word_ = out_.size();
      out_.resize(out_.size() + 4);
    }
    const int place = 31 - int(bits_ % 32);
    out_[word_ + place / 8] |= uint8_t((bit & 1) << (place % 8));
    ++bits_;
  }
  void Bits(uint32_t value, int count) {
    for (int k = count - 1; k >= 0; --k) Bit(value >> k);
  }
  void Byte(uint8_t value) { out_.push_back(value); }
  const Bytes& Stream() const { return out_; }

 private:
  Bytes out_;
  size_t word_ = 0;
  size_t bits_ = 0;
};

// Random token sequences (runs of literals too), long enough for many words, through the
// writer and through the format's tables item by item: the same bytes, also when the
// stream is taken midway.
TEST(LzStreamWriter, TokenStreamsMatchTheFormatBitByBit) {
  for (uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    LzStreamWriter writer;
    BitByBitWriter reference;
    size_t bits = 0;
    for (int k = 0; k < 3000; ++k) {
      switch (random() % 6) {
        case 5: {
          // A run of literals in one call, across words.
          Bytes run(random() % 100);
          for (uint8_t& b : run) b = uint8_t(random());
          writer.Literals(run.data(), run.size());
          for (uint8_t b : run) {
            reference.Bits(1, 1);
            reference.Byte(b);
          }
          bits += run.size();
          break;
        }
        case 0: {
          const uint8_t b = uint8_t(random());
          writer.Literal(b);
          reference.Bits(1, 1);
          reference.Byte(b);
          bits += 1;
          break;
        }
        case 1: {
          const uint32_t d = 1 + random() % 2303;
          writer.ShortMatch(d);
          if (d <= 256) {
            reference.Bits(0b010, 3);
            reference.Byte(uint8_t(d - 1));
            bits += 3;
          } else {
            reference.Bits(0b011, 3);
            reference.Byte(uint8_t((d - 257) >> 3));
            reference.Bits((d - 257) & 7, 3);
            bits += 6;
          }
          break;
        }
        case 2:
        case 3: {
          const uint32_t d = 1 + random() % 8192;
          const uint32_t n = random() % 2 ? 3 + random() % 24 : 3 + random() % 280;
          writer.LongMatch(d, n);
          const uint32_t v = d - 1;
          reference.Bits(0, 2);
          // Offset: class bits, byte, extra bits.
          const int cls = v < 512 ? 0 : v < 1024 ? 1 : v < 2048 ? 2 : v < 4096 ? 3 : 4;
          const uint32_t classBase[] = {0, 512, 1024, 2048, 4096};
          const int extra[] = {1, 1, 2, 3, 4};
          const int classBits[] = {1, 2, 3, 4, 4};
          reference.Bits(cls == 4 ? 0 : 1, classBits[cls]);
          reference.Byte(uint8_t((v - classBase[cls]) >> extra[cls]));
          reference.Bits(v, extra[cls]);
          bits += 2 + classBits[cls] + extra[cls];
          // Length: class bits, then the extra bits or the byte.
          const struct { uint32_t first, last; int zeros, extraBits; } lengths[] = {
              {3, 3, 0, 0}, {4, 4, 1, 0}, {5, 6, 2, 1}, {7, 10, 3, 2}, {11, 26, 4, 4}};
          bool coded = false;
          for (const auto& l : lengths) {
            if (n < l.first || n > l.last) continue;
            reference.Bits(1, l.zeros + 1);
            reference.Bits(n - l.first, l.extraBits);
            bits += l.zeros + 1 + l.extraBits;
            coded = true;
          }
          if (!coded) {
            reference.Bits(0, 5);
            reference.Byte(uint8_t(n - 27));
            bits += 5;
          }
          break;
        }
        default: {
          const int count = int(random() % 33);
          const uint32_t value = random();
          writer.Bits(value, count);
          reference.Bits(value, count);
          bits += size_t(count);
          if (random() % 2) {
            writer.Byte(uint8_t(value));
            reference.Byte(uint8_t(value));
          }
          break;
        }
      }
      if (k % 500 == 0) {
        ASSERT_EQ(writer.Finish(), reference.Stream()) << "after token " << k;
      }
    }
    writer.EndMarker();
    reference.Bits(0b011, 3);
    reference.Byte(0xFF);
    reference.Bits(0b111, 3);
    EXPECT_EQ(writer.BitCount(), bits + 6);
    EXPECT_EQ(writer.Finish(), reference.Stream());
    EXPECT_EQ(std::move(writer).Finish(), reference.Stream());
  }
}

// ---------------------------------------------------------------------------------------
// Package layout

uint32_t U32At(const Bytes& image, size_t at) {
  return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
         uint32_t(image[at + 3]) << 24;
}

struct Record {
  std::string nameField;  // all 15 bytes
  uint8_t flags;
  uint64_t time;
  uint32_t size;
  uint32_t storedSize;
};

Record RecordAt(const Bytes& directory, size_t index) {
  const size_t at = index * 32;
  return Record{std::string(directory.begin() + at, directory.begin() + at + 15), directory[at + 15],
                uint64_t(U32At(directory, at + 16)) | uint64_t(U32At(directory, at + 20)) << 32,
                U32At(directory, at + 24), U32At(directory, at + 28)};
}

// The directory's bytes, decoded when the header says it is compressed; the stream must
// run exactly to the end of the image.
Bytes DirectoryOf(const Bytes& image) {
  const uint32_t offset = U32At(image, 8), count = U32At(image, 12);
  if ((U32At(image, 4) & 1) == 0) return Bytes(image.begin() + offset, image.end());
  Bytes directory(count * 32);
  LzDecodeReport report = LzDecodeStream(directory.data(), uint32_t(directory.size()),
                                         image.data() + offset, uint32_t(image.size() - offset));
  EXPECT_EQ(report.status, LzStatus::Ok) << DescribeLzStatus(report.status);
  EXPECT_EQ(report.bytesRead, image.size() - offset);
  return directory;
}

bool WriteFails(const std::vector<PackerEntry>& entries, std::string* error) {
  std::vector<uint8_t> image;
  return !WritePackage(entries, PackOptions{}, &image, error);
}

TEST(PackerLayout, BlocksOnSixteenByteBoundariesWithZeroFiller) {
  // Sizes 0, 1, 16 and 17 take 0, 16, 16 and 32 bytes of blocks.
  std::vector<PackerEntry> entries;
  const size_t sizes[] = {0, 1, 16, 17};
  for (size_t i = 0; i < 4; ++i) {
    PackerEntry e{"F" + std::to_string(i), RandomBytes(sizes[i], uint32_t(10 + i)),
                  0x0123456789ABCDEFull + i, PackerEntry::Storage::Stored};
    entries.push_back(e);
  }
  for (bool compressDirectory : {false, true}) {
    SCOPED_TRACE(compressDirectory ? "compressed directory" : "stored directory");
    const Bytes image = BuildPackage(entries, compressDirectory);
    ASSERT_GE(image.size(), 16u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{'Q', 'P', 'K', 0}));
    EXPECT_EQ(U32At(image, 4), compressDirectory ? 1u : 0u);
    EXPECT_EQ(U32At(image, 12), 4u);
    const size_t starts[] = {16, 16, 32, 48};
    ASSERT_EQ(U32At(image, 8), 80u) << "the directory follows the last padded block";
    if (!compressDirectory) {
      EXPECT_EQ(image.size(), 80u + 4 * 32);
    }

    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_TRUE(std::equal(entries[i].data.begin(), entries[i].data.end(), image.begin() + starts[i]));
    }
    for (size_t at : {17, 31, 65, 79}) {  // filler behind the 1-byte and 17-byte blocks
      EXPECT_EQ(image[at], 0) << "filler at " << at;
    }

    const Bytes directory = DirectoryOf(image);
    ASSERT_EQ(directory.size(), 4u * 32);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      const Record r = RecordAt(directory, i);
      EXPECT_EQ(r.nameField, std::string("F") + char('0' + i) + std::string(13, '\0'));
      EXPECT_EQ(r.flags, 1);
      EXPECT_EQ(r.time, 0x0123456789ABCDEFull + i);
      EXPECT_EQ(r.size, sizes[i]);
      EXPECT_EQ(r.storedSize, sizes[i]);
    }
  }
}

TEST(PackerLayout, StorageFollowsTheEntrysChoice) {
  using Storage = PackerEntry::Storage;
  struct Case {
    const char* name;
    Storage storage;
    Bytes data;
    bool compressed;
  } cases[] = {
      {"auto, text shrinks", Storage::Auto, TextLikeBytes(4000, 1), true},
      {"auto, random data does not shrink", Storage::Auto, RandomBytes(4000, 2), false},
      {"auto, empty", Storage::Auto, {}, false},
      {"stored, text", Storage::Stored, TextLikeBytes(4000, 3), false},
      {"compressed, random data", Storage::Compressed, RandomBytes(300, 4), true},
      {"compressed, empty", Storage::Compressed, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = BuildPackage({PackerEntry{"X", c.data, 1, c.storage}}, false);
    const Record r = RecordAt(DirectoryOf(image), 0);
    EXPECT_EQ(r.flags, c.compressed ? 2 : 1);
    EXPECT_EQ(r.size, c.data.size());
    const Bytes block(image.begin() + 16, image.begin() + 16 + r.storedSize);
    if (!c.compressed) {
      EXPECT_EQ(block, c.data);
      continue;
    }
    if (c.storage == Storage::Auto) {
      EXPECT_LT(r.storedSize, r.size);
    }
    Bytes decoded(c.data.size());
    LzDecodeReport report = LzDecodeStream(decoded.data(), uint32_t(decoded.size()), block.data(),
                                           uint32_t(block.size()));
    EXPECT_EQ(report.status, LzStatus::Ok);
    EXPECT_EQ(report.bytesRead, r.storedSize) << "StoredSize is the stream's length";
    EXPECT_EQ(decoded, c.data);
  }
}

TEST(PackerLayout, AnEncodedEntryGoesInAsItsStreamWithTheSizeItGives) {
  // 100000 zero bytes as a literal and matches of distance 1: never held decoded.
  const Bytes stream = Written([](LzStreamWriter& w) {
    w.Literal(0);
    for (uint32_t left = 99999; left > 0;) {
      const uint32_t length = left > 282 ? 282 : left;
      w.LongMatch(1, length);
      left -= length;
    }
    w.EndMarker();
  });
  PackerEntry entry{"ZEROS", stream, 1, PackerEntry::Storage::Encoded};
  entry.encodedSize = 100000;
  const Bytes image = BuildPackage({PackerEntry{"A", {'a'}, 1, PackerEntry::Storage::Stored}, entry}, false);
  const Record r = RecordAt(DirectoryOf(image), 1);
  EXPECT_EQ(r.flags, 2);
  EXPECT_EQ(r.size, 100000u);
  EXPECT_EQ(r.storedSize, stream.size());
  const Bytes block(image.begin() + 32, image.begin() + 32 + r.storedSize);
  EXPECT_EQ(block, stream);
  Bytes decoded(100000, 0xFF);
  EXPECT_EQ(LzDecodeStream(decoded.data(), uint32_t(decoded.size()), block.data(), uint32_t(block.size())).status,
            LzStatus::Ok);
  EXPECT_EQ(decoded, Bytes(100000, 0));
}

TEST(PackerLayout, TheImageIsTheSameOnAnyNumberOfThreads) {
  // Entries of very different sizes finish out of order; the image must not show it.
  using Storage = PackerEntry::Storage;
  std::vector<PackerEntry> entries = {
      {"BIG.TXT", TextLikeBytes(300000, 31), 5, Storage::Auto},
      {"NOISE.BIN", RandomBytes(20000, 32), 6, Storage::Auto},
      {"SMALL.TXT", TextLikeBytes(100, 33), 7, Storage::Auto},
      {"KEPT.TXT", TextLikeBytes(5000, 34), 8, Storage::Stored},
      {"EMPTY", {}, 9, Storage::Auto},
      {"MID.TXT", TextLikeBytes(60000, 35), 10, Storage::Compressed},
  };
  std::vector<Bytes> images;
  for (unsigned threads : {1u, 2u, 3u, 16u}) {
    PackOptions options;
    options.threads = threads;
    Bytes image;
    std::string error;
    ASSERT_TRUE(WritePackage(entries, options, &image, &error)) << error;
    images.push_back(image);
  }
  for (size_t k = 1; k < images.size(); ++k) EXPECT_EQ(images[k], images[0]) << k;
  // Stored and compressed where the entries say so, each block where its predecessors
  // end; compressed blocks decode to their entries.
  const Bytes& image = images[0];
  const uint32_t directoryOffset = U32At(image, 8);
  Bytes directory(entries.size() * 32);
  ASSERT_EQ(LzDecode(directory.data(), uint32_t(directory.size()), image.data() + directoryOffset,
                     uint32_t(image.size() - directoryOffset)),
            1);
  uint32_t offset = 16;
  const int expectedFlags[] = {2, 1, 2, 1, 1, 2};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    const Record r = RecordAt(directory, i);
    EXPECT_EQ(r.flags, expectedFlags[i]);
    Bytes decoded(r.size);
    if (r.flags == 2) {
      EXPECT_EQ(LzDecode(decoded.data(), r.size, image.data() + offset, r.storedSize), 1);
    } else {
      decoded.assign(image.begin() + offset, image.begin() + offset + r.storedSize);
    }
    EXPECT_EQ(decoded, entries[i].data);
    offset += (r.storedSize + 15) & ~15u;
  }
}

TEST(PackerLayout, NamesFillTheFieldAndKeepTheirOrder) {
  const std::string longest = "ABCDEFGHIJ.BIN";  // 14 bytes: the terminator takes the 15th
  const std::string table = Sjis("表.TXT");        // 0x95 0x5C: a second byte that reads as '\'
  const Bytes image = BuildPackage(
      {PackerEntry{"zz", {1}, 0}, PackerEntry{longest, {2}, 0}, PackerEntry{table, {3}, 0}});
  const Bytes directory = DirectoryOf(image);
  ASSERT_EQ(directory.size(), 3u * 32);
  EXPECT_EQ(RecordAt(directory, 0).nameField, "zz" + std::string(13, '\0'));
  EXPECT_EQ(RecordAt(directory, 1).nameField, longest + '\0');
  EXPECT_EQ(RecordAt(directory, 2).nameField, table + std::string(15 - table.size(), '\0'));
}

TEST(PackerLayout, RefusesNamesThatDoNotFit) {
  struct Case {
    const char* label;
    std::string name;
    const char* problem;
  } cases[] = {
      {"empty", "", "empty"},
      {"15 bytes", "ABCDEFGHIJK.BIN", "15 bytes"},
      {"a zero byte", std::string("AB\0C", 4), "zero byte"},
      // A control byte is named escaped, so the message cannot drive the terminal.
      {"a control byte, 15 bytes", "\x1B" "ABCDEFGHIJKLMN",
       "entry 1 \"\\x1BABCDEFGHIJKLMN\": the name is 15 bytes long"},
      // A code page 932 name is shown as text, as qpk's other messages show entry names.
      {"eight Japanese characters, 16 bytes", Sjis("日本語のなまえ一"),
       "entry 1 \"日本語のなまえ一\": the name is 16 bytes long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    EXPECT_TRUE(WriteFails({PackerEntry{"GOOD", {1}, 0}, PackerEntry{c.name, {2}, 0}}, &error));
    EXPECT_NE(error.find("entry 1"), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
}

TEST(PackerLayout, AnEmptyPackageHasOnlyItsDirectory) {
  const Bytes stored = BuildPackage({}, false);
  EXPECT_EQ(stored.size(), 16u);
  EXPECT_EQ(U32At(stored, 8), 16u);
  EXPECT_EQ(U32At(stored, 12), 0u);
  const Bytes compressed = BuildPackage({}, true);
  EXPECT_EQ(Bytes(compressed.begin() + 16, compressed.end()), (Bytes{0x00, 0x00, 0x00, 0x7C, 0xFF}));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Progress

// The encoder tells how far it has got while it parses, not only at the end, and its
// reports add up to the input exactly; asking for them changes no byte of the stream.
TEST(LzEncodeProgress, ReportsAddUpToTheInputAndComeWhileItParses) {
  const Bytes large = TextLikeBytes(4 << 20, 71);
  const Bytes small = TextLikeBytes(20000, 72);  // the exact optimal parse
  for (LzParse parse : {LzParse::Greedy, LzParse::Lazy, LzParse::Optimal}) {
    for (const Bytes* input : {&large, &small}) {
      SCOPED_TRACE(std::to_string(int(parse)) + " " + std::to_string(input->size()));
      std::vector<size_t> reports;
      const Bytes stream = LzEncode(input->data(), input->size(), parse,
                                    [&](size_t bytes) { reports.push_back(bytes); });
      EXPECT_EQ(stream, LzEncode(input->data(), input->size(), parse));
      size_t sum = 0;
      for (size_t bytes : reports) {
        EXPECT_GT(bytes, 0u);
        sum += bytes;
      }
      EXPECT_EQ(sum, input->size());
      // Every 256 KiB or so: 16 for 4 MiB, at least 10 however the matches fall.
      EXPECT_GE(reports.size(), input == &large ? 10u : 1u);
    }
  }
  size_t calls = 0;
  LzEncode(nullptr, 0, LzParse::Lazy, [&](size_t) { ++calls; });
  EXPECT_EQ(calls, 0u) << "nothing to report for an empty input";
}

// The package writer passes the encoder's reports on, on the calling thread, during a
// single large entry as well as between entries, on one thread and on several: each
// report has more than the last, and the last has every entry's bytes.
TEST(PackerProgress, MovesDuringOneLargeEntryOnAnyNumberOfThreads) {
  using Storage = PackerEntry::Storage;
  const std::vector<PackerEntry> entries = {
      {"BIG.DAT", TextLikeBytes(8 << 20, 81), 5, Storage::Auto},
      {"SMALL.TXT", TextLikeBytes(3000, 82), 6, Storage::Auto},
      {"KEPT.TXT", TextLikeBytes(5000, 83), 7, Storage::Stored},
      {"EMPTY", {}, 8, Storage::Auto},
  };
  uint64_t total = 0;
  for (const PackerEntry& e : entries) total += e.data.size();
  Bytes plain;
  std::string error;
  ASSERT_TRUE(WritePackage(entries, PackOptions{}, &plain, &error)) << error;
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<uint64_t> reports;
    PackOptions options;
    options.threads = threads;
    options.progress = [&](uint64_t done) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      reports.push_back(done);
    };
    Bytes image;
    ASSERT_TRUE(WritePackage(entries, options, &image, &error)) << error;
    EXPECT_EQ(image, plain);
    ASSERT_FALSE(reports.empty());
    for (size_t k = 1; k < reports.size(); ++k) EXPECT_GT(reports[k], reports[k - 1]) << k;
    EXPECT_EQ(reports.back(), total);
    // 32 reports of the encoder inside the large entry; the calling thread may take
    // two at once, hardly two thirds of them.
    const size_t during = size_t(std::count_if(reports.begin(), reports.end(),
                                               [&](uint64_t done) { return done < total; }));
    EXPECT_GE(during, 10u);
  }
}
