// The package opener on any image, then the extraction of every entry it accepts, as
// the updater extracts them: to a file, through the free-space check, the decoder and
// the temporary file beside the target.
#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  ResetFuzzMachine();
  Package* package = OpenPackage(data, uint32_t(size));
  if (package == nullptr) return 0;
  UpdateSession.PackageImage = data;
  UpdateSession.PackageImageSize = uint32_t(size);
  UpdateSession.OpenedPackage = package;
  UpdateSession.PackageEntries = PackageEntriesOf(package);
  // Only the first few entries: each costs a file write.
  const uint32_t count = package->Header.EntryCount < 8 ? package->Header.EntryCount : 8;
  for (uint32_t i = 0; i < count; ++i) {
    ExtractPackageFile(UpdateSession.PackageEntries[i].EntryName, "C:\\Game\\out.bin", i & 1);
  }
  GlobalFree(package);
  UpdateSession.OpenedPackage = nullptr;
  if (host::LiveAllocations() != 0) abort();  // every block the extraction took is freed
  return 0;
}
