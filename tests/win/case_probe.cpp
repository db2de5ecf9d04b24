// case_probe classes: sorts every code page 932 character (each byte that is no lead
// byte, each lead byte with each trail byte 0x40-0xFC) with the system's lstrcmpiA and
// prints each run that it takes as equal, of two or more, as one line of the
// characters' codes in hex (41, 8260), in sorted order.
// case_probe compare A B [A B ...]: prints "A B SIGN" for each pair of strings given as
// hex bytes, SIGN being -1, 0 or 1 as lstrcmpiA(A, B) is.
// Exit status: 0, 1 when the report cannot be written, 2 usage. It lets the comparison of
// cp932_text/cp932_case.h (the host's lstrcmpiA, and qpk's) be held to the real one (Wine).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsLead(int byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

std::string Hex(const std::string& bytes) {
  std::string text;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", c);
    text += two;
  }
  return text;
}

bool FromHex(const char* text, std::string* bytes) {
  const size_t length = std::strlen(text);
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    unsigned value = 0;
    if (std::sscanf(text + i, "%2x", &value) != 1) return false;
    bytes->push_back(char(value));
  }
  return true;
}

std::string Classes() {
  std::vector<std::string> characters;
  for (int b = 1; b < 256; ++b) {
    if (!IsLead(b)) characters.push_back(std::string(1, char(b)));
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsLead(lead)) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail != 0x7F) characters.push_back(std::string{char(lead), char(trail)});
    }
  }
  std::stable_sort(characters.begin(), characters.end(), [](const std::string& a, const std::string& b) {
    return lstrcmpiA(a.c_str(), b.c_str()) < 0;
  });
  std::string report;
  for (size_t i = 0; i < characters.size();) {
    size_t end = i + 1;
    while (end < characters.size() && lstrcmpiA(characters[i].c_str(), characters[end].c_str()) == 0) ++end;
    if (end - i > 1) {
      std::vector<std::string> run(characters.begin() + i, characters.begin() + end);
      std::sort(run.begin(), run.end(), [](const std::string& a, const std::string& b) { return Hex(a) < Hex(b); });
      for (size_t k = 0; k < run.size(); ++k) report += (k ? " " : "") + Hex(run[k]);
      report += '\n';
    }
    i = end;
  }
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  if (argc == 2 && std::strcmp(argv[1], "classes") == 0) {
    report = Classes();
  } else if (argc >= 2 && std::strcmp(argv[1], "compare") == 0 && argc % 2 == 0) {
    for (int i = 2; i + 1 < argc; i += 2) {
      std::string a, b;
      if (!FromHex(argv[i], &a) || !FromHex(argv[i + 1], &b)) {
        std::fprintf(stderr, "case_probe: not hex: %s %s\n", argv[i], argv[i + 1]);
        return 2;
      }
      const int result = lstrcmpiA(a.c_str(), b.c_str());
      report += std::string(argv[i]) + " " + argv[i + 1] + " " +
                std::to_string((result > 0) - (result < 0)) + "\n";
    }
  } else {
    std::fprintf(stderr, "usage: case_probe classes | case_probe compare A B [A B ...]\n");
    return 2;
  }
  // Written at once: the C library hands unbuffered output to Wine a byte at a time.
  std::fwrite(report.data(), 1, report.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
