// The delta entry's format and the patch applier, over patches written command by
// command (the diff's own round trips are in patch_diff_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "packer/lz/delta_entry.h"
#include "packer/lz/lz_encode.h"
#include "qpk_format/lz_decode.h"
#include "qpk_format/package_patch.h"
#include "tests/test_support.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

uint64_t DigestOf(const std::vector<uint8_t>& bytes) { return DeltaDigest(0, bytes.data(), bytes.size()); }

struct Applied {
  PatchReport report;
  std::vector<uint8_t> result;
  uint64_t lowestRead = ~0ull, highestRead = 0;
};

struct Context {
  const std::vector<uint8_t>* source;
  Applied* applied;
  size_t refuseAfter;
};

int ReadSource(void* context, uint64_t offset, uint8_t* to, uint32_t count) {
  Context& c = *static_cast<Context*>(context);
  EXPECT_LE(offset + count, c.source->size());
  if (offset + count > c.source->size()) return 0;
  c.applied->lowestRead = std::min(c.applied->lowestRead, offset);
  c.applied->highestRead = std::max(c.applied->highestRead, offset + count);
  std::memcpy(to, c.source->data() + offset, count);
  return 1;
}

int TakeResult(void* context, const uint8_t* bytes, uint32_t count) {
  Context& c = *static_cast<Context*>(context);
  if (c.applied->result.size() + count > c.refuseAfter) return 0;
  c.applied->result.insert(c.applied->result.end(), bytes, bytes + count);
  return 1;
}

// The entry for one patch of `commands` from `source`, claiming `result`.
std::vector<uint8_t> EntryFor(const std::vector<uint8_t>& source, const std::vector<uint8_t>& commands,
                              const std::vector<uint8_t>& result) {
  DeltaPatchInput patch;
  patch.sourceSize = source.size();
  patch.sourceDigest = DigestOf(source);
  patch.label = "1.0";
  patch.commands = commands;
  std::vector<uint8_t> entry;
  std::string error;
  EXPECT_TRUE(MakeDeltaEntry("DATA.ARC", result.size(), DigestOf(result), {patch}, LzParse::Optimal, &entry, &error))
      << error;
  return entry;
}

Applied Apply(const std::vector<uint8_t>& entry, const std::vector<uint8_t>& source, size_t refuseAfter = ~size_t(0)) {
  Applied applied;
  DeltaView view;
  EXPECT_EQ(ReadDeltaEntry(entry.data(), uint32_t(entry.size()), &view), DeltaFault::None);
  std::vector<uint8_t> work(PatchMinWork);
  Context context = {&source, &applied, refuseAfter};
  applied.report = ApplyPatch(view, DeltaPatchAt(view, 0), work.data(), uint32_t(work.size()), ReadSource, TakeResult,
                              &context);
  return applied;
}

TEST(DeltaDigest, IsCrc64XzAndContinues) {
  const std::vector<uint8_t> check = Bytes("123456789");
  EXPECT_EQ(DeltaDigest(0, check.data(), check.size()), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(DeltaDigest(0, nullptr, 0), 0u);
  // In pieces of every split, the slicing and the byte loop agree.
  std::vector<uint8_t> long_(1000);
  for (size_t i = 0; i < long_.size(); ++i) long_[i] = uint8_t(i * 7 + (i >> 3));
  const uint64_t whole = DeltaDigest(0, long_.data(), long_.size());
  for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(500), size_t(999)}) {
    EXPECT_EQ(DeltaDigest(DeltaDigest(0, long_.data(), split), long_.data() + split, long_.size() - split), whole);
  }
}

TEST(DeltaEntry, AReaderThatKnowsNoDeltaEntriesRefusesOneAsDamage) {
  const std::vector<uint8_t> source = Bytes("the old file's bytes");
  PatchCommandWriter commands;
  commands.Copy(0, source.size());
  const std::vector<uint8_t> entry = EntryFor(source, commands.Finish(), source);
  std::vector<uint8_t> out(entry.size() * 4);
  // As the entry's LZ stream, whatever size its directory record claims.
  for (uint32_t room : {uint32_t(0), uint32_t(1), uint32_t(entry.size()), uint32_t(out.size())}) {
    const LzDecodeReport report = LzDecodeStream(out.data(), room, entry.data(), uint32_t(entry.size()));
    EXPECT_NE(report.status, LzStatus::Ok) << room;
    EXPECT_EQ(report.bytesWritten, 0u) << room;
  }
  EXPECT_EQ(LzDecodeStream(out.data(), uint32_t(out.size()), entry.data(), uint32_t(entry.size())).status,
            LzStatus::DistanceTooFar);
}

TEST(DeltaEntry, CommandsOfEveryKindMakeTheNewFile) {
  std::vector<uint8_t> source(300000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> steps;  // copy (offset, count), or add (-1, count)
  } cases[] = {
      {"empty result", {}},
      {"one add", {{-1, 5}}},
      {"the whole source", {{0, 300000}}},
      {"copies backwards and forwards, adds between",
       {{200000, 70000}, {-1, 3}, {5, 100}, {-1, 1}, {299000, 1000}, {0, 1}, {-1, 200000}}},
      {"copies larger than the copy buffer, back to back", {{1, 150000}, {0, 150000}, {150000, 150000}}},
  };
  for (const Case& c : cases) {
    PatchCommandWriter commands;
    std::vector<uint8_t> expected;
    for (auto [offset, count] : c.steps) {
      if (offset < 0) {
        std::vector<uint8_t> added(static_cast<size_t>(count));
        for (size_t i = 0; i < added.size(); ++i) added[i] = uint8_t(i * 31 + expected.size());
        commands.Add(added.data(), added.size());
        expected.insert(expected.end(), added.begin(), added.end());
      } else {
        commands.Copy(uint64_t(offset), uint64_t(count));
        expected.insert(expected.end(), source.begin() + offset, source.begin() + offset + count);
      }
    }
    const Applied applied = Apply(EntryFor(source, commands.Finish(), expected), source);
    EXPECT_EQ(applied.report.status, PatchStatus::Ok) << c.name << ": " << DescribePatchStatus(applied.report.status);
    EXPECT_EQ(applied.result, expected) << c.name;
  }
}

// Hand-made command streams that lie: each must fail as it says, never reading outside
// the source nor giving more than the result's size.
TEST(DeltaEntry, APatchThatLiesFailsWithoutReadingOutsideTheSource) {
  const std::vector<uint8_t> source = Bytes("0123456789abcdef");
  const std::vector<uint8_t> result = Bytes("89abcdef01");
  struct Case {
    const char* name;
    std::vector<uint8_t> commands;
    PatchStatus status;
  } cases[] = {
      // Copy 8 from 8 (move 8: zigzag 16), then 2 from 0 (move -16: zigzag 31).
      {"sound", {0, 8, 16, 0, 2, 31}, PatchStatus::Ok},
      {"a copy past the source's end", {0, 9, 16}, PatchStatus::CommandDamaged},
      {"a move before the source's start", {0, 1, 1}, PatchStatus::CommandDamaged},
      {"a count of eleven bytes", {0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0}, PatchStatus::CommandDamaged},
      {"a count of 2^64 and more", {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, PatchStatus::CommandDamaged},
      {"ends inside a number", {0, 8, 16, 0, 2, 0x80}, PatchStatus::CommandDamaged},
      {"ends inside an add", {8, '8', '9'}, PatchStatus::CommandDamaged},
      {"more than the result", {0, 16, 0}, PatchStatus::ResultTooLong},
      {"an add beyond the result", {24, '8', '9', 'a', 'b', 'c', 'd', 'e', 'f', '0', '1', '2', '3', 0}, PatchStatus::ResultTooLong},
      {"fewer than the result", {0, 8, 16}, PatchStatus::ResultShort},
      {"the right size, other bytes", {0, 8, 16, 0, 2, 29}, PatchStatus::DigestMismatch},  // "12" for "01"
  };
  for (const Case& c : cases) {
    const Applied applied = Apply(EntryFor(source, c.commands, result), source);
    EXPECT_EQ(applied.report.status, c.status) << c.name << ": " << DescribePatchStatus(applied.report.status);
    EXPECT_LE(applied.result.size(), result.size()) << c.name;
    EXPECT_LE(applied.highestRead, source.size()) << c.name;
  }
}

TEST(DeltaEntry, ASinkThatRefusesStopsThePatch) {
  std::vector<uint8_t> source(200000, 7);
  PatchCommandWriter commands;
  commands.Copy(0, source.size());
  const Applied applied = Apply(EntryFor(source, commands.Finish(), source), source, 100000);
  EXPECT_EQ(applied.report.status, PatchStatus::SinkRefused);
  EXPECT_LE(applied.result.size(), 100000u);
}

TEST(DeltaEntry, TheReaderChecksEveryFieldAgainstTheData) {
  const std::vector<uint8_t> source = Bytes("old");
  PatchCommandWriter commands;
  commands.Copy(0, 3);
  const std::vector<uint8_t> sound = EntryFor(source, commands.Finish(), source);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    size_t cut;
    DeltaFault fault;
  } cases[] = {
      {"sound", 0, 'Q', 0, DeltaFault::None},
      {"cut inside the header", 0, 'Q', sound.size() - 40, DeltaFault::TooShort},
      {"cut inside the patch record", 0, 'Q', sound.size() - DeltaHeaderBytes - 10, DeltaFault::TooShort},
      {"another magic", 3, 'A', 0, DeltaFault::BadMagic},
      {"version 0", 4, 0, 0, DeltaFault::BadVersion},
      {"a header shorter than version 1's", 6, 40, 0, DeltaFault::BadVersion},
      {"a target name without its zero", 12 + 8, 'X', 0, DeltaFault::NameUnterminated},
      {"a patch count beyond the data", 31, 1, 0, DeltaFault::TooShort},
      {"a stream beyond the data", DeltaHeaderBytes + 21, 1, 0, DeltaFault::StreamOutside},
      {"a stream decoding to more than it can", DeltaHeaderBytes + 27, 1, 0, DeltaFault::StreamTooDense},
      {"a label without its zero", DeltaHeaderBytes + 47, 'L', 0, DeltaFault::NameUnterminated},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> entry = sound;
    entry[c.at] = c.value;
    if (c.name == std::string("a target name without its zero")) std::memset(&entry[12], 'X', 15);
    if (c.name == std::string("a label without its zero")) std::memset(&entry[DeltaHeaderBytes + 32], 'L', 16);
    entry.resize(entry.size() - c.cut);
    DeltaView view;
    EXPECT_EQ(ReadDeltaEntry(entry.data(), uint32_t(entry.size()), &view), c.fault) << c.name;
  }
}

}  // namespace

namespace {

// Bytes the LZ stream cannot shrink (random ones) are stored beside it, taken in order.
TEST(DeltaEntry, AddsTheStreamCannotShrinkAreStoredAndTakenInOrder) {
  const std::vector<uint8_t> source = RandomBytes(5000, 1);
  const std::vector<uint8_t> noise = RandomBytes(3000, 2);
  const std::vector<uint8_t> text = Bytes(std::string(400, 'a') + "some text that repeats, some text that repeats");
  PatchCommandWriter commands;
  std::vector<uint8_t> expected;
  commands.Add(noise.data(), 1000);
  commands.Copy(100, 2000);
  commands.Add(text.data(), text.size());
  commands.Add(noise.data() + 1000, 10);
  commands.Copy(0, 5);
  commands.Add(noise.data() + 1010, 1990);
  expected.insert(expected.end(), noise.begin(), noise.begin() + 1000);
  expected.insert(expected.end(), source.begin() + 100, source.begin() + 2100);
  expected.insert(expected.end(), text.begin(), text.end());
  expected.insert(expected.end(), noise.begin() + 1000, noise.begin() + 1010);
  expected.insert(expected.end(), source.begin(), source.begin() + 5);
  expected.insert(expected.end(), noise.begin() + 1010, noise.end());
  const std::vector<uint8_t> entry = EntryFor(source, commands.Finish(), expected);
  DeltaView view;
  ASSERT_EQ(ReadDeltaEntry(entry.data(), uint32_t(entry.size()), &view), DeltaFault::None);
  const DeltaPatchView patch = DeltaPatchAt(view, 0);
  EXPECT_EQ(patch.StoredLength, 1000u + 1990u) << "the two long random adds; not the text, not the short one";
  const Applied applied = Apply(entry, source);
  EXPECT_EQ(applied.report.status, PatchStatus::Ok) << DescribePatchStatus(applied.report.status);
  EXPECT_EQ(applied.result, expected);
}

TEST(DeltaEntry, StoredBytesMustBeTakenExactly) {
  const std::vector<uint8_t> source = Bytes("0123456789");
  const std::vector<uint8_t> result = Bytes("0123");
  struct Case {
    const char* name;
    std::vector<uint8_t> commands;
    size_t storedKept;  // of the 4 stored bytes "0123"
    PatchStatus status;
  } cases[] = {
      {"all four taken", {9, 0}, 4, PatchStatus::Ok},
      {"more than there are", {11, 0}, 4, PatchStatus::CommandDamaged},
      {"one left over", {7, 0, 2, '3', 0}, 4, PatchStatus::CommandDamaged},
  };
  for (const Case& c : cases) {
    // Made by hand: the stored bytes after the stream, the record saying how many.
    std::vector<uint8_t> entry = EntryFor(source, c.commands, result);
    const uint8_t stored[] = {'0', '1', '2', '3'};
    entry.insert(entry.end(), stored, stored + c.storedKept);
    entry[DeltaHeaderBytes + 28] = uint8_t(c.storedKept);
    const Applied applied = Apply(entry, source);
    EXPECT_EQ(applied.report.status, c.status) << c.name << ": " << DescribePatchStatus(applied.report.status);
  }
}

}  // namespace
