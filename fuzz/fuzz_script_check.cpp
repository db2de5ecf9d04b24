// `qpk check` of any update script, with any package entry names: the input is the
// script, then (after the first two NUL bytes) the entry names, one after each further
// NUL. The check never crashes or hangs, always examines the script, says where and what
// each finding is, in UTF-8, and gives the same findings when asked twice. Read as a
// script file, the script either is refused with a reason in UTF-8, or gives code page
// 932 text: the file itself when taken as code page 932, else what reads back as the
// file's text.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "packer/check/script_check.h"
#include "packer/text/script_text.h"
#include "packer/system/tool_platform.h"

namespace {

bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || (length == 2 && c < 0xC2) || i + length > text.size()) return false;
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const uint8_t t = uint8_t(text[i + k]);
      if ((t >> 6) != 2) return false;
      code = code << 6 | (t & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The check's temporary copies in memory when the machine has a tmpfs.
  struct stat shm;
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find(std::string("\0\0", 2));
  const std::vector<uint8_t> script(input.begin(), split == std::string::npos ? input.end() : input.begin() + split);
  std::vector<std::string> names;
  if (split != std::string::npos) {
    for (size_t at = split + 2;;) {
      const size_t end = input.find('\0', at);
      names.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }

  std::vector<ScriptFinding> findings, again;
  std::string problem;
  if (!CheckUpdateScript(script, names, &findings, &problem)) abort();  // a temporary copy is always writable here
  for (const ScriptFinding& f : findings) {
    if (f.where.empty() || f.message.empty()) abort();
    if (!ValidUtf8(f.where) || !ValidUtf8(f.message)) abort();
  }
  if (!CheckUpdateScript(script, names, &again, &problem) || again != findings) abort();

  ScriptText text;
  std::string refusal;
  if (!ReadScriptText(script, &text, &refusal)) {
    if (refusal.empty() || !ValidUtf8(refusal)) abort();
    return 0;
  }
  std::string back;
  const std::string stored(text.cp932.begin(), text.cp932.end());
  if (!tool::Utf8FromCp932(stored, &back)) abort();
  const std::string file(script.begin(), script.end());
  if (text.encoding == ScriptEncoding::Cp932 && stored != file) abort();
  if (text.encoding == ScriptEncoding::Utf8 && back != file) abort();
  if (text.encoding == ScriptEncoding::Utf8WithMark && back != file.substr(3)) abort();
  return 0;
}
