// NextListItem over any list text: every call stays inside the text and the slot, and
// the walk ends (each item taken moves the cursor forward).
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/session.h"
#include "settings/settings_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  const char* cursor = text.c_str();
  for (size_t items = 0;; ++items) {
    if (items > size + 1) abort();  // more items than bytes: the walk does not end
    char slot[ListItemBytes];
    const char* before = cursor;
    if (!NextListItem(slot, &cursor)) break;
    if (cursor <= before || cursor > text.c_str() + size + 1) abort();
    if (strnlen(slot, sizeof slot) == sizeof slot) abort();  // terminated inside the slot
  }
  return 0;
}
