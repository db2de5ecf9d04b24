// package_probe PACKAGE FOLDER: opens a package file with the updater's own package
// operations and extracts every entry into FOLDER (which must exist), stamped with the
// entry's time. Exit status: 0 when every entry was written, 1 otherwise, 2 usage.
// It lets the package code be checked on the real platform (under Wine).
#include <cstdio>

#include "common/helpers.h"
#include "common/session.h"
#include "package/package.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: package_probe PACKAGE FOLDER\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  const DWORD size = GetFileSize(file, nullptr);
  uint8_t* image = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, size));
  DWORD read = 0;
  const BOOL complete = image && ReadFile(file, image, size, &read, nullptr) && read == size;
  CloseHandle(file);
  if (!complete || size == 0) {
    std::fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }

  if (!UsePackage(image, size)) {
    std::fprintf(stderr, "%s: not a well-formed package\n", argv[1]);
    return 1;
  }

  int failures = 0;
  for (uint32_t i = 0; i < UpdateSession.OpenedPackage->Header.EntryCount; ++i) {
    const char* name = UpdateSession.PackageEntries[i].EntryName;
    char target[PathBytes] = {};
    lstrcpyA(target, argv[2]);
    if (!AppendPath(target, sizeof target, name) || !ExtractPackageFile(name, target, 0)) {
      std::fprintf(stderr, "%s: not extracted\n", name);
      ++failures;
    }
  }
  ReleaseOpenedPackage();
  GlobalFree(image);
  return failures ? 1 : 0;
}
