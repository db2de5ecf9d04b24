// LoadInstallSettings on any SETUP.INI: its keys, lists and numbers read into the
// session's fixed fields, its messages shown, nothing written outside them.
#include "fuzz/fuzz_machine.h"
#include "settings/install_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzMachine();
  PutFuzzFile("Game/SETUP.INI", data, size);
  lstrcpyA(UpdateSession.InstPath, "C:\\Game");
  lstrcpyA(UpdateSession.SetupIniPath, "C:\\Game\\SETUP.INI");
  UpdateSession.KeysOptional = 0;
  LoadInstallSettings();
  return 0;
}
