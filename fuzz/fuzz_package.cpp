// The package opener on any image, then the extraction of every entry it accepts, as
// the updater extracts them: to a file, through the free-space check, the decoder and
// the temporary file beside the target.
#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  ResetFuzzMachine();
  if (!UsePackage(data, uint32_t(size))) return 0;
  // Only the first few entries: each costs a file write.
  const uint32_t entries = UpdateSession.OpenedPackage->Header.EntryCount;
  const uint32_t count = entries < 8 ? entries : 8;
  for (uint32_t i = 0; i < count; ++i) {
    ExtractPackageFile(UpdateSession.PackageEntries[i].EntryName, "C:\\Game\\out.bin", i & 1);
  }
  ReleaseOpenedPackage();
  if (host::LiveAllocations() != 0) abort();  // every block the extraction took is freed
  return 0;
}
