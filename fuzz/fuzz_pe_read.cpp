// The PE resource reader of qpk on any file: it answers with a list or an error, and
// every resource's bytes lie inside the file.
#include <cstdlib>
#include <string>
#include <vector>

#include "packer/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  std::vector<PeResource> resources;
  std::string error;
  if (!ReadPeResources(image, &resources, &error)) {
    if (error.empty()) abort();  // a refusal says why
    return 0;
  }
  for (const PeResource& r : resources) {
    if (r.data.size() > size) abort();
  }
  return 0;
}
