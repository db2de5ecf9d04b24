// pe_probe PROGRAM.exe: what Windows itself makes of a program qpk wrote. Prints
//   checksum HEADER COMPUTED      the CheckSum field, and the sum MapFileAndCheckSumA makes
//   package SIZE HASH             resource UPDATE 102 as FindResourceA finds it in the
//                                 program loaded as a data file (FNV-1a 32 of its bytes)
//   version FILE-MS FILE-LS PRODUCT-MS PRODUCT-LS
//                                 the fixed numbers GetFileVersionInfoW gives
//   product HEX                   its StringFileInfo\041104B0\ProductName, as UTF-8
//   icons COUNT LARGE SMALL       ExtractIconExW's count of icons, and whether the
//                                 first one loads at both sizes (1) or not (0)
// in hexadecimal. Exit status 0 when all could be read, 1 otherwise, 2 usage.
#include <windows.h>
#include <imagehlp.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pe_probe PROGRAM.exe\n");
    return 2;
  }
  DWORD header = 0, computed = 0;
  if (MapFileAndCheckSumA(argv[1], &header, &computed) != CHECKSUM_SUCCESS) {
    std::printf("cannot compute the checksum\n");
    return 1;
  }
  std::printf("checksum %08lX %08lX\n", header, computed);

  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = module ? FindResourceA(module, MAKEINTRESOURCEA(102), "UPDATE") : nullptr;
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const uint8_t* bytes = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) {
    std::printf("no package resource\n");
    return 1;
  }
  const DWORD size = SizeofResource(module, found);
  uint32_t hash = 2166136261u;
  for (DWORD i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  std::printf("package %08lX %08X\n", size, hash);
  FreeLibrary(module);

  wchar_t path[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) == 0) return 1;
  DWORD ignored = 0;
  const DWORD infoSize = GetFileVersionInfoSizeW(path, &ignored);
  static unsigned char info[65536];
  VS_FIXEDFILEINFO* fixed = nullptr;
  wchar_t* product = nullptr;
  UINT length = 0;
  if (infoSize == 0 || infoSize > sizeof info || !GetFileVersionInfoW(path, 0, sizeof info, info) ||
      !VerQueryValueW(info, L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed ||
      !VerQueryValueW(info, L"\\StringFileInfo\\041104B0\\ProductName", reinterpret_cast<void**>(&product),
                      &length)) {
    std::printf("no version information\n");
    return 1;
  }
  std::printf("version %08lX %08lX %08lX %08lX\n", fixed->dwFileVersionMS, fixed->dwFileVersionLS,
              fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  char utf8[1024];
  const int utf8Size = WideCharToMultiByte(CP_UTF8, 0, product, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::printf("product ");
  for (int i = 0; i + 1 < utf8Size; ++i) std::printf("%02X", unsigned(static_cast<unsigned char>(utf8[i])));
  std::printf("\n");

  const UINT icons = ExtractIconExW(path, -1, nullptr, nullptr, 0);
  HICON large = nullptr, small = nullptr;
  if (icons > 0) ExtractIconExW(path, 0, &large, &small, 1);
  std::printf("icons %u %d %d\n", icons, large != nullptr, small != nullptr);
  if (large) DestroyIcon(large);
  if (small) DestroyIcon(small);
  return 0;
}
