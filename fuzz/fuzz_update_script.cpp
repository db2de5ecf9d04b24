// ReadUpdateEntries on any update script, for every installation mode bit: the tables
// never grow past their capacity.
#include <cstdlib>

#include "app/update_script.h"
#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzMachine();
  PutFuzzFile("TEMP/UPDATE.INI", data, size);
  for (uint32_t mode : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    int hasUpdate = 0, hasCopy = 0;
    ReadUpdateEntries("C:\\TEMP\\UPDATE.INI", mode, &hasUpdate, &hasCopy);
    if (UpdateSession.UpdateActionCount < 0 || UpdateSession.UpdateActionCount > MaxUpdateEntries ||
        UpdateSession.DiscCopyActionCount < 0 || UpdateSession.DiscCopyActionCount > MaxUpdateEntries)
      abort();
    for (int i = 0; i < UpdateSession.UpdateActionCount; ++i) {
      const UpdateActionRecord& a = UpdateSession.UpdateAction[i];
      if (a.NameOffset < 0 || a.NameOffset > lstrlenA(a.TargetPath)) abort();
    }
  }
  return 0;
}
