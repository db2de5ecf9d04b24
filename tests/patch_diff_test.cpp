// The diff's round trips: the commands it finds for pairs of old and new files, encoded
// as a delta entry and applied to the old file, make exactly the new one; and what moved
// or stayed is found as copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "packer/lz/delta_entry.h"
#include "packer/lz/patch_diff.h"
#include "packer/system/mapped_file.h"
#include "qpk_format/package_patch.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Source {
  const uint8_t* data;
  uint64_t size;
};

struct Applying {
  Source source;
  const uint8_t* expected;  // the new file, which the result must match as it comes
  uint64_t resultSize;
  uint64_t got = 0;
  bool differs = false;
  bool readOutside = false;
};

int ReadSource(void* context, uint64_t offset, uint8_t* to, uint32_t count) {
  Applying& a = *static_cast<Applying*>(context);
  if (offset > a.source.size || count > a.source.size - offset) {
    a.readOutside = true;
    return 0;
  }
  std::memcpy(to, a.source.data + offset, count);
  return 1;
}

int CheckResult(void* context, const uint8_t* bytes, uint32_t count) {
  Applying& a = *static_cast<Applying*>(context);
  if (count > a.resultSize - a.got || std::memcmp(bytes, a.expected + a.got, count) != 0) a.differs = true;
  a.got += count;
  return a.differs ? 0 : 1;
}

// Diffs the pair, writes the delta entry and applies its patch to the old file: the
// result must be the new file, byte for byte. Returns the diff (its commands moved into
// the entry) for the caller's checks on what was copied.
PatchDiff RoundTrip(Source source, Source target, unsigned threads = 0) {
  PatchDiff diff;
  std::string error;
  EXPECT_TRUE(DiffFiles(source.data, source.size, target.data, target.size, &diff, &error, {}, threads)) << error;
  EXPECT_EQ(diff.copiedBytes + diff.addedBytes, target.size);
  DeltaPatchInput patch;
  patch.sourceSize = source.size;
  patch.sourceDigest = DeltaDigest(0, source.data, size_t(source.size));
  patch.label = "old";
  patch.commands = diff.commands;
  Bytes entry;
  EXPECT_TRUE(MakeDeltaEntry("DATA.ARC", target.size, DeltaDigest(0, target.data, size_t(target.size)), {patch},
                             LzParse::Optimal, &entry, &error))
      << error;
  DeltaView view;
  EXPECT_EQ(ReadDeltaEntry(entry.data(), uint32_t(entry.size()), &view), DeltaFault::None);
  Bytes work(PatchMinWork);
  Applying applying{source, target.data, target.size};
  const PatchReport report =
      ApplyPatch(view, DeltaPatchAt(view, 0), work.data(), uint32_t(work.size()), ReadSource, CheckResult, &applying);
  EXPECT_EQ(report.status, PatchStatus::Ok) << DescribePatchStatus(report.status);
  EXPECT_FALSE(applying.differs);
  EXPECT_FALSE(applying.readOutside);
  EXPECT_EQ(applying.got, target.size);
  return diff;
}

PatchDiff RoundTrip(const Bytes& source, const Bytes& target, unsigned threads = 0) {
  return RoundTrip(Source{source.data(), source.size()}, Source{target.data(), target.size()}, threads);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// A game's archive: an index of (name, offset, size) records, then the members back to
// back, so that a member inserted or dropped moves every later offset.
Bytes Archive(const std::vector<Bytes>& members) {
  Bytes out(8 + 24 * members.size(), 0);
  std::memcpy(out.data(), "ARC1", 4);
  uint32_t offset = uint32_t(out.size());
  for (size_t i = 0; i < members.size(); ++i) {
    uint8_t* record = &out[8 + 24 * i];
    const std::string name = "member" + std::to_string(i * 7919 % 1000);
    std::memcpy(record, name.data(), name.size());
    const uint32_t size = uint32_t(members[i].size());
    std::memcpy(record + 16, &offset, 4);
    std::memcpy(record + 20, &size, 4);
    offset += size;
  }
  for (const Bytes& member : members) out.insert(out.end(), member.begin(), member.end());
  return out;
}

TEST(PatchDiff, EditsInsertsDeletionsAndMovesAreFoundAsCopies) {
  const Bytes old = Cat({RandomBytes(150000, 1), TextLikeBytes(150000, 2)});
  Bytes edited = old;
  for (size_t at : {size_t(1000), size_t(50001), size_t(149990), size_t(200000), size_t(299000)}) {
    for (size_t i = 0; i < 40; ++i) edited[at + i] ^= 0x5A;
  }
  struct Case {
    const char* name;
    Bytes target;
    uint64_t leastCopied;
  } cases[] = {
      {"identical", old, old.size()},
      {"bytes changed in place at five places", edited, old.size() - 5 * 40},
      {"an insert in the middle and one at each end",
       Cat({RandomBytes(100, 3), Slice(old, 0, 100000), RandomBytes(5000, 4), Slice(old, 100000, 200000),
            RandomBytes(3000, 5)}),
       old.size()},
      {"deletions",
       Cat({Slice(old, 10, 60000), Slice(old, 60500, 100000), Slice(old, 170000, 130000 - 7)}),
       60000 + 100000 + 130000 - 7},
      {"blocks moved and one copied twice",
       Cat({Slice(old, 200000, 100000), Slice(old, 0, 100000), Slice(old, 100000, 100000), Slice(old, 0, 100000)}),
       400000},
      {"the halves swapped, a text block in front", Cat({Slice(old, 150000, 150000), Slice(old, 0, 150000)}),
       old.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchDiff diff = RoundTrip(old, c.target);
    EXPECT_GE(diff.copiedBytes, c.leastCopied);
    // A few commands: every change costs a copy or two, not one every few bytes.
    EXPECT_LE(diff.copies, 12u);
  }
}

TEST(PatchDiff, AnArchiveWhoseMembersShiftIsCopiedButForItsChanges) {
  std::vector<Bytes> members;
  for (uint32_t i = 0; i < 60; ++i) {
    const size_t size = 2000 + (i * 7333) % 30000;
    members.push_back(i % 3 == 0 ? TextLikeBytes(size, 100 + i) : RandomBytes(size, 100 + i));
  }
  std::vector<Bytes> next = members;
  next.erase(next.begin() + 5);                          // dropped
  next.insert(next.begin() + 20, RandomBytes(7000, 7));  // inserted
  for (size_t i : {size_t(30), size_t(41)}) {            // edited in place
    for (size_t k = 100; k < 160; ++k) next[i][k] = uint8_t(next[i][k] + 1);
  }
  next[50].insert(next[50].begin() + 900, 300, 'x');  // grown
  const Bytes old = Archive(members), now = Archive(next);
  const PatchDiff diff = RoundTrip(old, now);
  // Only the index's offsets, the inserted member and the edits are new.
  EXPECT_GE(diff.copiedBytes, now.size() - 7000 - 2 * 60 - 300 - 8 * 61);
}

// Bytes that the old file holds in many places, where the first places found lead
// nowhere: the copy found after them, which also covers them, takes their place.
TEST(PatchDiff, ACopyFoundFirstInTheWrongPlaceGivesWayToTheWholeMatch) {
  const Bytes common = RandomBytes(64, 61), rest = RandomBytes(5000, 62);
  Bytes old;
  for (uint32_t decoy = 0; decoy < 12; ++decoy) old = Cat({old, common, RandomBytes(500, 63 + decoy)});
  old = Cat({old, common, rest});
  const PatchDiff diff = RoundTrip(old, Cat({common, rest}));
  EXPECT_EQ(diff.copies, 1u);
  EXPECT_EQ(diff.addedBytes, 0u);
}

TEST(PatchDiff, EmptyAndTinyFiles) {
  const Bytes some = TextLikeBytes(5000, 9);
  struct Case {
    const char* name;
    Bytes source, target;
  } cases[] = {
      {"both empty", {}, {}},
      {"an empty old file", {}, some},
      {"an empty new file", some, {}},
      {"an old file shorter than a block", Slice(some, 0, 10), some},
      {"a new file shorter than a block", some, Slice(some, 100, 10)},
      {"one byte each", Bytes{7}, Bytes{7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchDiff diff = RoundTrip(c.source, c.target);
    if (c.target.empty()) {
      EXPECT_TRUE(diff.commands.empty());
    }
    if (c.source.empty()) {
      EXPECT_EQ(diff.copies, 0u);
    }
  }
}

TEST(PatchDiff, UnrelatedFilesAreAddedWhole) {
  const Bytes old = RandomBytes(200000, 11), now = RandomBytes(180000, 12);
  const PatchDiff diff = RoundTrip(old, now);
  EXPECT_EQ(diff.copies, 0u);
  EXPECT_EQ(diff.addedBytes, now.size());
  // Text against other text: whatever short copies it takes, the result is exact.
  RoundTrip(TextLikeBytes(100000, 13), TextLikeBytes(100000, 14));
}

// The new file is diffed in segments on several threads: a copy across their boundaries
// stays one copy, and the commands are the same whatever the number of threads.
TEST(PatchDiff, SegmentsAndThreadsChangeNothing) {
  const Bytes old = Cat({RandomBytes(3 << 20, 21), TextLikeBytes(1 << 20, 22)});
  const PatchDiff same = RoundTrip(old, old, 3);
  EXPECT_EQ(same.copies, 1u);
  EXPECT_EQ(same.copiedBytes, old.size());
  Bytes now = Cat({RandomBytes(1000, 23), Slice(old, (1 << 20) - 333, 2 << 20), TextLikeBytes(5000, 24),
                   Slice(old, 0, 1 << 20), Slice(old, 3 << 20, 1 << 20)});
  for (size_t at = 4096; at < now.size(); at += 100003) now[at] ^= 1;
  const PatchDiff one = RoundTrip(old, now, 1);
  for (unsigned threads : {2u, 5u, 16u}) {
    const PatchDiff many = RoundTrip(old, now, threads);
    EXPECT_EQ(many.commands, one.commands) << threads << " threads";
  }
  EXPECT_GE(one.copiedBytes, now.size() - 6000 - 50 * 8);
  // A match that ends a few bytes past a boundary, too few to be found on their own, is
  // still copied to its end.
  const Bytes edited = Cat({Slice(old, 0, (1 << 20) + 10), RandomBytes(100, 25), Slice(old, (1 << 20) + 110, 1 << 20)});
  EXPECT_EQ(RoundTrip(old, edited).addedBytes, 100u);
}

TEST(PatchDiff, ProgressAddsUpToTheNewFile) {
  const Bytes old = RandomBytes(3 << 20, 31);
  const Bytes now = Cat({Slice(old, 1 << 20, 2 << 20), RandomBytes(100000, 32)});
  uint64_t done = 0;
  PatchDiff diff;
  std::string error;
  ASSERT_TRUE(DiffFiles(old.data(), old.size(), now.data(), now.size(), &diff, &error,
                        [&](uint64_t bytes) { done += bytes; }));
  EXPECT_EQ(done, now.size());
  EXPECT_GT(PatchDiffMemory(old.size()), 0u);
  // The index of a large old file stays within its bound: sampled, not per byte.
  EXPECT_LT(PatchDiffMemory(uint64_t(64) << 30), uint64_t(1) << 30);
}

// An old file beyond 4 GiB (sparse, so that it takes no room): data that lies past 4 GiB
// is found there, and copies reach it at their 64-bit offsets.
TEST(PatchDiff, CopiesFromBeyondFourGiBOfASparseFile) {
  TemporaryFolder folder("patch-diff-sparse");
  const std::string path = folder.path() + "/old.bin";
  const uint64_t far = (uint64_t(4) << 30) + 12345, size = far + (1 << 20);
  const Bytes block = Cat({RandomBytes(300000, 51), TextLikeBytes(200000, 52)});
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool written = ::ftruncate(fd, off_t(size)) == 0 &&
                         ::pwrite(fd, block.data(), block.size(), off_t(far)) == ssize_t(block.size()) &&
                         ::pwrite(fd, block.data(), 1000, 0) == 1000;
    ::close(fd);
    if (!written) GTEST_SKIP() << "the file system takes no sparse file of " << size << " bytes here";
  }
  tool::MappedFile old;
  std::string problem;
  ASSERT_TRUE(old.Open(path, &problem)) << problem;
  ASSERT_EQ(old.size(), size);
  const Bytes now = Cat({Slice(block, 250000, 200000), RandomBytes(3000, 53), Slice(block, 0, 250000),
                         Bytes(5000, 0), Slice(block, 0, 1000)});
  const PatchDiff diff = RoundTrip(Source{old.data(), old.size()}, Source{now.data(), now.size()});
  EXPECT_GE(diff.copiedBytes, now.size() - 3000);
}

}  // namespace
