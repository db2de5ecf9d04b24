// The PE resource reader of qpk on any file: it answers with a list or an error, every
// resource's bytes lie inside the file, and all of them together are no more than the
// file (tables or data entries referenced over and over must not multiply them).
#include <cstdlib>
#include <string>
#include <vector>

#include "packer/pe/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  std::vector<PeResource> resources;
  std::string error;
  if (!ReadPeResources(image, &resources, &error)) {
    if (error.empty()) abort();  // a refusal says why
    return 0;
  }
  size_t total = 0;
  for (const PeResource& r : resources) {
    total += r.data.size();
    if (total > size) abort();
  }
  return 0;
}
