// The host's GetPrivateProfileStringA on any file, for sections and keys named by the
// input's own first line, into buffers of every small size.
#include <cstring>
#include <string>

#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFuzzMachine();
  PutFuzzFile("f.ini", data, size);
  // The first line, if it holds "section=key", names what is asked for besides the
  // usual SETUP keys.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string first = text.substr(0, text.find('\n'));
  const size_t equals = first.find('=');
  const std::string section = equals == std::string::npos ? "SETUP" : first.substr(0, equals);
  const std::string key = equals == std::string::npos ? "GameTitle" : first.substr(equals + 1);
  const char* sections[] = {section.c_str(), "SETUP", "UPDATE"};
  const char* keys[] = {key.c_str(), "GameTitle", "UpdateFile00"};
  for (const char* s : sections) {
    for (const char* k : keys) {
      for (DWORD capacity : {1u, 2u, 3u, 8u, 260u}) {
        char buffer[261];
        memset(buffer, 'x', sizeof buffer);
        const DWORD n = GetPrivateProfileStringA(s, k, "?", buffer, capacity, "C:\\f.ini");
        // The result fits the buffer and is terminated inside it.
        if (n >= capacity || buffer[n] != 0 || buffer[capacity] != 'x') abort();
      }
    }
  }
  return 0;
}
