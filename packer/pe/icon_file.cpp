// Reading .ico files and writing them as a program's icon resources. Every field is read
// through bounds-checked helpers, every sum in 64 bits, so a damaged file is refused with
// its fault, never read past its end.
#include "packer/pe/icon_file.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kDirectorySize = 6;
constexpr uint32_t kEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

bool Fail(std::string* problem, const std::string& what) {
  *problem = what;
  return false;
}

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// A PNG image: its signature, then the IHDR chunk with a sound size, depth and colour
// type. Sets the bit count Windows chooses by, from the colour type and depth.
bool CheckPng(const std::vector<uint8_t>& data, uint16_t* bitCount, std::string* problem) {
  if (data.size() < 8 + 8 + 13 + 4) return Fail(problem, "the PNG image is cut short");
  const uint8_t* p = data.data();
  if (BigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) {
    return Fail(problem, "the PNG image does not begin with its IHDR header");
  }
  const uint32_t width = BigEndian32(p + 16), height = BigEndian32(p + 20);
  const uint8_t depth = p[24], colorType = p[25];
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return Fail(problem, "the PNG image's size " + Size(width, height) + " is not one");
  }
  const bool depthFits = colorType == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                         : colorType == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                         : (colorType == 2 || colorType == 4 || colorType == 6) ? (depth == 8 || depth == 16)
                                                                               : false;
  if (!depthFits) {
    return Fail(problem, "the PNG image's colour type " + std::to_string(colorType) + " with depth " +
                             std::to_string(depth) + " is not one PNG defines");
  }
  const uint32_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  *bitCount = uint16_t(std::min<uint32_t>(32, channels * std::min<uint32_t>(depth, 8)));
  return true;
}

// A bitmap: a BITMAPINFOHEADER (or a later version of it) whose size matches the
// directory's, one plane, a depth Windows draws, no compression but bit fields, and the
// header, masks, palette, colour bitmap and AND mask inside the image.
bool CheckBitmap(const std::vector<uint8_t>& data, uint32_t width, uint32_t height, uint16_t* bitCount,
                 std::string* problem) {
  if (data.size() < 40) return Fail(problem, "the bitmap is too short for its BITMAPINFOHEADER");
  const uint8_t* p = data.data();
  const uint32_t headerSize = U32(p);
  if (headerSize < 40 || headerSize > data.size()) {
    return Fail(problem, "the bitmap's header size " + std::to_string(headerSize) +
                             " is not a BITMAPINFOHEADER's (40, or 108 or 124 for its later forms)");
  }
  const int32_t bitmapWidth = int32_t(U32(p + 4)), bitmapHeight = int32_t(U32(p + 8));
  const uint16_t planes = U16(p + 12), depth = U16(p + 14);
  const uint32_t compression = U32(p + 16), colorsUsed = U32(p + 32);
  // The height counts the colour bitmap and the AND mask, each as tall as the image.
  if (bitmapWidth <= 0 || bitmapHeight <= 0 || bitmapHeight % 2 != 0 || uint32_t(bitmapWidth) != width ||
      uint32_t(bitmapHeight) / 2 != height) {
    return Fail(problem, "the bitmap is " + std::to_string(bitmapWidth) + " wide and " +
                             std::to_string(bitmapHeight) + " high, where an icon of " + Size(width, height) +
                             " has " + std::to_string(width) + " and twice " + std::to_string(height) +
                             " (colour bitmap and mask)");
  }
  if (planes != 1) return Fail(problem, "the bitmap has " + std::to_string(planes) + " planes, not 1");
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    return Fail(problem, "the bitmap's " + std::to_string(depth) + " bits per pixel are not 1, 4, 8, 16, 24 or 32");
  }
  if (compression != kBiRgb && !(compression == kBiBitfields && (depth == 16 || depth == 32))) {
    return Fail(problem, "the bitmap is compressed (compression " + std::to_string(compression) +
                             "), which an icon's bitmap cannot be");
  }
  const uint64_t palette = depth <= 8 ? (colorsUsed != 0 ? colorsUsed : uint64_t(1) << depth) : colorsUsed;
  if (depth <= 8 && palette > (uint64_t(1) << depth)) {
    return Fail(problem, "the bitmap's palette of " + std::to_string(colorsUsed) + " colours is more than " +
                             std::to_string(depth) + " bits per pixel can name");
  }
  const uint64_t masks = (compression == kBiBitfields && headerSize == 40) ? 12 : 0;
  const uint64_t colorRow = (uint64_t(width) * depth + 31) / 32 * 4;
  const uint64_t maskRow = (uint64_t(width) + 31) / 32 * 4;
  const uint64_t needed = headerSize + masks + 4 * palette + (colorRow + maskRow) * height;
  if (needed > data.size()) {
    return Fail(problem, "the bitmap needs " + std::to_string(needed) + " bytes (header, palette, colour "
                         "bitmap and mask) and the image has " + std::to_string(data.size()));
  }
  *bitCount = depth;
  return true;
}

}  // namespace

namespace {

bool ReadImages(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* problem) {
  if (file.size() < kDirectorySize) {
    return Fail(problem, "not an icon file: " + std::to_string(file.size()) + " bytes, too short for its header");
  }
  const uint16_t reserved = U16(file.data()), type = U16(file.data() + 2), count = U16(file.data() + 4);
  if (reserved != 0 || type != 1) {
    return Fail(problem, type == 2 && reserved == 0 ? "a cursor file, not an icon file"
                                                    : "not an icon file (its header is no icon directory)");
  }
  if (count == 0) return Fail(problem, "the icon file holds no images");
  const uint64_t directoryEnd = kDirectorySize + uint64_t(kEntrySize) * count;
  if (directoryEnd > file.size()) {
    return Fail(problem, "the icon file is cut short: its directory of " + std::to_string(count) +
                             " images needs " + std::to_string(directoryEnd) + " bytes, the file has " +
                             std::to_string(file.size()));
  }
  // Every entry's place is checked, and the images held to sharing no byte, before any
  // image is copied: images that do not overlap fit in the file, so the copies together
  // take no more than the file's size, whatever the directory claims.
  struct Span {
    uint64_t offset, end;
    uint32_t index;
  };
  std::vector<Span> spans;
  spans.reserve(count);
  auto which = [&](uint32_t i) {
    const uint8_t* e = file.data() + kDirectorySize + kEntrySize * i;
    const uint32_t width = e[0] ? e[0] : 256, height = e[1] ? e[1] : 256;
    return "image " + std::to_string(i + 1) + " of " + std::to_string(count) + " (" + Size(width, height) + "): ";
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + kDirectorySize + kEntrySize * i;
    const uint32_t size = U32(e + 8), offset = U32(e + 12);
    if (size == 0) return Fail(problem, which(i) + "it is empty");
    if (offset < directoryEnd) {
      return Fail(problem, which(i) + "it starts at byte " + std::to_string(offset) +
                               ", inside the directory (which ends at byte " + std::to_string(directoryEnd) + ")");
    }
    if (uint64_t(offset) + size > file.size()) {
      return Fail(problem, which(i) + "its " + std::to_string(size) + " bytes at byte " + std::to_string(offset) +
                               " run past the end of the file (" + std::to_string(file.size()) + " bytes)");
    }
    spans.push_back({offset, uint64_t(offset) + size, i});
  }
  std::vector<Span> byOffset = spans;
  std::stable_sort(byOffset.begin(), byOffset.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  for (size_t k = 1; k < byOffset.size(); ++k) {
    if (byOffset[k].offset < byOffset[k - 1].end) {
      const uint32_t a = std::min(byOffset[k - 1].index, byOffset[k].index) + 1;
      const uint32_t b = std::max(byOffset[k - 1].index, byOffset[k].index) + 1;
      return Fail(problem, "images " + std::to_string(a) + " and " + std::to_string(b) +
                               " overlap in the file (from byte " + std::to_string(byOffset[k].offset) + ")");
    }
  }
  images->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = file.data() + kDirectorySize + kEntrySize * i;
    IconImage image;
    image.width = e[0];
    image.height = e[1];
    image.colorCount = e[2];
    image.planes = U16(e + 4);
    image.bitCount = U16(e + 6);
    const uint32_t width = image.width ? image.width : 256, height = image.height ? image.height : 256;
    image.data.assign(file.begin() + spans[i].offset, file.begin() + spans[i].end);
    image.png = image.data.size() >= 8 && std::memcmp(image.data.data(), kPngSignature, 8) == 0;
    uint16_t bitCount = 0;
    std::string fault;
    if (image.png ? !CheckPng(image.data, &bitCount, &fault)
                  : !CheckBitmap(image.data, width, height, &bitCount, &fault)) {
      return Fail(problem, which(i) + fault);
    }
    if (image.planes == 0) image.planes = 1;
    if (image.bitCount == 0) image.bitCount = bitCount;
    images->push_back(std::move(image));
  }
  return true;
}

}  // namespace

bool ReadIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images, std::string* problem) {
  images->clear();
  if (ReadImages(file, images, problem)) return true;
  images->clear();
  return false;
}

std::vector<PeResource> IconResources(const std::vector<IconImage>& images, uint16_t groupId,
                                      uint16_t language) {
  std::vector<PeResource> resources;
  PeResource group;
  group.type = PeResourceKey::Id(PeIconGroupType);
  group.name = PeResourceKey::Id(groupId);
  group.language = language;
  Put16(group.data, 0);
  Put16(group.data, 1);
  Put16(group.data, uint32_t(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    PeResource icon;
    icon.type = PeResourceKey::Id(PeIconType);
    icon.name = PeResourceKey::Id(uint16_t(i + 1));
    icon.language = language;
    icon.data = image.data;
    resources.push_back(std::move(icon));
    group.data.push_back(image.width);
    group.data.push_back(image.height);
    group.data.push_back(image.colorCount);
    group.data.push_back(0);
    Put16(group.data, image.planes);
    Put16(group.data, image.bitCount);
    Put32(group.data, uint32_t(image.data.size()));
    Put16(group.data, uint32_t(i + 1));
  }
  resources.push_back(std::move(group));
  return resources;
}
