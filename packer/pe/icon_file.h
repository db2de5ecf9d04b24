// Icon files (.ico) and the resources that make them a program's icon.
//
// An .ico file is a directory (ICONDIR: reserved 0, type 1, a count; then one 16-byte
// ICONDIRENTRY per image: width, height, colour count, reserved, planes, bits per pixel,
// the image's size and its offset in the file) followed by the images, each either a PNG
// file or a device-independent bitmap (a BITMAPINFOHEADER, the palette, the colour
// bitmap and the AND mask, the height counting both bitmaps) without a file header.
// A program carries the same images as RT_ICON resources and one RT_GROUP_ICON whose
// entries repeat the directory's with the RT_ICON id in place of the offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pe/pe_resources.h"

struct IconImage {
  uint8_t width = 0;   // as the directory says it (0: 256 or more)
  uint8_t height = 0;
  uint8_t colorCount = 0;
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  bool png = false;
  std::vector<uint8_t> data;  // the image's bytes as the file holds them
};

// The images of the .ico file `file`, in the file's order. False, with what is wrong and
// where in `problem`, when it is not one a program can show: not an icon directory (a
// cursor file among them), no images, a directory or an image that runs past the end of
// the file, images that overlap the directory or each other, an image that is neither a
// PNG (by its signature and its IHDR header) nor a bitmap with a sound BITMAPINFOHEADER
// whose bitmaps fit in the image. A planes or bit count of 0 in the directory, which
// some tools write, is taken from the image itself, as Windows needs it to choose.
// Every image's place is checked before any image is copied, so reading takes no more
// than the file's size again, whatever its directory claims.
bool ReadIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>* images,
                  std::string* problem);

// The resources that make `images` a program's icon, all in `language`: the images as
// RT_ICON 1, 2, ... in their order, and the group RT_GROUP_ICON `groupId` naming them.
std::vector<PeResource> IconResources(const std::vector<IconImage>& images, uint16_t groupId,
                                      uint16_t language);

constexpr uint16_t PeIconType = 3;        // RT_ICON
constexpr uint16_t PeIconGroupType = 14;  // RT_GROUP_ICON
