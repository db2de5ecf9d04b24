// The PE resource writer of `qpk embed` on any file as the stub: a small package goes in
// as UPDATE 102 (language 1041). Whenever that succeeds, the result reads back with
// ReadPeResources and holds exactly the stub's own resources (the first of each type, name
// and language, in the order Windows searches them) with the package as UPDATE 102 1041,
// its checksum is right, and embedding the same package into it again, when not refused, gives
// the same resources (and the same bytes when the tree is rewritten in place).
#include <cstdlib>
#include <string>
#include <vector>

#include "qpk_format/package_resource.h"
#include "packer/lz/package_writer.h"
#include "packer/pe/pe_embed.h"
#include "packer/pe/pe_resources.h"

namespace {

const PeResourceKey kType = PackageResourceTypeKey();
const PeResourceKey kName = PeResourceKey::Id(PackageResourceId);
constexpr uint16_t kLanguage = PackageResourceLanguage;

const std::vector<uint8_t>& Package() {
  static const std::vector<uint8_t> package = [] {
    const std::string script = "[SETUP]\r\nGameDir=G\r\n[UPDATE]\r\nUpdateFile00=a.dat\r\n";
    std::vector<uint8_t> image;
    std::string error;
    if (!WritePackage({{"UPDATE.INI", {script.begin(), script.end()}, 0x01D5000000000000ull},
                       {"a.dat", std::vector<uint8_t>(300, 'a'), 0x01D5000000000000ull}},
                      [] { PackOptions o; o.threads = 1; return o; }(), &image, &error))
      abort();
    return image;
  }();
  return package;
}

// Windows' search order of one directory level: named entries first, by code units, then
// ids ascending.
int Compare(const PeResourceKey& a, const PeResourceKey& b) {
  if (a.isId != b.isId) return a.isId ? 1 : -1;
  if (a.isId) return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}
int Compare(const PeResource& a, const PeResource& b) {
  if (int c = Compare(a.type, b.type)) return c;
  if (int c = Compare(a.name, b.name)) return c;
  return a.language < b.language ? -1 : a.language > b.language ? 1 : 0;
}
bool SameKey(const PeResource& a, const PeResource& b) { return Compare(a, b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  const std::vector<uint8_t>& package = Package();
  std::vector<uint8_t> out = {1, 2, 3};
  std::string error;
  if (!SetPeResource(image, kType, kName, kLanguage, package, &out, &error)) {
    if (error.empty()) abort();                        // a refusal says why
    if (out != std::vector<uint8_t>{1, 2, 3}) abort();  // and writes nothing
    return 0;
  }

  // The stub's resources as they should come out: the first of each key, the package's
  // bytes in place of (or besides) the old one, sorted.
  std::vector<PeResource> input;
  if (!ReadPeResources(image, &input, &error)) abort();  // embedded into what it cannot read
  std::vector<PeResource> expected;
  for (const PeResource& r : input) {
    bool seen = false;
    for (const PeResource& e : expected) seen = seen || SameKey(e, r);
    if (!seen) expected.push_back(r);
  }
  PeResource wanted;
  wanted.type = kType, wanted.name = kName, wanted.language = kLanguage;
  bool replaced = false;
  for (PeResource& e : expected) {
    if (SameKey(e, wanted)) e.data = package, replaced = true;
  }
  if (!replaced) {
    wanted.data = package;
    expected.push_back(wanted);
  }

  std::vector<PeResource> output;
  if (!ReadPeResources(out, &output, &error)) abort();
  if (output.size() != expected.size()) abort();
  for (size_t i = 0; i < output.size(); ++i) {
    if (i > 0 && Compare(output[i - 1], output[i]) >= 0) abort();  // out of order or twice
    const PeResource* e = nullptr;
    for (const PeResource& candidate : expected) {
      if (SameKey(candidate, output[i])) e = &candidate;
    }
    if (e == nullptr || e->data != output[i].data) abort();
    if (e->codePage != output[i].codePage && !(SameKey(*e, wanted) && !replaced)) abort();
  }
  const PeResource* found = FindPeResource(output, kType, kName, kLanguage);
  if (found == nullptr || found->data != package) abort();

  uint64_t field = 0;
  if (!PeChecksumOffset(out, &field) || field + 4 > out.size()) abort();
  const uint32_t stored = uint32_t(out[field]) | uint32_t(out[field + 1]) << 8 |
                          uint32_t(out[field + 2]) << 16 | uint32_t(out[field + 3]) << 24;
  if (PeChecksum(out, field) != stored) abort();

  // The result is a stub like any other: the same package again gives the same resources,
  // and, when the tree is rewritten in place, the same bytes. (An image one of whose other
  // directories claims the resource section's addresses gets a new section each time.)
  std::vector<uint8_t> again;
  PeResourcePlacement placement;
  // It may be refused (a directory claiming the new section's addresses keeps the tree from
  // being rewritten in place, and the gap for another section header may be used up), but
  // with a reason.
  error.clear();
  if (!SetPeResource(out, kType, kName, kLanguage, package, &again, &error, &placement)) {
    if (error.empty()) abort();
    return 0;
  }
  if (placement == PeResourcePlacement::Replaced && again != out) abort();
  std::vector<PeResource> reread;
  if (!ReadPeResources(again, &reread, &error) || reread.size() != output.size()) abort();
  for (size_t i = 0; i < reread.size(); ++i) {
    if (!SameKey(reread[i], output[i]) || reread[i].data != output[i].data ||
        reread[i].codePage != output[i].codePage)
      abort();
  }
  return 0;
}
