// Which paths the elevated updater may write to: the rules shared by the update run and
// by the publisher's script check, so that a script `qpk check` accepts is one the
// updater runs, and one it refuses is refused by both alike.
//
// Paths are code page 932 on every system: lead bytes are read by that code page, not
// the system's, so a trail byte 0x5C is never taken for a backslash.
#pragma once

#include <cstdint>

#include "common/cp932_text.h"

enum TargetPathFault : int32_t {
  TargetPathInside = 0,    // relative, and every component stays below the folder
  TargetPathRooted,        // begins with a separator: the drive's root, UNC or device form
  TargetPathColon,         // a drive letter or a stream ("name:stream")
  TargetPathDotComponent,  // a component of only dots and blanks: "..", "." or "..."
  TargetPathDeviceName,    // a component that names a device (CON, NUL, COM1, LPT1, ...)
  TargetPathCut,           // a double-byte character without its second byte
};

// Whether `path`, joined to a folder, names something inside that folder. The backslash
// and the slash both separate components, as Windows reads them. An empty path is inside
// (it names the folder itself). Pure: no system call.
TargetPathFault CheckTargetPath(const char* path);

// English words for a fault, for the publisher tool ("" for TargetPathInside).
const char* DescribeTargetPathFault(TargetPathFault fault);

// 1 when `path` is an absolute local folder: a drive letter, a colon and a backslash,
// then only components CheckTargetPath accepts. 0 for an empty, relative, UNC, device or
// stream path, or one with "..".
int IsAbsoluteLocalPath(const char* path);
