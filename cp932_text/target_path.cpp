#include "cp932_text/target_path.h"

#include "cp932_text/device_names.h"

namespace {

int IsSeparator(char c) { return c == '\\' || c == '/'; }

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

// What a reading makes of a lead byte with no second byte at the end.
enum class CutCharacter { IsFault, IsDropped };

TargetPathFault ReadTargetPath(const char* path, LeadByteRule isLeadByte, CutCharacter cut) {
  if (IsSeparator(path[0])) return TargetPathRooted;
  uint32_t start = 0;
  for (uint32_t i = 0;; ++i) {
    const uint8_t c = uint8_t(path[i]);
    uint32_t end = i;  // where the component ends, if it ends here
    if (c != 0 && isLeadByte(c)) {
      if (path[i + 1] != 0) {
        ++i;
        continue;
      }
      if (cut == CutCharacter::IsFault) return TargetPathCut;
      ++i;  // the component ends before the lone byte, the path after it
    }
    const char at = path[i];
    if (at == ':') return TargetPathColon;
    if (at == 0 || IsSeparator(at)) {
      const char* component = path + start;
      const uint32_t length = end - start;
      if (IsDotComponent(component, length)) return TargetPathDotComponent;
      if (IsDeviceName(component, length)) return TargetPathDeviceName;
      if (at == 0) return TargetPathInside;
      start = i + 1;
    }
  }
}

}  // namespace

TargetPathFault CheckTargetPath(const char* path) {
  return ReadTargetPath(path, IsCp932LeadByte, CutCharacter::IsFault);
}

TargetPathFault CheckTargetPathOnSystem(const char* path, LeadByteRule isSystemLeadByte) {
  const TargetPathFault fault = CheckTargetPath(path);
  if (fault != TargetPathInside) return fault;
  return ReadTargetPath(path, isSystemLeadByte, CutCharacter::IsDropped);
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

int IsAbsoluteLocalPath(const char* path, LeadByteRule isSystemLeadByte) {
  const char letter = path[0];
  const int isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!isLetter || path[1] != ':' || path[2] != '\\') return 0;
  return ReadTargetPath(path + 3, isSystemLeadByte, CutCharacter::IsFault) == TargetPathInside;
}
