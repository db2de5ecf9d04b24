// pe_probe PROGRAM.exe: what Windows itself makes of a program qpk wrote. Prints
//   checksum HEADER COMPUTED      the CheckSum field, and the sum MapFileAndCheckSumA makes
//   package SIZE HASH             resource UPDATE 102 as FindResourceA finds it in the
//                                 program loaded as a data file (FNV-1a 32 of its bytes)
// in hexadecimal. Exit status 0 when both could be read, 1 otherwise, 2 usage.
#include <windows.h>
#include <imagehlp.h>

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
  return 0;
}
