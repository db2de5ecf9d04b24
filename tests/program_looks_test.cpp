// The icon and the version information qpk writes into an updater: .ico files read and
// refused by their faults, the version block read back by a walker of its own (every
// block's length, alignment and value held to the format), and built programs read back
// with the project's PE reader, their package and digest still sound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packer/pe/icon_file.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_resources.h"
#include "packer/qpk/qpk_commands.h"
#include "packer/qpk/qpk_program_info.h"
#include "packer/qpk/qpk_report.h"
#include "packer/qpk/qpk_times.h"
#include "packer/lz/package_writer.h"
#include "packer/pe/version_resource.h"
#include "packer/text/text_encoding.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Windows language id 1041, 0x0411 in hex, which is also the first half of the version table's key
// "041104B0" and, low byte first, the start of its Translation value 11 04 B0 04.
constexpr uint16_t kJapanese = 1041;

// Appends the low 16 bits, low byte first, and drops the rest: 1041 becomes 0x11, 0x04. It takes
// 32 bits so that counts can be passed without a cast; a count above 65535 would be cut.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites four bytes that are already there, where Put16 and Put32 grow the buffer. The caller
// makes sure that `at + 4` lies within it; nothing here checks.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Little-endian reads without a bounds check: the caller has to know that `at + 2`, or `at + 4`
// for U32, is within the buffer. ReadNode compares with its limits before it reads for this
// reason.
uint16_t U16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return uint32_t(U16(b, at)) | uint32_t(U16(b, at + 2)) << 16; }

// ---------------------------------------------------------------------------------------
// Icon files

// An icon's bitmap: BITMAPINFOHEADER, palette, colour rows and mask rows, with bytes that
// differ from image to image.
Bytes Bitmap(uint32_t width, uint32_t height, uint16_t depth, uint8_t seed) {
  Bytes b;
  Put32(b, 40);
  Put32(b, width);
  // An icon's bitmap header counts the colour rows and the mask rows together, so a 16-pixel image
  // says 32. Two of the damage cases below rely on this field disagreeing with the directory.
  Put32(b, height * 2);
  Put16(b, 1);
  Put16(b, depth);
  for (int i = 0; i < 6; ++i) Put32(b, 0);  // no compression, sizes and colours unsaid
  // Up to 8 bits a pixel is an index into a full palette, 16 colours for 4 bits; deeper images
  // carry their colours directly and have none.
  const uint32_t palette = depth <= 8 ? 1u << depth : 0;
  // Colour rows and one-bit mask rows are each padded to 4 bytes. For 16x16 at 4 bits a row is 8 +
  // 4 bytes, so 192 for 16 rows; with 64 bytes of palette and the 40-byte header that makes the
  // 296 bytes a damage case expects. 32x32 at 32 bits gives 40 + (128 + 4) * 32 = 4264.
  const uint32_t rows = ((width * depth + 31) / 32 * 4 + (width + 31) / 32 * 4) * height;
  for (uint32_t i = 0; i < 4 * palette + rows; ++i) b.push_back(uint8_t(seed + i * 7));
  return b;
}

// The start of a PNG file: signature, IHDR (RGBA, 8 bits), IEND. Nothing here decodes it.
Bytes Png(uint32_t width, uint32_t height) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG numbers are big-endian, unlike everything else built here: 256 goes in as 00 00 01 00.
  // Width lands at bytes 16 to 19 and height at 20 to 23, which is where the damage cases aim.
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
  }
  // Depth 8 and colour type 6 fall on bytes 24 and 25. The four bytes after the IHDR fields stand
  // where its CRC goes and are the same for every size, not computed. With these 21 bytes the
  // whole image is 45 bytes long.
  const Bytes rest = {8, 6, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// One directory entry and the bytes it points to. Width and height are single bytes as the file
// stores them, so 256 is written as 0. Nothing ties them to `data`; a test that wants a sound file
// has to keep them in agreement.
struct IcoImage {
  uint8_t width, height;
  uint16_t planes, bitCount;
  Bytes data;
};

// An .ico file: directory, then the images one after the other.
Bytes Ico(const std::vector<IcoImage>& images) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, uint32_t(images.size()));
  // The first image follows the 6-byte header and one 16-byte entry per image: byte 54 for three
  // images. The offset then grows by each image's size, so the order of the second loop must match
  // that of the first.
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (const IcoImage& image : images) {
    b.push_back(image.width);
    b.push_back(image.height);
    b.push_back(0);
    b.push_back(0);
    Put16(b, image.planes);
    Put16(b, image.bitCount);
    Put32(b, uint32_t(image.data.size()));
    Put32(b, offset);
    offset += uint32_t(image.data.size());
  }
  for (const IcoImage& image : images) b.insert(b.end(), image.data.begin(), image.data.end());
  return b;
}

// A 16x16 bitmap of 4 bits, a 32x32 bitmap of 32 bits and a 256x256 PNG whose entry
// leaves planes and bit count 0, as some tools write it.
std::vector<IcoImage> SampleImages() {
  // Together these cover a bitmap with a palette, one without and a PNG. The damage cases count on
  // this order and on these sizes: the images start at bytes 54, 350 and 4614 of a file of 4659
  // bytes.
  return {{16, 16, 1, 4, Bitmap(16, 16, 4, 1)}, {32, 32, 1, 32, Bitmap(32, 32, 32, 2)}, {0, 0, 0, 0, Png(256, 256)}};
}

TEST(IconFile, EveryImageIsReadAsTheFileHoldsIt) {
  const std::vector<IcoImage> sample = SampleImages();
  std::vector<IconImage> images;
  std::string problem;
  ASSERT_TRUE(ReadIconFile(Ico(sample), &images, &problem)) << problem;
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(images[i].data, sample[i].data) << i;
    // The width stays the directory's byte, so the 256-pixel PNG is still 0 here. That byte is
    // also what the icon group resource needs.
    EXPECT_EQ(images[i].width, sample[i].width) << i;
  }
  EXPECT_FALSE(images[0].png);
  EXPECT_EQ(images[1].bitCount, 32);
  EXPECT_TRUE(images[2].png);
  EXPECT_EQ(images[2].planes, 1) << "filled in: Windows chooses by planes and bit count";
  EXPECT_EQ(images[2].bitCount, 32) << "an RGBA PNG of 8 bits a channel";
}

TEST(IconFile, ABadFileIsRefusedWithItsFault) {
  const Bytes good = Ico(SampleImages());
  // Entry 2 starts at byte 22 and the first image at byte 54. Within an entry the size is at +8
  // and the file offset at +12, which the damages below overwrite.
  const size_t entry2 = 6 + 16, image1 = 6 + 16 * 3;
  // The PNG's start, 54 + 296 + 4264 = 4614. It is worked out from the same Bitmap calls as
  // SampleImages makes, so a change of a size there must be made here too.
  const size_t image3 = image1 + Bitmap(16, 16, 4, 1).size() + Bitmap(32, 32, 32, 2).size();
  // Each case changes one thing in an otherwise good file and names a part of the message it must
  // cause. Image numbers in messages count from 1. Copying entry 1 over entry 2, for example,
  // gives both images the same bytes from 54 on, which is reported as an overlap.
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* says;
  } cases[] = {
      {"shorter than a header", [](Bytes& b) { b.resize(4); }, "too short for its header"},
      {"a cursor file", [](Bytes& b) { b[2] = 2; }, "a cursor file, not an icon file"},
      {"no icon directory", [](Bytes& b) { b[0] = 'B'; b[1] = 'M'; }, "not an icon file"},
      {"no images", [](Bytes& b) { b[4] = 0; }, "holds no images"},
      {"the directory cut short", [](Bytes& b) { b.resize(6 + 16 * 2); }, "cut short: its directory of 3 images"},
      {"an image past the end", [&](Bytes& b) { Set32(b, entry2 + 12, uint32_t(b.size()) - 100); },
       "image 2 of 3 (32x32): its 4264 bytes at byte"},
      {"the file cut short inside the last image", [](Bytes& b) { b.resize(b.size() - 1); },
       "image 3 of 3 (256x256): its 45 bytes at byte"},
      {"an image inside the directory", [](Bytes& b) { Set32(b, 6 + 12, 20); }, "inside the directory"},
      {"images that share bytes", [&](Bytes& b) { std::copy_n(b.begin() + 6, 16, b.begin() + entry2); },
       "images 1 and 2 overlap in the file (from byte 54)"},
      {"an empty image", [](Bytes& b) { Set32(b, 6 + 8, 0); }, "image 1 of 3 (16x16): it is empty"},
      {"a PNG without IHDR", [&](Bytes& b) { b[image3 + 12] = 'X'; }, "does not begin with its IHDR header"},
      {"a PNG of colour type 5", [&](Bytes& b) { b[image3 + 25] = 5; }, "colour type 5 with depth 8"},
      {"a PNG of no size", [&](Bytes& b) { b[image3 + 19] = 0; b[image3 + 18] = 0; }, "size 0x256 is not one"},
      {"a bitmap header of 12 bytes", [&](Bytes& b) { b[image1] = 12; }, "header size 12 is not a BITMAPINFOHEADER"},
      {"a bitmap of another size", [&](Bytes& b) { b[image1 + 4] = 32; }, "the bitmap is 32 wide and 32 high"},
      {"a bitmap without its mask's height", [&](Bytes& b) { b[image1 + 8] = 16; }, "16 wide and 16 high"},
      {"a bitmap of 2 planes", [&](Bytes& b) { b[image1 + 12] = 2; }, "has 2 planes, not 1"},
      {"a bitmap of 3 bits", [&](Bytes& b) { b[image1 + 14] = 3; }, "3 bits per pixel are not"},
      {"a compressed bitmap", [&](Bytes& b) { b[image1 + 16] = 2; }, "is compressed (compression 2)"},
      {"a palette too large", [&](Bytes& b) { b[image1 + 32] = 17; }, "palette of 17 colours"},
      {"a bitmap cut short", [&](Bytes& b) { Set32(b, 6 + 8, U32(b, 6 + 8) - 1); }, "needs 296 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damages don't add up and each message has a single
    // cause.
    Bytes file = good;
    c.damage(file);
    std::vector<IconImage> images;
    std::string problem;
    EXPECT_FALSE(ReadIconFile(file, &images, &problem));
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    // A refusal hands over nothing, not even the sound images that came before the bad one, as in
    // the case where only the last image is cut short.
    EXPECT_TRUE(images.empty());
  }
}

// 65 535 directory entries over one 16 KiB bitmap ask for 1 GiB of copies: refused as
// overlapping before any image is copied, in a child held to 256 MiB more address space
// (the limit is not set under the sanitizers, whose shadow memory it would starve).
TEST(IconFile, ADirectoryOfManyEntriesOverOneImageCostsNoMoreThanTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  const bool limited = false;
#else
  const bool limited = true;
#endif
  constexpr uint32_t kCount = 65535;
  const Bytes bitmap = Bitmap(64, 64, 32, 3);
  Bytes file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, kCount);
  const uint32_t offset = 6 + 16 * kCount;
  for (uint32_t i = 0; i < kCount; ++i) {
    file.insert(file.end(), {64, 64, 0, 0});
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, uint32_t(bitmap.size()));
    Put32(file, offset);
  }
  file.insert(file.end(), bitmap.begin(), bitmap.end());
  ASSERT_GT(uint64_t(kCount) * bitmap.size(), uint64_t(1) << 30);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipeEnds[0]);
    if (limited) {
      if (!CapAddressSpace(uint64_t(256) << 20)) _exit(3);
    }
    try {
      std::vector<IconImage> images;
      std::string problem;
      const bool read = ReadIconFile(file, &images, &problem);
      if (write(pipeEnds[1], problem.data(), problem.size()) < 0) _exit(6);
      _exit(read ? 4 : 0);
    } catch (...) {
      _exit(5);  // out of memory: never back into the test runner
    }
  }
  close(pipeEnds[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "4: read as sound, 5: ran out of memory";
  EXPECT_NE(said.find("images 1 and 2 overlap in the file"), std::string::npos) << said;
}

TEST(IconFile, TheGroupNamesEachImageByItsIconId) {
  std::vector<IconImage> images;
  std::string problem;
  ASSERT_TRUE(ReadIconFile(Ico(SampleImages()), &images, &problem)) << problem;
  const std::vector<PeResource> resources = IconResources(images, 1, kJapanese);
  // One resource per image and then the group that lists them, which comes last.
  ASSERT_EQ(resources.size(), 4u);
  // GRPICONDIR, then per image: width, height, colours, reserved, planes, bit count,
  // size, and the RT_ICON id in place of the file offset.
  Bytes group = {0, 0, 1, 0, 3, 0};
  for (size_t i = 0; i < 3; ++i) {
    group.push_back(images[i].width);
    group.push_back(images[i].height);
    group.push_back(0);
    group.push_back(0);
    // Taken from the images as read and not from the sample: the PNG's entry in the file has 0 for
    // both, but the group must carry the 1 and 32 that ReadIconFile filled in.
    Put16(group, images[i].planes);
    Put16(group, images[i].bitCount);
    Put32(group, uint32_t(images[i].data.size()));
    // An entry here is 14 bytes where the file's is 16, because this 2-byte id replaces the 4-byte
    // offset. Ids count from 1, so they are the loop index plus one.
    Put16(group, uint32_t(i + 1));
    EXPECT_EQ(resources[i].type, PeResourceKey::Id(3));
    EXPECT_EQ(resources[i].name, PeResourceKey::Id(uint16_t(i + 1)));
    EXPECT_EQ(resources[i].data, images[i].data);
  }
  EXPECT_EQ(resources[3].type, PeResourceKey::Id(14));
  EXPECT_EQ(resources[3].data, group);
}

// ---------------------------------------------------------------------------------------
// The version block

struct VersionNode {
  // A block of the version resource as ReadNode takes it apart. The key is kept without its NUL,
  // while a text value keeps the NUL that ends it. `valueLength` is the raw number from the block:
  // UTF-16 units for type 1, bytes for type 0.
  std::u16string key;
  uint16_t type = 0;
  uint16_t valueLength = 0;
  Bytes value;
  std::vector<VersionNode> children;

  // The first child with this key, or null. The pointer leads into `children`, so it holds only
  // while this node lives and gets no new children.
  const VersionNode* Child(const std::u16string& name) const {
    for (const VersionNode& child : children)
      if (child.key == name) return &child;
    return nullptr;
  }
  std::u16string Text() const {
    std::u16string text;
    // Takes whole 16-bit units, the closing NUL included, so that the length can be compared with
    // the block's own count. Readers that want the bare text cut off the last unit.
    for (size_t i = 0; i + 1 < value.size(); i += 2) text.push_back(char16_t(U16(value, i)));
    return text;
  }
};

// Rounds up to a multiple of 4 and leaves multiples alone: 38 becomes 40, 40 stays 40.
size_t Align4(size_t at) { return (at + 3) & ~size_t(3); }

// The block at `at`, which must end by `limit`: its length reaches exactly to the end of
// its value or last child, its value and each child start on a 4-byte boundary, a text
// value's length counts UTF-16 units with the NUL that ends it.
bool ReadNode(const Bytes& b, size_t at, size_t limit, VersionNode* node, std::string* fault) {
  // The six bytes of length, value length and type must lie within the limit before they are read.
  // The comma operator stores the fault and makes the returned value false; the failures below use
  // the same form.
  if (at % 4 != 0 || at + 6 > limit) return (*fault = "a block out of place"), false;
  const size_t end = at + U16(b, at);
  node->valueLength = U16(b, at + 2);
  node->type = U16(b, at + 4);
  if (end > limit || node->type > 1) return (*fault = "a block's length or type is wrong"), false;
  size_t pos = at + 6;
  // A key without a NUL stops at the block's end. `pos` then moves beyond `end` in the next step
  // and the value check refuses the block, even when the value is empty. A block length below 6
  // fails the same way, so a length of 0 cannot keep the child loop going round.
  for (; pos + 2 <= end && U16(b, pos) != 0; pos += 2) node->key.push_back(char16_t(U16(b, pos)));
  // Skips the NUL and the padding. For the root, the 15 units of VS_VERSION_INFO end at byte 36,
  // the NUL at 38, and the value starts at 40. Offsets count from the start of the resource, so
  // alignment means the same at every depth.
  pos = Align4(pos + 2);
  // A text's length counts 2-byte units and a binary value's counts bytes. Treating both alike
  // would read half of each text or twice the fixed fields.
  const size_t valueBytes = node->type == 1 ? 2 * size_t(node->valueLength) : node->valueLength;
  if (pos + valueBytes > end) return (*fault = "a value runs past its block"), false;
  node->value.assign(b.begin() + pos, b.begin() + pos + valueBytes);
  if (node->type == 1 && valueBytes > 0 && U16(b, pos + valueBytes - 2) != 0) {
    return (*fault = "a text value without its NUL"), false;
  }
  pos += valueBytes;
  // Whatever is left after the value is children. Each gets this block's end as its limit, so a
  // child cannot reach beyond its parent. Its own length moves `pos` on, and the padding between
  // siblings is added only when the next one is looked for.
  while (Align4(pos) < end) {
    VersionNode child;
    if (!ReadNode(b, Align4(pos), end, &child, fault)) return false;
    pos = Align4(pos) + U16(b, Align4(pos));
    node->children.push_back(std::move(child));
  }
  // Padding after the last part must not be counted. If the last part ends at 62 and the length
  // says 64, the loop finds no further child at 64, and 62 against 64 is the fault.
  if (pos != end) return (*fault = "a block's length is not the end of its last part"), false;
  return true;
}

// What the tests compare. `strings` leaves out the NULs, `fixed` holds the 13 numbers of the
// root's 52-byte value in file order, and `translation` is kept as raw bytes. Parts that could not
// be found stay empty or zero.
struct ReadVersion {
  std::map<std::u16string, std::u16string> strings;
  uint32_t fixed[13] = {};
  Bytes translation;
};

// The version resource as a reader of it sees it; fails the test when it is malformed.
ReadVersion ReadVersionResource(const Bytes& b) {
  // The checks are EXPECT and not ASSERT because ASSERT can't be used in a function that returns a
  // value. Execution goes on after a failure, so each later step guards its own reads.
  ReadVersion read;
  VersionNode root;
  std::string fault;
  EXPECT_TRUE(ReadNode(b, 0, b.size(), &root, &fault)) << fault;
  EXPECT_EQ(U16(b, 0), b.size()) << "the root's length is the resource's";
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  EXPECT_EQ(root.type, 0);
  EXPECT_EQ(root.valueLength, 52);
  // The length check above does not stop the function, and a shorter value would be read past its
  // end.
  if (root.value.size() == 52) {
    for (int i = 0; i < 13; ++i) read.fixed[i] = U32(root.value, 4 * i);
  }
  const VersionNode* stringFileInfo = root.Child(u"StringFileInfo");
  const VersionNode* varFileInfo = root.Child(u"VarFileInfo");
  EXPECT_TRUE(stringFileInfo && varFileInfo);
  if (stringFileInfo) {
    EXPECT_EQ(stringFileInfo->children.size(), 1u);
    const VersionNode* table = stringFileInfo->Child(u"041104B0");
    EXPECT_TRUE(table) << "the table of Japanese (0411) in Unicode (04B0)";
    // With no table the loop runs over an empty list. The two branches of the conditional give a
    // temporary vector, which lives until the loop is done, so `s` stays valid within it.
    for (const VersionNode& s : table ? table->children : std::vector<VersionNode>{}) {
      EXPECT_EQ(s.type, 1);
      const std::u16string text = s.Text();
      EXPECT_EQ(s.valueLength, text.size()) << "units with the NUL";
      // Drops the NUL. An empty text is harmless: its size minus one wraps to the largest number,
      // and substr then takes the nothing that is there.
      read.strings[s.key] = text.substr(0, text.size() - 1);
    }
  }
  if (varFileInfo) {
    const VersionNode* translation = varFileInfo->Child(u"Translation");
    EXPECT_TRUE(translation);
    if (translation) {
      EXPECT_EQ(translation->type, 0);
      read.translation = translation->value;
    }
  }
  return read;
}

TEST(VersionResource, AReaderFindsWhatWasWritten) {
  VersionInfo info;
  // Each pair of numbers shares one 32-bit field, the first in the upper half: 7 and 65535 become
  // 0x0007FFFF. 65535 is the largest that fits, and would spill into its neighbour if the halves
  // were joined wrongly.
  info.fileVersion = {1, 2, 3, 4};
  info.productVersion = {5, 6, 7, 65535};
  // Texts of odd and even lengths put every padding in play; an empty one is left out.
  info.strings = {{u"CompanyName", u"株式会社サンプル"}, {u"FileDescription", u"x"},
                  {u"LegalCopyright", u""}, {u"ProductName", u"ゲーム 🎮"}};
  // Lengths count UTF-16 units and not characters. The game controller is a surrogate pair, so the
  // product name is 6 units and its value length 7 with the NUL.
  const Bytes block = VersionResourceBytes(info);
  const ReadVersion read = ReadVersionResource(block);
  EXPECT_EQ(read.strings, (std::map<std::u16string, std::u16string>{
                              {u"CompanyName", u"株式会社サンプル"}, {u"FileDescription", u"x"},
                              {u"ProductName", u"ゲーム 🎮"}}));
  EXPECT_EQ(read.fixed[0], 0xFEEF04BDu);
  EXPECT_EQ(read.fixed[2], 0x00010002u);  // file version, high and low
  EXPECT_EQ(read.fixed[3], 0x00030004u);
  EXPECT_EQ(read.fixed[4], 0x00050006u);  // product version
  EXPECT_EQ(read.fixed[5], 0x0007FFFFu);
  EXPECT_EQ(read.fixed[9], 1u) << "an application";
  EXPECT_EQ(read.translation, (Bytes{0x11, 0x04, 0xB0, 0x04})) << "Japanese, code page 1200";
  // The same information gives the same bytes, which the comparison of whole programs further down
  // depends on.
  EXPECT_EQ(VersionResourceBytes(info), block);

  // 40000 units take 80000 bytes, while a block's length is a 16-bit number of at most 65535. The
  // result is then empty and not a block with a wrapped length.
  info.strings = {{u"Comments", std::u16string(40000, u'x')}};
  EXPECT_TRUE(VersionResourceBytes(info).empty()) << "a block longer than its length can say";
}

TEST(VersionResource, NumbersFromTextAndFromTheOption) {
  const struct {
    const char* text;
    std::optional<VersionNumbers> leading, exact;
  } cases[] = {
      {"1.01", VersionNumbers{1, 1, 0, 0}, {}},
      {"1.2.3.4", VersionNumbers{1, 2, 3, 4}, VersionNumbers{1, 2, 3, 4}},
      {"1.2.3.4.5", VersionNumbers{1, 2, 3, 4}, {}},
      {"Ver2.3b", VersionNumbers{2, 3, 0, 0}, {}},
      {"2.", VersionNumbers{2, 0, 0, 0}, {}},
      {"0.0.0.65535", VersionNumbers{0, 0, 0, 65535}, VersionNumbers{0, 0, 0, 65535}},
      {"1.65536", {}, {}},
      {"20240501", {}, {}},
      {"beta", {}, {}},
      {"", {}, {}},
      {"1.2.3", VersionNumbers{1, 2, 3, 0}, {}},
      {"1..2.3", VersionNumbers{1, 0, 0, 0}, {}},
      {"1.2.3.4 ", VersionNumbers{1, 2, 3, 4}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LeadingVersionNumbers(c.text), c.leading);
    EXPECT_EQ(ParseVersionNumbers(c.text), c.exact);
  }
  EXPECT_EQ(VersionNumbersText({1, 20, 300, 4000}), "1.20.300.4000");
}

TEST(VersionResource, Utf8BecomesUtf16OrIsRefused) {
  std::u16string text;
  EXPECT_TRUE(Utf16FromUtf8("A株🎮", &text));
  EXPECT_EQ(text, u"A株🎮");
  // Each is ill-formed in its own way: a sequence cut short, an overlong form, a surrogate, a
  // value above U+10FFFF, a continuation byte on its own, and a byte that UTF-8 does not use.
  for (const char* bad : {"\xE6\xA0", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xFF"}) {
    EXPECT_FALSE(Utf16FromUtf8(bad, &text)) << bad;
  }
}

// ---------------------------------------------------------------------------------------
// Programs built with them

struct Result {
  // `code` is what RunQpk returned: in these tests 0 for success, 1 for an icon file that can't be
  // used and 2 for a wrong option.
  int code;
  std::string out;
  std::string err;
};

class ProgramLooksTest : public ::testing::Test {
 protected:
  // Every test builds from the updater of the Windows tree.
  void SetUp() override { stub_ = WindowsTreeFile("updater.exe"); }
  std::string Path(const std::string& relative) const { return folder_.path() + "/" + relative; }
  Result Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int code = RunQpk(args, out, err);
    return {code, out.str(), err.str()};
  }
  void Write(const std::string& path, const Bytes& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  }
  Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // An update folder with this [SETUP] (UTF-8 here, code page 932 in the file).
  std::string Update(const std::string& name, const std::string& setup) {
    const std::string folder = Path(name);
    Write(folder + "/UPDATE.INI", BytesOf(Sjis("[SETUP]\r\nGameClass=C\r\nGameDir=D\r\n" + setup +
                                              "[UPDATE]\r\nUpdateFile00=a.dat\r\n")));
    Write(folder + "/a.dat", RandomBytes(3000, 1));
    return folder;
  }
  std::vector<PeResource> ResourcesOf(const std::string& program) {
    std::vector<PeResource> resources;
    std::string error;
    EXPECT_TRUE(ReadPeResources(Read(program), &resources, &error)) << error;
    return resources;
  }
  std::vector<const PeResource*> OfType(const std::vector<PeResource>& resources, uint16_t type) {
    std::vector<const PeResource*> found;
    for (const PeResource& r : resources)
      if (r.type == PeResourceKey::Id(type)) found.push_back(&r);
    return found;
  }
  ReadVersion VersionOf(const std::string& program) {
    const std::vector<PeResource> resources = ResourcesOf(program);
    const std::vector<const PeResource*> versions = OfType(resources, 16);
    EXPECT_EQ(versions.size(), 1u);
    if (versions.empty()) return {};
    EXPECT_EQ(versions[0]->name, PeResourceKey::Id(1));
    EXPECT_EQ(versions[0]->language, kJapanese);
    return ReadVersionResource(versions[0]->data);
  }
  // The program carries exactly these images as its icon, in RT_GROUP_ICON 1.
  void ExpectIcon(const std::string& program, const std::vector<IcoImage>& images) {
    const std::vector<PeResource> resources = ResourcesOf(program);
    const std::vector<const PeResource*> groups = OfType(resources, 14), icons = OfType(resources, 3);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->name, PeResourceKey::Id(1));
    EXPECT_EQ(groups[0]->language, kJapanese);
    ASSERT_EQ(icons.size(), images.size());
    const Bytes& group = groups[0]->data;
    ASSERT_EQ(group.size(), 6 + 14 * images.size());
    EXPECT_EQ(U16(group, 4), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(i);
      const uint16_t id = U16(group, 6 + 14 * i + 12);
      const PeResource* icon = FindPeResource(resources, PeResourceKey::Id(3), PeResourceKey::Id(id), kJapanese);
      ASSERT_NE(icon, nullptr) << "the group names icon " << id;
      EXPECT_EQ(icon->data, images[i].data);
      EXPECT_EQ(group[6 + 14 * i], images[i].width);
      EXPECT_EQ(U32(group, 6 + 14 * i + 8), images[i].data.size());
    }
  }
  // `program` carries the icon groups and images of `stub`, as they are.
  void ExpectKeptIcons(const std::string& stub, const std::string& program) {
    const std::vector<PeResource> before = ResourcesOf(stub), after = ResourcesOf(program);
    for (uint16_t type : {3, 14}) {
      SCOPED_TRACE(type);
      const std::vector<const PeResource*> had = OfType(before, type), has = OfType(after, type);
      ASSERT_EQ(has.size(), had.size());
      ASSERT_FALSE(had.empty());
      for (size_t i = 0; i < had.size(); ++i) {
        EXPECT_EQ(has[i]->name, had[i]->name);
        EXPECT_EQ(has[i]->language, had[i]->language);
        EXPECT_EQ(has[i]->data, had[i]->data);
      }
    }
  }
  // The package and its digest are sound, as list and verify read them.
  void ExpectSoundPackage(const std::string& program) {
    const Result verified = Run({"verify", program});
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
    const Result listed = Run({"list", program});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find("a.dat"), std::string::npos) << listed.out;
  }

  TemporaryFolder folder_{"program-looks-test"};
  std::string stub_;
};

// The title feeds both ProductName and FileDescription. The version is kept as text, "1.01", and
// also read as the numbers 1 and 1 for the fixed fields.
const char kSampleSetup[] = "CompanyName=ExampleSoft\r\nGameTitle=サンプルゲーム\r\nUpdaterVersion=1.01\r\n";

// build and embed write the program through files, the package copied into it in slices
// and its digest and checksum made on the way; pack writes the package the same way. The
// bytes are those of the package made whole in memory (WritePackage) and embedded whole
// (EmbedPackageWithDigest) with the same icon and version information, for each way of
// packing, into the bare updater and into one that already carries a package.
TEST_F(ProgramLooksTest, WhatIsWrittenThroughFilesIsWhatIsMadeInMemory) {
  if (stub_.empty()) return;
  const std::string folder = Update("in", kSampleSetup);
  Write(folder + "/big.bin", RandomBytes(1300000, 4));  // stored, more than one slice
  Write(folder + "/text.txt", TextLikeBytes(40000, 5));
  Write(folder + "/empty", {});
  Write(Path("game.ico"), Ico(SampleImages()));
  const std::string time = "2026-05-01T12:00:00Z";
  const std::vector<std::string> names = {"UPDATE.INI", "a.dat", "big.bin", "empty", "text.txt"};  // byte order
  const struct {
    const char* option;
    PackerEntry::Storage storage;
    LzParse parse;
  } cases[] = {
      {"--threads=0", PackerEntry::Storage::Auto, LzParse::Optimal},
      {"--fast", PackerEntry::Storage::Auto, LzParse::Lazy},
      {"--store", PackerEntry::Storage::Stored, LzParse::Optimal},
  };
  const Bytes stub = Read(stub_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string out = Path(std::string("out") + c.option);
    const std::string program = out + "/update.exe";
    fs::create_directories(out + "/embedded");
    fs::create_directories(out + "/again");
    const Result packed = Run({"pack", folder, "-o", out + "/update.qpk", "--time=" + time, c.option});
    ASSERT_EQ(packed.code, 0) << packed.err;
    const Result built = Run({"build", folder, "-o", program, "--stub", stub_, "--icon", Path("game.ico"),
                              "--time=" + time, c.option});
    ASSERT_EQ(built.code, 0) << built.err;

    std::vector<PackerEntry> entries;
    for (const std::string& name : names) {
      PackerEntry entry{name, Read(folder + "/" + name), *qpk::ParseTimeOption(time)};
      entry.storage = c.storage;
      entries.push_back(std::move(entry));
    }
    PackOptions packOptions;
    packOptions.parse = c.parse;
    Bytes package;
    std::string error;
    ASSERT_TRUE(WritePackage(entries, packOptions, &package, &error)) << error;
    EXPECT_TRUE(Read(out + "/update.qpk") == package) << "the packages differ";

    qpk::Options options;
    options.output = program;
    options.icon = Path("game.ico");
    std::ostringstream messages;
    qpk::Reporter report(messages);
    std::vector<IconImage> icon;
    std::vector<PeResource> looks;
    const std::optional<Bytes> script = qpk::PackageScript(package);
    ASSERT_TRUE(script.has_value());
    ASSERT_TRUE(qpk::ReadIconOption(options, &icon, report)) << messages.str();
    ASSERT_TRUE(qpk::ProgramResources(options, icon, &*script, &looks, report)) << messages.str();
    Bytes inMemory;
    ASSERT_TRUE(EmbedPackageWithDigest(stub, package, looks, &inMemory, &error)) << error;
    EXPECT_TRUE(Read(program) == inMemory) << "the programs differ";

    ASSERT_EQ(Run({"embed", stub_, out + "/update.qpk", "-o", out + "/embedded/update.exe", "--icon",
                   Path("game.ico")}).code, 0);
    EXPECT_TRUE(Read(out + "/embedded/update.exe") == inMemory) << "embed differs";
    // Into the built program: its resource section is rewritten in place.
    ASSERT_EQ(Run({"embed", program, out + "/update.qpk", "-o", out + "/again/update.exe"}).code, 0);
    Bytes again;
    options.icon.clear();
    ASSERT_TRUE(qpk::ProgramResources(options, {}, &*script, &looks, report)) << messages.str();
    ASSERT_TRUE(EmbedPackageWithDigest(inMemory, package, looks, &again, &error)) << error;
    EXPECT_TRUE(Read(out + "/again/update.exe") == again) << "embed into a built program differs";
  }
}

TEST_F(ProgramLooksTest, BuildWritesTheIconAndTheScriptsVersionInformation) {
  const std::string folder = Update("in", kSampleSetup);
  Write(Path("game.ico"), Ico(SampleImages()));
  // A fixed time, given to build and pack alike, because the programs made here are compared byte
  // for byte.
  const std::string time = "--time=2026-05-01T12:00:00Z";
  const Result built = Run({"build", folder, "-o", Path("update.exe"), "--stub", stub_, "--icon", Path("game.ico"), time});
  ASSERT_EQ(built.code, 0) << built.err;
  EXPECT_EQ(built.err, "");
  ExpectIcon(Path("update.exe"), SampleImages());
  const ReadVersion version = VersionOf(Path("update.exe"));
  EXPECT_EQ(version.strings, (std::map<std::u16string, std::u16string>{
                                 {u"CompanyName", u"ExampleSoft"},
                                 {u"FileDescription", u"サンプルゲーム アップデータ 1.01"},
                                 {u"FileVersion", u"1.01"},
                                 {u"InternalName", u"update"},
                                 {u"OriginalFilename", u"update.exe"},
                                 {u"ProductName", u"サンプルゲーム"},
                                 {u"ProductVersion", u"1.01"}}));
  EXPECT_EQ(version.fixed[2], 0x00010001u) << "1.01 is 1.1.0.0";
  EXPECT_EQ(version.fixed[3], 0u);
  EXPECT_EQ(version.fixed[4], 0x00010001u);
  ExpectSoundPackage(Path("update.exe"));

  // The same inputs give the same bytes, and embed gives what build gave.
  fs::create_directories(Path("again"));
  fs::create_directories(Path("embedded"));
  // The output goes to another folder under the same file name. InternalName and OriginalFilename
  // are taken from that name, so a different one would change the bytes.
  ASSERT_EQ(Run({"build", folder, "-o", Path("again/update.exe"), "--stub", stub_, "--icon", Path("game.ico"), time}).code, 0);
  EXPECT_EQ(Read(Path("again/update.exe")), Read(Path("update.exe")));
  ASSERT_EQ(Run({"pack", folder, "-o", Path("update.qpk"), time}).code, 0);
  // embed is given only the package, yet it must arrive at the same version information, so the
  // texts have to come from the script inside the package.
  ASSERT_EQ(Run({"embed", stub_, Path("update.qpk"), "-o", Path("embedded/update.exe"), "--icon", Path("game.ico")}).code, 0);
  EXPECT_EQ(Read(Path("embedded/update.exe")), Read(Path("update.exe")));

  // Without --icon the program keeps the icon it has; another icon replaces it whole.
  ASSERT_EQ(Run({"embed", Path("update.exe"), Path("update.qpk"), "-o", Path("kept.exe")}).code, 0);
  ExpectIcon(Path("kept.exe"), SampleImages());
  // One image where there were three, so that ExpectIcon would notice the second and third of the
  // old icon if they remained.
  const std::vector<IcoImage> other = {{48, 48, 1, 8, Bitmap(48, 48, 8, 9)}};
  Write(Path("other.ico"), Ico(other));
  ASSERT_EQ(Run({"embed", Path("update.exe"), Path("update.qpk"), "-o", Path("other.exe"), "--icon", Path("other.ico")}).code, 0);
  ExpectIcon(Path("other.exe"), other);
  EXPECT_EQ(VersionOf(Path("other.exe")).strings.at(u"OriginalFilename"), u"other.exe");
  ExpectSoundPackage(Path("other.exe"));
}

TEST_F(ProgramLooksTest, OptionsOverrideTheScript) {
  const std::string folder = Update("in", kSampleSetup);
  const Result built = Run({"build", folder, "-o", Path("パッチ.exe"), "--stub", stub_, "--company", "株式会社サンプル",
                            "--product", "Sample Game", "--description", "Sample Game updater", "--file-version",
                            "2.0.3.4", "--copyright", "© 2026 Example"});
  ASSERT_EQ(built.code, 0) << built.err;
  const ReadVersion version = VersionOf(Path("パッチ.exe"));
  // InternalName and OriginalFilename have no option here and follow the output's name, Japanese
  // characters included. LegalCopyright appears only because an option gave it.
  EXPECT_EQ(version.strings, (std::map<std::u16string, std::u16string>{
                                 {u"CompanyName", u"株式会社サンプル"},
                                 {u"FileDescription", u"Sample Game updater"},
                                 {u"FileVersion", u"2.0.3.4"},
                                 {u"InternalName", u"パッチ"},
                                 {u"LegalCopyright", u"© 2026 Example"},
                                 {u"OriginalFilename", u"パッチ.exe"},
                                 {u"ProductName", u"Sample Game"},
                                 {u"ProductVersion", u"1.01"}}));
  EXPECT_EQ(version.fixed[2], 0x00020000u);
  EXPECT_EQ(version.fixed[3], 0x00030004u);
  EXPECT_EQ(version.fixed[4], 0x00010001u) << "the product version stays UpdaterVersion's";
  // Without --icon, the stub's own icon.
  ExpectKeptIcons(stub_, Path("パッチ.exe"));
}

TEST_F(ProgramLooksTest, TheScriptsTitleAndVersionAsTheUpdaterShowsThem) {
  const struct {
    const char* name;
    std::string setup;
    std::vector<std::string> options;
    std::map<std::u16string, std::u16string> strings;  // those that differ from the defaults below
    uint32_t fileHigh, fileLow, productHigh;
    // Null means that the error stream must be empty, so an unexpected warning fails the case too.
    const char* warning;
  } cases[] = {
      {"a title of its own, no version",
       "CompanyName=Soft\r\nGameTitle=ゲーム\r\nUpdaterTitle=表示ソフト \"特別版\"\r\n", {},
       {{u"FileDescription", u"表示ソフト \"特別版\""}}, 0, 0, 0, nullptr},
      {"no version: no blank after the title", "CompanyName=Soft\r\nGameTitle=ゲーム\r\n", {},
       {{u"FileDescription", u"ゲーム アップデータ"}}, 0, 0, 0, nullptr},
      {"a quoted value, read as the updater reads it",
       "CompanyName=\" Soft \"\r\nGameTitle=ゲーム\r\nUpdaterVersion=Ver 2.10b\r\n", {},
       {{u"CompanyName", u" Soft "}, {u"FileDescription", u"ゲーム アップデータ Ver 2.10b"},
        {u"FileVersion", u"Ver 2.10b"}, {u"ProductVersion", u"Ver 2.10b"}},
       0x0002000A, 0, 0x0002000A, nullptr},
      {"a number the fixed fields cannot hold", "CompanyName=Soft\r\nGameTitle=ゲーム\r\nUpdaterVersion=20260501\r\n",
       {}, {{u"FileDescription", u"ゲーム アップデータ 20260501"}, {u"FileVersion", u"20260501"},
            {u"ProductVersion", u"20260501"}},
       0, 0, 0, "UpdaterVersion \"20260501\" has a number above 65535"},
      {"... which --file-version gives", "CompanyName=Soft\r\nGameTitle=ゲーム\r\nUpdaterVersion=20260501\r\n",
       {"--file-version", "26.5.1.0"},
       {{u"FileDescription", u"ゲーム アップデータ 20260501"}, {u"FileVersion", u"26.5.1.0"},
        {u"ProductVersion", u"20260501"}},
       0x001A0005, 0x00010000, 0x001A0005, nullptr},
      {"no UpdaterVersion: the product version is the file version's", "CompanyName=Soft\r\nGameTitle=ゲーム\r\n",
       {"--file-version", "1.0.0.7", "--copyright", ""},
       {{u"FileDescription", u"ゲーム アップデータ"}, {u"FileVersion", u"1.0.0.7"}, {u"ProductVersion", u"1.0.0.7"}},
       0x00010000, 7, 0x00010000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Update("in", c.setup);
    std::vector<std::string> args = {"build", folder, "-o", Path("u.exe"), "--stub", stub_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result built = Run(args);
    ASSERT_EQ(built.code, 0) << built.err;
    if (c.warning) {
      EXPECT_NE(built.err.find(std::string("qpk: ") + Path("u.exe") + ": warning: " + c.warning), std::string::npos)
          << built.err;
    } else {
      EXPECT_EQ(built.err, "");
    }
    std::map<std::u16string, std::u16string> expected = {{u"CompanyName", u"Soft"},
                                                         {u"InternalName", u"u"},
                                                         {u"OriginalFilename", u"u.exe"},
                                                         {u"ProductName", u"ゲーム"}};
    // Assignment replaces a default as well as adding to them: the quoted CompanyName, with its
    // blanks, takes the place of "Soft".
    for (const auto& [key, text] : c.strings) expected[key] = text;
    const ReadVersion version = VersionOf(Path("u.exe"));
    EXPECT_EQ(version.strings, expected);
    EXPECT_EQ(version.fixed[2], c.fileHigh);
    EXPECT_EQ(version.fixed[3], c.fileLow);
    EXPECT_EQ(version.fixed[4], c.productHigh);
  }
}

TEST_F(ProgramLooksTest, AStubsOwnIconsAndVersionsAreReplacedWhole) {
  // A stub with a named icon group (which Explorer would pick first), icons of its own
  // and a version resource in English.
  const auto english = [](uint16_t type, PeResourceKey name, Bytes data) {
    PeResource r;
    r.type = PeResourceKey::Id(type);
    r.name = std::move(name);
    r.language = 1033;
    r.data = std::move(data);
    return r;
  };
  // Icon 1 has the id of a new image and icon 7 lies beyond the three new ones, so both a clash
  // and a leftover would show. The group holds a header with no entries. The version's text is not
  // a version block, so ReadNode would refuse it if it were kept.
  const std::vector<PeResource> own = {english(14, PeResourceKey::Name(u"MAINICON"), {0, 0, 1, 0, 0, 0}),
                                       english(3, PeResourceKey::Id(1), Bitmap(16, 16, 1, 3)),
                                       english(3, PeResourceKey::Id(7), Bitmap(16, 16, 1, 4)),
                                       english(16, PeResourceKey::Id(1), BytesOf("old version"))};
  Bytes stub;
  std::string error;
  // Added to what the real updater has, so the stub carries two sets of icons: its own and these.
  ASSERT_TRUE(SetPeResources(Read(stub_), own, &stub, &error)) << error;
  Write(Path("stub.exe"), stub);

  Write(Path("game.ico"), Ico(SampleImages()));
  const std::string folder = Update("in", kSampleSetup);
  ASSERT_EQ(Run({"build", folder, "-o", Path("u.exe"), "--stub", Path("stub.exe"), "--icon", Path("game.ico")}).code, 0);
  ExpectIcon(Path("u.exe"), SampleImages());
  EXPECT_EQ(VersionOf(Path("u.exe")).strings.at(u"ProductName"), u"サンプルゲーム");

  // Without --icon the stub's icons stay as they are; its version is replaced.
  ASSERT_EQ(Run({"build", folder, "-o", Path("kept.exe"), "--stub", Path("stub.exe")}).code, 0);
  ExpectKeptIcons(Path("stub.exe"), Path("kept.exe"));
  EXPECT_EQ(VersionOf(Path("kept.exe")).strings.at(u"ProductName"), u"サンプルゲーム");
  ExpectSoundPackage(Path("kept.exe"));
}

TEST_F(ProgramLooksTest, BadOptionsAndIconFilesAreRefusedBeforeAnythingIsWritten) {
  const std::string folder = Update("in", kSampleSetup);
  Bytes noImages = Ico(SampleImages());
  noImages[4] = 0;
  Write(Path("empty.ico"), noImages);
  Write(Path("pad.ico"), BytesOf("not an icon at all"));
  // embed takes a finished package where build takes the folder, so one is made first for the
  // second round of the loop.
  ASSERT_EQ(Run({"pack", folder, "-o", Path("u.qpk")}).code, 0);
  const struct {
    std::vector<std::string> options;
    int code;
    // Part of the error text. For the missing file it stops after the path, since what follows is
    // not fixed here.
    std::string says;
  } cases[] = {
      {{"--icon", Path("empty.ico")}, 1, "qpk: " + Path("empty.ico") + ": the icon file holds no images\n"},
      {{"--icon", Path("pad.ico")}, 1, "qpk: " + Path("pad.ico") + ": not an icon file"},
      {{"--icon", Path("missing.ico")}, 1, "qpk: " + Path("missing.ico") + ": "},
      {{"--file-version", "1.2.3"}, 2, "--file-version 1.2.3: give four numbers 0 to 65535"},
      {{"--file-version", "1.2.3.65536"}, 2, "--file-version 1.2.3.65536: give four numbers"},
      {{"--file-version=1.2.3.4x"}, 2, "--file-version 1.2.3.4x: give four numbers"},
      {{"--company", "\xFF\xFE"}, 2, "--company: the value is not UTF-8 text"},
      {{"--icon"}, 2, "--icon needs a value"},
      {{"--copyright", "a", "--copyright", "b"}, 2, "--copyright given twice"},
  };
  for (const char* command : {"build", "embed"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.options[0] + " " + c.says);
      // The comparison goes through std::string because two char pointers would be compared by
      // address and not by their text.
      std::vector<std::string> args = command == std::string("build")
                                          ? std::vector<std::string>{"build", folder, "--stub", stub_}
                                          : std::vector<std::string>{"embed", stub_, Path("u.qpk")};
      // The options under test come last, so that --icon without a value really ends the command
      // line and has no following argument to take as its value.
      args.insert(args.end(), {"-o", Path("u.exe")});
      args.insert(args.end(), c.options.begin(), c.options.end());
      const Result r = Run(args);
      EXPECT_EQ(r.code, c.code);
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      // One output name serves all cases because none may create it; if one did, the cases after
      // it would fail here as well.
      EXPECT_FALSE(fs::exists(Path("u.exe")));
    }
  }
  // pack writes a package and no program, so it must reject the option by name. The icon file
  // given is a bad one too, but the complaint has to be about the option.
  EXPECT_NE(Run({"pack", folder, "-o", Path("x.qpk"), "--icon", Path("empty.ico")}).err.find("unknown option --icon for pack"),
            std::string::npos);
}

}  // namespace
