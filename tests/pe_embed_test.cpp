// Embedding a package into a PE image: into the real updater (read back, embedded again,
// every other byte of the program kept), into small images of both kinds built here, and
// refusals of what cannot be handled safely, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qpk_format/package_digest.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_headers.h"
#include "packer/pe/pe_resources.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

const PeResourceKey kUpdate = PeResourceKey::Name(u"UPDATE");
const PeResourceKey kId102 = PeResourceKey::Id(102);
constexpr uint16_t kJapanese = 1041;

// Empty when the test has been skipped or failed (ReadWindowsTreeFile).
Bytes ReadStub() { return ReadWindowsTreeFile("updater.exe"); }

uint32_t U32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Offsets of the fields a test reads or damages.
struct Fields {
  const Bytes& b;
  size_t pe, optional, sectionTable, sections;
  explicit Fields(const Bytes& image)
      : b(image), pe(U32(image, 0x3C)), optional(pe + 24), sectionTable(optional + U16(image, pe + 20)),
        sections(U16(image, pe + 6)) {}
  size_t Directory(int index) const { return optional + (U16(b, optional) == 0x20B ? 112 : 96) + 8 * size_t(index); }
  size_t SectionEnd() const { return sectionTable + 40 * sections; }
};

const PeResource* Package(const std::vector<PeResource>& resources) {
  return FindPeResource(resources, kUpdate, kId102, kJapanese);
}

std::vector<PeResource> ResourcesOf(const Bytes& image) {
  std::vector<PeResource> resources;
  std::string error;
  EXPECT_TRUE(ReadPeResources(image, &resources, &error)) << error;
  return resources;
}

TEST(PeEmbed, TheChecksumIsTheLinkersOwn) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  uint64_t field = 0;
  ASSERT_TRUE(PeChecksumOffset(stub, &field));
  ASSERT_NE(U32(stub, field), 0u) << "the linker wrote a checksum to compare with";
  EXPECT_EQ(PeChecksum(stub, field), U32(stub, field));
}

TEST(PeEmbed, IntoTheRealUpdaterAndBackOut) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Bytes package = BuildPackage({PackerEntry{"UPDATE.INI", BytesOf("[SETUP]\r\n"), 0},
                                      PackerEntry{"DATA.BIN", RandomBytes(50000, 5), 0}});
  Bytes program;
  std::string error;
  PeResourcePlacement placement;
  ASSERT_TRUE(SetPeResource(stub, kUpdate, kId102, kJapanese, package, &program, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Appended) << "the stub's .rsrc is not its last section";

  // The package comes back; every other resource is as it was, in the same order.
  const std::vector<PeResource> before = ResourcesOf(stub), after = ResourcesOf(program);
  ASSERT_NE(Package(after), nullptr);
  EXPECT_EQ(Package(after)->data, package);
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].type, before[i].type);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].language, before[i].language);
    EXPECT_EQ(after[i].codePage, before[i].codePage);
    if (Package(before) != &before[i]) {
      EXPECT_EQ(after[i].data, before[i].data);
    }
  }

  // The program is unchanged but for the fields that describe the new section.
  const Fields s(stub), p(program);
  EXPECT_EQ(U16(program, p.pe + 6), U16(stub, s.pe + 6) + 1) << "one section more";
  std::vector<std::pair<size_t, size_t>> changed = {
      {s.pe + 6, 2},                       // NumberOfSections
      {s.optional + 8, 4},                 // SizeOfInitializedData
      {s.optional + 56, 4},                // SizeOfImage
      {s.optional + 64, 4},                // CheckSum
      {s.Directory(2), 8},                 // the resource directory
      {s.SectionEnd(), 40},                // the new section's header
  };
  // The old resource section is renamed, so that tools that look for .rsrc by name find
  // the new one.
  size_t oldSection = 0;
  for (size_t k = 0; k < s.sections; ++k) {
    const size_t at = s.sectionTable + 40 * k;
    if (U32(stub, s.Directory(2)) == U32(stub, at + 12)) oldSection = at;
  }
  ASSERT_NE(oldSection, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&program[oldSection]), 8), ".oldrsrc");
  changed.push_back({oldSection, 8});
  ASSERT_GE(program.size(), stub.size());
  for (size_t i = 0; i < stub.size(); ++i) {
    bool expected = false;
    for (auto [at, length] : changed) expected |= i >= at && i < at + length;
    if (!expected && program[i] != stub[i]) {
      ADD_FAILURE() << "byte " << i << " changed";
      break;
    }
  }
  const size_t header = s.SectionEnd();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&program[header]), 5), ".rsrc");
  const uint32_t virtualSize = U32(program, header + 8), rva = U32(program, header + 12);
  const uint32_t rawSize = U32(program, header + 16), rawOffset = U32(program, header + 20);
  EXPECT_EQ(U32(program, p.Directory(2)), rva);
  EXPECT_EQ(U32(program, p.Directory(2) + 4), virtualSize);
  EXPECT_EQ(rva % 0x1000, 0u);
  EXPECT_EQ(rawOffset % 0x200, 0u);
  EXPECT_GE(rawOffset, stub.size()) << "behind everything the stub's file holds";
  EXPECT_EQ(uint64_t(rawOffset) + rawSize, program.size());
  EXPECT_EQ(U32(program, p.optional + 56), (uint64_t(rva) + virtualSize + 0xFFF) / 0x1000 * 0x1000)
      << "SizeOfImage ends with the new section";
  EXPECT_EQ(U32(program, p.optional + 8), U32(stub, s.optional + 8) + rawSize);
  EXPECT_EQ(PeChecksum(program, p.optional + 64), U32(program, p.optional + 64));
}

// The resource section starts on a page boundary of the file, as in memory, whether it is
// added behind the stub's sections or rewritten in place: a loader can then map the
// package from the file rather than read it into the process's own memory (Wine does so
// only for such a section).
TEST(PeEmbed, TheResourceSectionStartsOnAPageOfTheFile) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Bytes small = BuildPackage({PackerEntry{"A.TXT", BytesOf("small"), 0}});
  const Bytes large = BuildPackage({PackerEntry{"B.BIN", RandomBytes(300001, 9), 0}});
  Bytes once, twice;
  std::string error;
  PeResourcePlacement first, second;
  ASSERT_TRUE(SetPeResource(stub, kUpdate, kId102, kJapanese, small, &once, &error, &first)) << error;
  ASSERT_TRUE(SetPeResource(once, kUpdate, kId102, kJapanese, large, &twice, &error, &second)) << error;
  EXPECT_EQ(first, PeResourcePlacement::Appended);
  EXPECT_EQ(second, PeResourcePlacement::Replaced);
  for (const Bytes* program : {&once, &twice}) {
    SCOPED_TRACE(program == &once ? "added" : "rewritten in place");
    const PeHeaders headers = ReadPeHeaders(*program);
    const uint32_t resourceRva = U32(*program, headers.Directory(2));
    bool found = false;
    for (const PeSection& section : PeSections(*program, headers)) {
      if (resourceRva < section.virtualAddress || resourceRva >= section.MemoryEnd()) continue;
      found = true;
      EXPECT_EQ(section.rawOffset % 4096, 0u) << "at byte " << section.rawOffset;
      EXPECT_EQ(section.virtualAddress % 4096, 0u);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Package(ResourcesOf(*program))->data, program == &once ? small : large);
  }
}

TEST(PeEmbed, EmbeddingAgainReplacesThePackageInPlace) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Bytes small = BuildPackage({PackerEntry{"A.TXT", BytesOf("small"), 0}});
  const Bytes large = BuildPackage({PackerEntry{"B.BIN", RandomBytes(300000, 9), 0}});
  Bytes once, twice, back;
  std::string error;
  PeResourcePlacement placement;
  ASSERT_TRUE(SetPeResource(stub, kUpdate, kId102, kJapanese, small, &once, &error)) << error;
  ASSERT_TRUE(SetPeResource(once, kUpdate, kId102, kJapanese, large, &twice, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Replaced);
  EXPECT_EQ(U16(twice, Fields(twice).pe + 6), U16(once, Fields(once).pe + 6)) << "no section added";

  const std::vector<PeResource> resources = ResourcesOf(twice);
  int packages = 0;
  for (const PeResource& r : resources) packages += r.type == kUpdate;
  EXPECT_EQ(packages, 1) << "the package is replaced, not added";
  ASSERT_NE(Package(resources), nullptr);
  EXPECT_EQ(Package(resources)->data, large);
  EXPECT_EQ(ResourcesOf(twice).size(), ResourcesOf(stub).size());

  // Back to the small package: exactly the program of the first embedding.
  ASSERT_TRUE(SetPeResource(twice, kUpdate, kId102, kJapanese, small, &back, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Replaced);
  EXPECT_TRUE(back == once) << "embedding depends only on the stub and the package";
}

// qpk's embedding: the package and its digest, in one new section, every other resource
// kept; embedding another package replaces both in place.
TEST(PeEmbed, ThePackageGoesInWithItsDigest) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Bytes first = BuildPackage({PackerEntry{"UPDATE.INI", BytesOf("[SETUP]\r\n"), 0},
                                    PackerEntry{"DATA.BIN", RandomBytes(5000, 5), 0}});
  const Bytes second = BuildPackage({PackerEntry{"B.BIN", TextLikeBytes(20000, 6), 0}});
  const PeResourceKey kId103 = PeResourceKey::Id(103);
  Bytes once, twice;
  std::string error;
  PeResourcePlacement placement;
  ASSERT_TRUE(EmbedPackageWithDigest(stub, first, &once, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Appended);
  EXPECT_EQ(U16(once, Fields(once).pe + 6), U16(stub, Fields(stub).pe + 6) + 1) << "one section for both";
  ASSERT_TRUE(EmbedPackageWithDigest(once, second, &twice, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Replaced);

  for (const auto& [program, package] : {std::pair{&once, &first}, std::pair{&twice, &second}}) {
    const std::vector<PeResource> resources = ResourcesOf(*program);
    EXPECT_EQ(resources.size(), ResourcesOf(stub).size() + 1) << "the digest is the one resource added";
    ASSERT_NE(Package(resources), nullptr);
    EXPECT_EQ(Package(resources)->data, *package);
    const PeResource* digest = FindPeResource(resources, kUpdate, kId103, kJapanese);
    ASSERT_NE(digest, nullptr);
    Bytes expected;
    ASSERT_TRUE(MakePackageDigestResource(*package, &expected, &error)) << error;
    EXPECT_EQ(digest->data, expected);
    EXPECT_EQ(CheckPackageDigest(package->data(), uint32_t(package->size()), digest->data.data(),
                                 uint32_t(digest->data.size())),
              DigestFault::None);
    uint64_t field = 0;
    ASSERT_TRUE(PeChecksumOffset(*program, &field));
    EXPECT_EQ(PeChecksum(*program, field), U32(*program, field));
  }

  // What is no package gets no digest and no embedding.
  for (const Bytes& notPackage : {BytesOf("QPK"), BytesOf("not a package at all"), Bytes{}}) {
    Bytes digest, out;
    EXPECT_FALSE(MakePackageDigestResource(notPackage, &digest, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(EmbedPackageWithDigest(stub, notPackage, &out, &error));
  }
}

// The checksum over pieces of any size is the checksum of the whole, for files of odd and
// even length and a field anywhere (PeChecksum skips the words that begin in it).
TEST(PeEmbed, TheChecksumOfPiecesIsTheChecksumOfTheWhole) {
  for (size_t length : {size_t(1), size_t(2), size_t(1001), size_t(70002)}) {
    const Bytes file = RandomBytes(length, uint32_t(length));
    for (uint64_t field : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(88), uint64_t(length - 1)}) {
      for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(4095), length}) {
        SCOPED_TRACE(std::to_string(length) + " bytes, field at " + std::to_string(field) + ", pieces of " +
                     std::to_string(piece));
        PeChecksumStream stream(field);
        for (size_t at = 0; at < length; at += piece) stream.Add(file.data() + at, std::min(piece, length - at));
        EXPECT_EQ(stream.Finish(), PeChecksum(file, field));
      }
    }
  }
}

// The program laid out around its package, filled in as qpk writes it (the package at
// its place, the digest at its own, the checksum last), is byte for byte the program
// EmbedPackageWithDigest makes: into the bare updater (a section added) and into an
// updater that already carries a package (its section rewritten in place), with and
// without other resources, one of a named type that sorts before UPDATE among them.
TEST(PeEmbed, AProgramLaidOutAroundItsPackageIsTheOneMadeWhole) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  Bytes built;
  std::string error;
  ASSERT_TRUE(EmbedPackageWithDigest(stub, BuildPackage({PackerEntry{"OLD.BIN", RandomBytes(9000, 4), 0}}), &built,
                                     &error)) << error;
  PeResource version;
  version.type = PeResourceKey::Id(16);
  version.name = PeResourceKey::Id(1);
  version.language = kJapanese;
  version.data = BytesOf("version information's bytes");
  PeResource early;
  early.type = PeResourceKey::Name(u"AAA");
  early.name = PeResourceKey::Id(7);
  early.data = RandomBytes(333, 8);
  const std::vector<Bytes> packages = {
      BuildPackage({PackerEntry{"A.TXT", BytesOf("small"), 0}}),
      BuildPackage({PackerEntry{"UPDATE.INI", BytesOf("[SETUP]\r\n"), 0}, PackerEntry{"B.BIN", RandomBytes(200001, 9), 0},
                    PackerEntry{"C.TXT", TextLikeBytes(50000, 10), 0}}),
  };
  const Bytes* images[] = {&stub, &built};
  for (const Bytes* image : images) {
    for (const std::vector<PeResource>& looks : {std::vector<PeResource>{}, std::vector<PeResource>{version, early}}) {
      for (const Bytes& package : packages) {
        SCOPED_TRACE(std::string(image == &stub ? "the bare updater" : "a built updater") + ", " +
                     std::to_string(looks.size()) + " other resources, a package of " +
                     std::to_string(package.size()) + " bytes");
        Bytes whole;
        PeResourcePlacement wholePlacement, plannedPlacement;
        ASSERT_TRUE(EmbedPackageWithDigest(*image, package, looks, &whole, &error, &wholePlacement)) << error;
        Bytes digest;
        ASSERT_TRUE(MakePackageDigestResource(package, &digest, &error)) << error;
        PeProgramPlan plan;
        ASSERT_TRUE(PlanPackageEmbedding(*image, package.size(), uint32_t(digest.size()), looks, &plan, &error,
                                         &plannedPlacement)) << error;
        EXPECT_EQ(plannedPlacement, wholePlacement);
        ASSERT_EQ(plan.bytes.size() + package.size(), whole.size());
        ASSERT_GE(plan.digestAt, plan.packageAt + package.size());
        Bytes program(plan.bytes.begin(), plan.bytes.begin() + std::ptrdiff_t(plan.packageAt));
        program.insert(program.end(), package.begin(), package.end());
        program.insert(program.end(), plan.bytes.begin() + std::ptrdiff_t(plan.packageAt), plan.bytes.end());
        std::copy(digest.begin(), digest.end(), program.begin() + std::ptrdiff_t(plan.digestAt));
        Put32(program, plan.checksumField, PeChecksum(program, plan.checksumField));
        EXPECT_TRUE(program == whole) << "the programs differ";
      }
    }
  }
  // A package of 4 GiB or more is refused before anything is laid out.
  PeProgramPlan plan;
  EXPECT_FALSE(PlanPackageEmbedding(stub, uint64_t(1) << 32, 100, {}, &plan, &error));
  EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
}

// The updater carries a package only while the whole program fits what a 32-bit process
// can count on mapping in one range: PeLargestImage32 of image, the largest package that
// keeps it there is taken, a byte more is refused with what to do about it.
TEST(PeEmbed, APackageIsTakenWhileTheProgramFitsTheLargestImage) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  std::string error;
  PeProgramPlan plan;
  // The image's extent with a package of `size`: the headers' SizeOfImage of the plan.
  auto imageWith = [&](uint64_t size) -> uint64_t {
    if (!PlanPackageEmbedding(stub, size, 100, {}, &plan, &error)) return 0;
    const uint32_t pe = plan.bytes[0x3C] | plan.bytes[0x3D] << 8 | plan.bytes[0x3E] << 16 | uint32_t(plan.bytes[0x3F]) << 24;
    const uint64_t at = pe + 24 + 56;
    return plan.bytes[at] | plan.bytes[at + 1] << 8 | plan.bytes[at + 2] << 16 | uint64_t(plan.bytes[at + 3]) << 24;
  };
  // The program around a small package, and how much more of the image a package may fill.
  const uint64_t small = imageWith(16);
  ASSERT_NE(small, 0u) << error;
  uint64_t low = 16, high = PeLargestImage32;  // low is taken, high is not
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    (imageWith(middle) != 0 ? low : high) = middle;
  }
  EXPECT_LE(imageWith(low), PeLargestImage32);
  EXPECT_GT(low, PeLargestImage32 - small - (1u << 16)) << "nearly the whole image is the package's";
  EXPECT_EQ(imageWith(high), 0u);
  EXPECT_NE(error.find("bytes in memory"), std::string::npos) << error;
  EXPECT_NE(error.find("make the package smaller"), std::string::npos) << error;
}

// Several resources at once: one replaced (keeping its code page), one added.
TEST(PeEmbed, SeveralResourcesAtOnce) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const std::vector<PeResource> before = ResourcesOf(stub);
  ASSERT_NE(Package(before), nullptr);
  std::vector<PeResource> changes(2);
  changes[0].type = changes[1].type = kUpdate;
  changes[0].name = kId102;
  changes[1].name = PeResourceKey::Id(7);
  changes[0].language = changes[1].language = kJapanese;
  changes[0].data = BytesOf("the package");
  changes[1].data = BytesOf("another");
  Bytes out;
  std::string error;
  ASSERT_TRUE(SetPeResources(stub, changes, &out, &error)) << error;
  const std::vector<PeResource> after = ResourcesOf(out);
  ASSERT_EQ(after.size(), before.size() + 1);
  ASSERT_NE(Package(after), nullptr);
  EXPECT_EQ(Package(after)->data, BytesOf("the package"));
  EXPECT_EQ(Package(after)->codePage, Package(before)->codePage);
  const PeResource* added = FindPeResource(after, kUpdate, PeResourceKey::Id(7), kJapanese);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->data, BytesOf("another"));
}

// A small image of either kind built here: headers, one code section, optionally
// resources of its own, nothing else.
Bytes SmallImage(bool pe32plus) {
  const size_t optionalSize = pe32plus ? 240 : 224;
  Bytes b(0x400, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  Put16(b, 0x44, pe32plus ? 0x8664 : 0x14C);
  Put16(b, 0x46, 1);
  Put16(b, 0x54, uint32_t(optionalSize));
  Put16(b, 0x56, 0x102);
  const size_t o = 0x58;
  Put16(b, o, pe32plus ? 0x20B : 0x10B);
  Put32(b, o + 32, 0x1000);  // SectionAlignment
  Put32(b, o + 36, 0x200);   // FileAlignment
  Put32(b, o + 56, 0x2000);  // SizeOfImage
  Put32(b, o + 60, 0x200);   // SizeOfHeaders
  Put16(b, o + 68, 2);       // GUI
  Put32(b, o + (pe32plus ? 108 : 92), 16);
  const size_t section = o + optionalSize;
  std::memcpy(&b[section], ".text", 5);
  Put32(b, section + 8, 0x10);
  Put32(b, section + 12, 0x1000);
  Put32(b, section + 16, 0x200);
  Put32(b, section + 20, 0x200);
  Put32(b, section + 36, 0x60000020);
  b[0x200] = 0xC3;  // ret
  return b;
}

PeResource Resource(PeResourceKey type, PeResourceKey name, uint16_t language, const std::string& data) {
  PeResource r;
  r.type = type;
  r.name = name;
  r.language = language;
  r.data = BytesOf(data);
  return r;
}

TEST(PeEmbed, AnyTreeComesBackInTheOrderWindowsSearches) {
  // Given out of order: the tree holds named entries first, in code unit order, then ids.
  const std::vector<PeResource> given = {
      Resource(PeResourceKey::Id(24), PeResourceKey::Id(1), 0, "<manifest/>"),
      Resource(kUpdate, kId102, kJapanese, "package"),
      Resource(kUpdate, kId102, 1033, "another language"),
      Resource(PeResourceKey::Name(u"AB"), PeResourceKey::Name(u"ZED"), 0, "named name"),
      Resource(PeResourceKey::Name(u"AB"), PeResourceKey::Name(u"Y"), 0, ""),
      Resource(PeResourceKey::Id(5), PeResourceKey::Id(101), kJapanese, std::string(1001, 'd')),
      Resource(kUpdate, kId102, kJapanese, "a duplicate, dropped"),
  };
  const std::vector<size_t> order = {4, 3, 2, 1, 5, 0};
  for (bool pe32plus : {false, true}) {
    SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
    const Bytes image = SmallImage(pe32plus);
    Bytes out;
    std::string error;
    ASSERT_TRUE(WritePeResources(image, given, &out, &error)) << error;
    const std::vector<PeResource> read = ResourcesOf(out);
    ASSERT_EQ(read.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(i);
      const PeResource& want = given[order[i]];
      EXPECT_EQ(read[i].type, want.type);
      EXPECT_EQ(read[i].name, want.name);
      EXPECT_EQ(read[i].language, want.language);
      EXPECT_EQ(read[i].data, want.data);
      EXPECT_EQ(read[i].dataRva % 8, 0u) << "data on 8-byte boundaries";
    }
    uint64_t field = 0;
    ASSERT_TRUE(PeChecksumOffset(out, &field));
    EXPECT_EQ(PeChecksum(out, field), U32(out, field));
    EXPECT_EQ(out[0x200], 0xC3) << "the code is where it was";
  }
}

// A directory of RVA 0 points nowhere, whatever its size says: it does not keep the tree
// from being rewritten in place the next time. (Found by fuzz_pe_embed: the second
// embedding added a section each time, until the headers had no room left.)
TEST(PeEmbed, ADirectoryOfRvaZeroClaimsNothing) {
  Bytes image = SmallImage(false);
  Put32(image, Fields(image).Directory(13) + 4, 0x20000);
  Bytes once, twice;
  std::string error;
  PeResourcePlacement placement;
  const Bytes package = BytesOf("package");
  ASSERT_TRUE(SetPeResource(image, kUpdate, kId102, kJapanese, package, &once, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Appended);
  ASSERT_TRUE(SetPeResource(once, kUpdate, kId102, kJapanese, package, &twice, &error, &placement)) << error;
  EXPECT_EQ(placement, PeResourcePlacement::Replaced);
  EXPECT_TRUE(twice == once);
}

// A crafted stub (fuzz/regressions/fuzz_pe_embed/section-at-byte-zero is one): its only
// section's data starts at byte 0 and holds the resource tree, so rewriting that section
// in place began the program anew at byte 0 and wrote its headers past the end of the
// result. The data of a section lies behind the headers, or the image is refused.
TEST(PeEmbed, ASectionWhoseDataStartsInsideTheHeadersIsRefused) {
  for (uint32_t rawOffset : {0u, 0x1FFu}) {
    SCOPED_TRACE(rawOffset);
    Bytes image = SmallImage(false);
    const Fields f(image);
    Put32(image, f.sectionTable + 16, uint32_t(image.size()) - rawOffset);  // SizeOfRawData
    Put32(image, f.sectionTable + 20, rawOffset);                          // PointerToRawData
    // The resource tree at the section's start: there, bytes 12-15 of the MZ header are
    // zero, an empty table.
    Put32(image, f.Directory(2), 0x1000);
    Put32(image, f.Directory(2) + 4, 16);
    Bytes out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(SetPeResource(image, kUpdate, kId102, kJapanese, BytesOf("package"), &out, &error));
    EXPECT_NE(error.find("section 0's data starts at byte " + std::to_string(rawOffset) +
                         ", inside the headers (which end at byte 512)"),
              std::string::npos)
        << error;
    EXPECT_EQ(out, Bytes({1, 2, 3}));
  }
}

// SmallImage with `tree` as its resource directory, at the start of its one section.
Bytes ImageWithResourceDirectory(const Bytes& tree) {
  Bytes image = SmallImage(false);
  const Fields f(image);
  const uint32_t raw = uint32_t((tree.size() + 0x1FF) / 0x200 * 0x200);
  image.resize(0x200 + raw, 0);
  std::copy(tree.begin(), tree.end(), image.begin() + 0x200);
  Put32(image, f.sectionTable + 8, raw);
  Put32(image, f.sectionTable + 16, raw);
  Put32(image, f.Directory(2), 0x1000);
  Put32(image, f.Directory(2) + 4, uint32_t(tree.size()));
  return image;
}

// A few kilobytes whose tables or data entries are referenced over and over described
// billions of resources: reading them allocated until bad_alloc. Each table is read
// once, and the resources' bytes are at most the file's.
TEST(PeResources, SharedTablesAndDataEntriesAreRefused) {
  // The root table at 0 leads to table A, A to table B, B's `count` languages to data
  // entries at D, one each unless `oneDataEntry`; each data entry names the whole tree
  // (its first byte only when the tables are shared). The root and A have one entry
  // each, or `count` alike when `shareTables`.
  auto tree = [](uint32_t count, bool shareTables, bool oneDataEntry) {
    const uint32_t table = 16 + 8 * count;
    const uint32_t a = table, b = 2 * table, d = 3 * table;
    Bytes t(d + 16 * count, 0);
    for (uint32_t at : {0u, a}) {
      const uint32_t entries = shareTables ? count : 1;
      Put16(t, at + 14, entries);
      for (uint32_t i = 0; i < entries; ++i) {
        Put32(t, at + 16 + 8 * i, i + 1);
        Put32(t, at + 20 + 8 * i, 0x80000000u | (at == 0 ? a : b));
      }
    }
    Put16(t, b + 14, count);
    for (uint32_t i = 0; i < count; ++i) {
      Put32(t, b + 16 + 8 * i, 1041 + i);
      Put32(t, b + 20 + 8 * i, d + 16 * (oneDataEntry ? 0 : i));
      Put32(t, d + 16 * i, 0x1000);
      Put32(t, d + 16 * i + 4, shareTables ? 1 : uint32_t(t.size()));
    }
    return t;
  };
  struct Case {
    const char* label;
    Bytes tree;
    std::string reason;  // empty: read
  } cases[] = {
      {"one resource each", tree(1, false, false), ""},
      {"tables shared", tree(300, true, false),
       "the resource table at byte " + std::to_string(2 * (16 + 8 * 300)) +
           " of the resource directory is referenced more than once"},
      {"a data entry shared by 300 languages", tree(300, false, true),
       "the resources' data add up to more than the file's"},
      {"300 data entries of the whole file", tree(300, false, false),
       "the resources' data add up to more than the file's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes image = ImageWithResourceDirectory(c.tree);
    std::vector<PeResource> resources;
    std::string error;
    const bool read = ReadPeResources(image, &resources, &error);
    EXPECT_EQ(read, c.reason.empty()) << error;
    if (!c.reason.empty()) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // embed refuses such a stub for the same reason
    Bytes out;
    EXPECT_EQ(SetPeResource(image, kUpdate, kId102, kJapanese, BytesOf("p"), &out, &error), read);
  }
}

// The headers as the one reader of both the resource reader and the writer sees them:
// each damage is the fault it names, and neither reads nor writes such an image.
TEST(PeHeaders, EachDamageIsItsFaultForReaderAndWriterAlike) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Fields f(stub);
  const PeHeaders sound = ReadPeHeaders(stub);
  ASSERT_EQ(sound.fault, PeHeaderFault::None);
  EXPECT_EQ(sound.peOffset, f.pe);
  EXPECT_EQ(sound.optional, f.optional);
  EXPECT_FALSE(sound.pe32plus);
  EXPECT_EQ(sound.Directory(2), f.Directory(2));
  EXPECT_EQ(sound.sectionTable, f.sectionTable);
  EXPECT_EQ(sound.SectionTableEnd(), f.SectionEnd());
  const std::vector<PeSection> sections = PeSections(stub, sound);
  ASSERT_EQ(sections.size(), f.sections);
  EXPECT_EQ(sections[1].header, f.sectionTable + 40);
  EXPECT_EQ(sections[1].virtualAddress, U32(stub, f.sectionTable + 40 + 12));
  EXPECT_EQ(sections[1].rawOffset, U32(stub, f.sectionTable + 40 + 20));
  // The CheckSum field, at the same offset in both kinds of optional header.
  uint64_t field = 0;
  ASSERT_TRUE(PeChecksumOffset(stub, &field));
  EXPECT_EQ(field, f.optional + 64);
  for (bool pe32plus : {false, true}) {
    SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
    const Bytes small = SmallImage(pe32plus);
    ASSERT_EQ(ReadPeHeaders(small).pe32plus, pe32plus);
    ASSERT_TRUE(PeChecksumOffset(small, &field));
    EXPECT_EQ(field, 0x58u + 64);
  }

  // `checksum`: whether the CheckSum field is still found, where the PE signature places
  // the headers, as it is wherever the file holds it.
  struct Case {
    const char* label;
    std::function<void(Bytes&)> damage;
    PeHeaderFault fault;
    bool checksum;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, PeHeaderFault::NoMzHeader, false},
      {"shorter than an MZ header", [](Bytes& b) { b.resize(63); }, PeHeaderFault::NoMzHeader,
       false},
      {"no MZ", [](Bytes& b) { b[1] = 'X'; }, PeHeaderFault::NoMzHeader, false},
      {"PE header beyond the end", [](Bytes& b) { Put32(b, 0x3C, 0xFFFFFFF0); },
       PeHeaderFault::NoPeSignature, false},
      {"PE header cut by the end", [&](Bytes& b) { b.resize(f.pe + 23); },
       PeHeaderFault::NoPeSignature, false},
      {"no PE signature", [&](Bytes& b) { b[f.pe + 2] = 1; }, PeHeaderFault::NoPeSignature, false},
      {"no optional header", [&](Bytes& b) { Put16(b, f.pe + 20, 0); },
       PeHeaderFault::OptionalHeaderCutShort, true},
      {"an optional header of one byte", [&](Bytes& b) { Put16(b, f.pe + 20, 1); },
       PeHeaderFault::OptionalHeaderCutShort, true},
      {"an optional header past the file", [&](Bytes& b) { b.resize(f.optional + 100); },
       PeHeaderFault::OptionalHeaderCutShort, true},
      {"the file ends inside the CheckSum field", [&](Bytes& b) { b.resize(f.optional + 67); },
       PeHeaderFault::OptionalHeaderCutShort, false},
      {"the file ends right behind the CheckSum field",
       [&](Bytes& b) { b.resize(f.optional + 68); }, PeHeaderFault::OptionalHeaderCutShort, true},
      {"no room for the directory count", [&](Bytes& b) { Put16(b, f.pe + 20, 95); },
       PeHeaderFault::OptionalHeaderCutShort, true},
      {"unknown optional header", [&](Bytes& b) { Put16(b, f.optional, 0x107); },
       PeHeaderFault::UnknownOptionalHeader, true},
      {"PE32+ kind in a PE32 header too short for it",
       [&](Bytes& b) {
         Put16(b, f.optional, 0x20B);
         Put16(b, f.pe + 20, 110);
       },
       PeHeaderFault::OptionalHeaderCutShort, true},
      {"more directories than the header holds", [&](Bytes& b) { Put32(b, f.optional + 92, 17); },
       PeHeaderFault::DirectoriesPastOptionalHeader, true},
      {"a directory count that wraps", [&](Bytes& b) { Put32(b, f.optional + 92, 0xFFFFFFFF); },
       PeHeaderFault::DirectoriesPastOptionalHeader, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes damaged = stub;
    c.damage(damaged);
    const PeHeaders headers = ReadPeHeaders(damaged);
    EXPECT_EQ(headers.fault, c.fault);
    field = 0;
    EXPECT_EQ(PeChecksumOffset(damaged, &field), c.checksum);
    if (c.checksum) {
      EXPECT_EQ(field, f.optional + 64);
    }
    EXPECT_TRUE(PeSections(damaged, headers).empty());
    std::vector<PeResource> resources;
    std::string error;
    EXPECT_FALSE(ReadPeResources(damaged, &resources, &error));
    EXPECT_FALSE(error.empty());
    Bytes out;
    error.clear();
    EXPECT_FALSE(SetPeResource(damaged, kUpdate, kId102, kJapanese, BytesOf("p"), &out, &error));
    EXPECT_FALSE(error.empty());
  }

  // A section table that the file cuts gives no sections, and reads past the end give 0.
  const Bytes cut(stub.begin(), stub.begin() + f.SectionEnd() - 1);
  EXPECT_EQ(ReadPeHeaders(cut).fault, PeHeaderFault::None);
  EXPECT_TRUE(PeSections(cut, ReadPeHeaders(cut)).empty());
  const PeBytes bytes(cut);
  EXPECT_EQ(bytes.U32(cut.size() - 3), 0u);
  EXPECT_EQ(bytes.U16(cut.size() - 1), 0u);
  EXPECT_EQ(bytes.U32(~uint64_t(0)), 0u);
  EXPECT_EQ(bytes.U16(cut.size() - 2), U16(cut, cut.size() - 2));
}

// Each way an image can be unfit, made from the real stub, refused with its reason.
TEST(PeEmbed, RefusesWhatItCannotHandleSafely) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Fields f(stub);
  struct Case {
    const char* label;
    std::function<void(Bytes&)> damage;
    std::string reason;
  } cases[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "not a Windows program"},
      {"no MZ", [](Bytes& b) { b[0] = 'X'; }, "not a Windows program"},
      {"PE header beyond the end", [](Bytes& b) { Put32(b, 0x3C, 0x7FFFFFF0); }, "no PE signature"},
      {"no PE signature", [&](Bytes& b) { b[f.pe + 1] = 'X'; }, "no PE signature"},
      {"unknown optional header", [&](Bytes& b) { Put16(b, f.optional, 0x107); }, "unknown optional header"},
      {"no optional header", [&](Bytes& b) { Put16(b, f.pe + 20, 0); }, "cut short"},
      {"no resource directory slot", [&](Bytes& b) { Put32(b, f.optional + 92, 2); }, "no data directory entry for resources"},
      {"file alignment not a power of two", [&](Bytes& b) { Put32(b, f.optional + 36, 0x300); }, "powers of two"},
      {"section table past the headers", [&](Bytes& b) { Put16(b, f.pe + 6, 200); }, "section table runs past"},
      {"sections overlap in memory",
       [&](Bytes& b) { Put32(b, f.sectionTable + 40 + 12, U32(b, f.sectionTable + 12) + 0x10); },
       "section 1 overlaps the headers or the section before it"},
      {"section data past the end", [](Bytes& b) { b.resize(b.size() / 2); }, "runs past the end of the file"},
      {"section data inside the headers", [&](Bytes& b) { Put32(b, f.sectionTable + 20, 0x100); },
       "section 0's data starts at byte 256, inside the headers (which end at byte 1024)"},
      {"sections share bytes of the file",
       [&](Bytes& b) { Put32(b, f.sectionTable + 40 + 20, U32(b, f.sectionTable + 20) + 0x200); },
       "the data of sections 0 and 1 overlap in the file"},
      {"signed", [&](Bytes& b) { Put32(b, f.Directory(4), 0x50000); Put32(b, f.Directory(4) + 4, 0x800); },
       "the image is signed: its signature would no longer match; embed into the unsigned "
       "program, then sign the result"},
      {"headers end at the section table",
       [&](Bytes& b) { Put32(b, f.optional + 60, uint32_t(f.SectionEnd())); },
       "no room for another section header"},
      {"the header gap in use", [&](Bytes& b) { b[f.SectionEnd() + 7] = 1; }, "are in use"},
      {"a directory beyond the image", [&](Bytes& b) { Put32(b, f.Directory(13), 0x7FFF0000); Put32(b, f.Directory(13) + 4, 0x100); },
       "damaged: data directory 13 (256 bytes at RVA 2147418112) lies beyond the image's sections"},
      {"debug data beyond the file",
       [&](Bytes& b) {
         // One debug entry, in the first section's data, whose bytes lie past the end.
         const uint32_t rva = U32(b, f.sectionTable + 12), raw = U32(b, f.sectionTable + 20);
         Put32(b, f.Directory(6), rva);
         Put32(b, f.Directory(6) + 4, 28);
         Put32(b, raw + 16, 0x100);
         Put32(b, raw + 24, uint32_t(b.size()));
       },
       "damaged: debug data lies beyond the end of the file"},
      {"damaged resource tree", [&](Bytes& b) { Put32(b, f.Directory(2) + 4, 8); }, "its resources cannot be read"},
  };
  const Bytes package = BuildPackage({PackerEntry{"A.TXT", BytesOf("a"), 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes damaged = stub;
    c.damage(damaged);
    Bytes out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(SetPeResource(damaged, kUpdate, kId102, kJapanese, package, &out, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(out, Bytes({1, 2, 3})) << "nothing written on refusal";
  }
}

// Every cut of the stub and every flipped byte of its headers: refused with a reason, or
// embedded into a program whose package reads back. Never a crash (see the sanitizer run).
TEST(PeEmbed, DamagedImagesAreRefusedOrHandledNeverMore) {
  const Bytes stub = ReadStub();
  if (stub.empty()) return;
  const Bytes package = BuildPackage({PackerEntry{"A.TXT", BytesOf("a"), 0}});
  std::vector<Bytes> variants;
  for (size_t cut = 0; cut < stub.size(); cut += 1499) variants.emplace_back(stub.begin(), stub.begin() + cut);
  const size_t headers = Fields(stub).SectionEnd() + 40;
  for (size_t i = 0; i < headers; ++i) {
    variants.push_back(stub);
    variants.back()[i] ^= 0xFF;
  }
  int embedded = 0;
  for (const Bytes& image : variants) {
    SCOPED_TRACE(&image - variants.data());
    Bytes out;
    std::string error;
    if (!SetPeResource(image, kUpdate, kId102, kJapanese, package, &out, &error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++embedded;
    std::vector<PeResource> resources;
    ASSERT_TRUE(ReadPeResources(out, &resources, &error)) << error;
    ASSERT_NE(Package(resources), nullptr);
    EXPECT_EQ(Package(resources)->data, package);
  }
  EXPECT_GT(embedded, 0) << "flips of fields nobody reads still embed";
}

}  // namespace
