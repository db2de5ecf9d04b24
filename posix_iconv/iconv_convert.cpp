#include "posix_iconv/iconv_convert.h"

#include <iconv.h>

#include <cerrno>

bool ConvertWithIconv(const char* to, const char* from, std::string_view in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  std::string result;
  char* source = const_cast<char*>(in.data());
  size_t sourceLeft = in.size();
  char block[256];
  bool ok = true;
  while (sourceLeft > 0) {
    char* target = block;
    size_t targetLeft = sizeof block;
    const size_t done = iconv(cd, &source, &sourceLeft, &target, &targetLeft);
    result.append(block, size_t(target - block));
    if (done == size_t(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {  // the shift state's end (none for the encodings used here, but it is the protocol)
    char* target = block;
    size_t targetLeft = sizeof block;
    ok = iconv(cd, nullptr, nullptr, &target, &targetLeft) != size_t(-1);
    result.append(block, size_t(target - block));
  }
  iconv_close(cd);
  if (ok) *out = std::move(result);
  return ok;
}
