// Which paths the elevated updater may write to: the rules shared by the update run and
// by the publisher's script check, so that a script `qpk check` accepts is one the
// updater runs, and one it refuses is refused by both alike (a path that only another
// code page's reading refuses gets the check's warning).
//
// A script's paths are code page 932 on every system, and CheckTargetPath reads them so: a
// trail byte 0x5C is never taken for a backslash. The updater hands them to the system
// as they are, though, and the system reads them by its own code page, which may split
// where code page 932 does not (under 1252 the 0x5C of ソ separates two names), so the
// updater holds a path to the rules under both readings (CheckTargetPathOnSystem).
#pragma once

#include <cstdint>

#include "cp932_text/cp932_text.h"

enum TargetPathFault : int32_t {
  TargetPathInside = 0,    // relative, and every component stays below the folder
  TargetPathRooted,        // begins with a separator: the drive's root, UNC or device form
  TargetPathColon,         // a drive letter or a stream ("name:stream")
  TargetPathDotComponent,  // a component of only dots and blanks: "..", "." or "..."
  TargetPathDeviceName,    // a component that names a device (CON, NUL, COM1, LPT1, ...)
  TargetPathCut,           // a double-byte character without its second byte
};

// Whether `path`, joined to a folder, names something inside that folder, read by code
// page 932. The backslash and the slash both separate components, as Windows reads them.
// An empty path is inside (it names the folder itself). Pure: no system call.
TargetPathFault CheckTargetPath(const char* path);

// CheckTargetPath, then the same rules for `path` as a system whose code page has the
// lead bytes `isSystemLeadByte` resolves it: the first fault of either reading. Under
// code page 1252, bytes 83 5C 'CON' (ソCON) name the device CON and 83 5C '..' a parent
// folder. A lead byte of the system's code page left alone at the end is no fault in that
// reading (the system drops it or makes a character of its own of it); the name is judged
// without it. Pure: the rule is the only thing it learns of the system.
TargetPathFault CheckTargetPathOnSystem(const char* path, LeadByteRule isSystemLeadByte);

// English words for a fault, for the publisher tool ("" for TargetPathInside).
const char* DescribeTargetPathFault(TargetPathFault fault);

// 1 when `path` is an absolute local folder: a drive letter, a colon and a backslash,
// then only components the rules accept, read as the system reads it (lead bytes
// `isSystemLeadByte`): the installation's folders are the system's text, named by its
// installer on that system. 0 for an empty, relative, UNC, device or stream path, one
// with "..", or one that ends inside a double-byte character of the system's code page.
int IsAbsoluteLocalPath(const char* path, LeadByteRule isSystemLeadByte);
