#include "common/target_path.h"

namespace {

int IsSeparator(char c) { return c == '\\' || c == '/'; }

// Windows ignores an extension and trailing blanks and dots when it matches a reserved
// device name: "nul.txt" and "CON " name devices too.
int IsDeviceName(const char* component, uint32_t length) {
  uint32_t stem = 0;
  while (stem < length && component[stem] != '.' && component[stem] != ' ') ++stem;
  char name[5] = {};
  if (stem < 3 || stem > 4) return 0;
  for (uint32_t i = 0; i < stem; ++i) {
    const char c = component[i];
    name[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  static const char* const Plain[] = {"CON", "PRN", "AUX", "NUL"};
  if (stem == 3) {
    for (const char* device : Plain) {
      if (name[0] == device[0] && name[1] == device[1] && name[2] == device[2]) return 1;
    }
    return 0;
  }
  const int numbered = (name[0] == 'C' && name[1] == 'O' && name[2] == 'M') ||
                       (name[0] == 'L' && name[1] == 'P' && name[2] == 'T');
  return numbered && name[3] >= '0' && name[3] <= '9';
}

// A component Windows would resolve to the folder itself or to its parent: only dots
// and blanks, at least one dot (trailing dots and blanks are dropped when it resolves).
int IsDotComponent(const char* component, uint32_t length) {
  int dots = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (component[i] == '.') {
      ++dots;
    } else if (component[i] != ' ') {
      return 0;
    }
  }
  return dots > 0;
}

}  // namespace

TargetPathFault CheckTargetPath(const char* path) {
  if (IsSeparator(path[0])) return TargetPathRooted;
  uint32_t start = 0;
  for (uint32_t i = 0;; ++i) {
    const uint8_t c = uint8_t(path[i]);
    if (c != 0 && IsCp932LeadByte(c)) {
      if (path[i + 1] == 0) return TargetPathCut;
      ++i;
      continue;
    }
    if (c == ':') return TargetPathColon;
    if (c == 0 || IsSeparator(char(c))) {
      const char* component = path + start;
      const uint32_t length = i - start;
      if (IsDotComponent(component, length)) return TargetPathDotComponent;
      if (IsDeviceName(component, length)) return TargetPathDeviceName;
      if (c == 0) return TargetPathInside;
      start = i + 1;
    }
  }
}

const char* DescribeTargetPathFault(TargetPathFault fault) {
  switch (fault) {
    case TargetPathInside: return "";
    case TargetPathRooted: return "it begins with a separator (a root, UNC or device path)";
    case TargetPathColon: return "it holds a colon (a drive letter or a stream)";
    case TargetPathDotComponent: return "it has a component of only dots (such as \"..\")";
    case TargetPathDeviceName: return "it names a device (such as CON, NUL, COM1 or LPT1)";
    case TargetPathCut: return "it ends inside a double-byte character";
  }
  return "it is not a path inside the folder";
}

int IsAbsoluteLocalPath(const char* path) {
  const char letter = path[0];
  const int isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter || path[1] != ':' || path[2] != '\\') return 0;
  return CheckTargetPath(path + 3) == TargetPathInside;
}
