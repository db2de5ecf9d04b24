#include "cp932_text/device_names.h"

#include "cp932_text/cp932_case.h"

namespace {

const char* const DeviceNames[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
const char* const NumberedDevices[] = {"com", "lpt"};
const uint8_t DeviceNumbers[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0xB9, 0xB2, 0xB3};

// Whether the `length` bytes at `stem`, folded, are `name`.
int StemIs(const char* stem, uint32_t length, const char* name) {
  uint32_t i = 0;
  for (; i < length && name[i] != 0; ++i) {
    if (FoldAscii(uint8_t(stem[i])) != uint8_t(name[i])) return 0;
  }
  return i == length && name[i] == 0;
}

}  // namespace

int IsDeviceName(const char* component, uint32_t length) {
  uint32_t stem = 0;
  while (stem < length && component[stem] != '.' && component[stem] != ' ') ++stem;
  for (const char* name : DeviceNames) {
    if (StemIs(component, stem, name)) return 1;
  }
  if (stem != 4) return 0;
  for (const char* name : NumberedDevices) {
    if (!StemIs(component, 3, name)) continue;
    for (uint8_t number : DeviceNumbers) {
      if (uint8_t(component[3]) == number) return 1;
    }
  }
  return 0;
}
