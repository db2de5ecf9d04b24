// Reading the resources of a Windows PE image (32- or 64-bit), for the publisher tool and
// the tests: every resource's type, name, language and bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A resource type or name: an integer id, or a string (UTF-16 as stored).
struct PeResourceKey {
  bool isId = true;
  uint16_t id = 0;
  std::u16string name;

  static PeResourceKey Id(uint16_t id) { return {true, id, {}}; }
  static PeResourceKey Name(const std::u16string& name) { return {false, 0, name}; }
  bool operator==(const PeResourceKey&) const = default;
};

struct PeResource {
  PeResourceKey type;
  PeResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  uint32_t dataRva = 0;  // where the bytes lie in the loaded image
  std::vector<uint8_t> data;
};

// Every resource of `image`, in directory order. False, with what is wrong and where in
// `error`, when the image is not a PE image or its resource directory is damaged (every
// offset is checked against the file; a table referenced twice, or resources whose data
// add up to more than the file, count as damage). An image without resources gives an
// empty list.
bool ReadPeResources(const std::vector<uint8_t>& image, std::vector<PeResource>* resources,
                     std::string* error);

// The first resource of that type, name and language, or null.
const PeResource* FindPeResource(const std::vector<PeResource>& resources,
                                 const PeResourceKey& type, const PeResourceKey& name,
                                 uint16_t language);
