// ReadDeltaEntry with any data, then ApplyPatch of every patch it accepts (the first 16)
// to a fixed old file of a few KiB (fuzz/fuzz_patch_source.h), within the least work
// block and within a larger one. The applier must never read the old file outside the
// SourceSize the patch claims, never give more than ResultSize bytes, report exactly
// what it gave, end Ok only with ResultSize bytes of ResultDigest, and do the same
// whatever its work block's size. A patch is cut off after 4 MiB of result (the sink
// refuses), so that every input stays quick.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_patch_source.h"
#include "qpk_format/package_patch.h"

namespace {

constexpr uint64_t kMostResult = 4 << 20;

struct Applying {
  const std::vector<uint8_t>* source;
  uint64_t claimedSource;
  uint64_t resultSize;
  uint64_t offered = 0;  // bytes handed to the sink, a refused piece included
  uint64_t given = 0;    // bytes it took
  uint64_t digest = 0;
};

int Read(void* context, uint64_t offset, uint8_t* to, uint32_t count) {
  Applying& a = *static_cast<Applying*>(context);
  if (offset > a.claimedSource || count > a.claimedSource - offset) abort();
  if (offset > a.source->size() || count > a.source->size() - offset) return 0;  // beyond the real file
  std::memcpy(to, a.source->data() + offset, count);
  return 1;
}

int Take(void* context, const uint8_t* bytes, uint32_t count) {
  Applying& a = *static_cast<Applying*>(context);
  if (count > a.resultSize - a.given) abort();
  a.offered += count;
  if (a.given + count > kMostResult) return 0;
  a.digest = DeltaDigest(a.digest, bytes, count);
  a.given += count;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  static const std::vector<uint8_t> source = FuzzPatchSource();
  // A heap block of its own, so that any read past the data is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  std::memcpy(copy.get(), data, size);
  DeltaView view;
  if (ReadDeltaEntry(copy.get(), uint32_t(size), &view) != DeltaFault::None) return 0;
  if (view.Data != copy.get() || view.Size != size) abort();
  const uint32_t patches = view.PatchCount < 16 ? view.PatchCount : 16;
  for (uint32_t k = 0; k < patches; ++k) {
    const DeltaPatchView patch = DeltaPatchAt(view, k);
    if (patch.Stream < copy.get() || uint64_t(patch.Stream - copy.get()) + patch.StreamLength > size) abort();
    PatchReport reports[2];
    uint64_t digests[2];
    for (int w = 0; w < 2; ++w) {
      const uint32_t workSize = w == 0 ? PatchMinWork : PatchMinWork + 100003;
      std::unique_ptr<uint8_t[]> work(new uint8_t[workSize]);
      Applying applying{&source, patch.SourceSize, view.ResultSize};
      reports[w] = ApplyPatch(view, patch, work.get(), workSize, Read, Take, &applying);
      digests[w] = applying.digest;
      if (reports[w].written != applying.offered) abort();
      if (reports[w].status == PatchStatus::Ok &&
          (applying.given != view.ResultSize || applying.digest != view.ResultDigest)) {
        abort();
      }
    }
    if (reports[0].status != reports[1].status || reports[0].written != reports[1].written || digests[0] != digests[1]) {
      abort();
    }
  }
  return 0;
}
