// The one system module the updater looks into: kernel32, for GetDiskFreeSpaceExA,
// SetDefaultDllDirectories and SetDllDirectoryW, which older Windows lacks. Tests decide whether it loads and whether the function
// is found, and count the calls so that a missing FreeLibrary shows.

#include <string>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

// Its address is the module handle.
char kernel32Module;

HMODULE Kernel32() { return reinterpret_cast<HMODULE>(&kernel32Module); }

// "kernel32.dll" or "kernel32" (LoadLibrary supplies ".dll"), in any case.
bool NamesKernel32(const char* name) {
  return NamesEqualIgnoringCase(name, "kernel32.dll") || NamesEqualIgnoringCase(name, "kernel32");
}

BOOL WINAPI SetDefaultDllDirectories(DWORD flags) {
  auto lock = Lock();
  State& state = TheState();
  state.dllSearchCalls.push_back({flags, state.coInitializeCalls, state.loadLibraryCalls});
  return TRUE;
}

BOOL WINAPI SetDllDirectoryW(const wchar_t* path) {
  auto lock = Lock();
  State& state = TheState();
  state.dllDirectoryCalls.push_back({path ? path : L"", state.coInitializeCalls, state.loadLibraryCalls});
  return TRUE;
}

}  // namespace

// A null name is the program's own module, as on Windows.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return host::ProgramInstance();
  if (NamesKernel32(moduleName)) return Kernel32();
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  auto lock = Lock();
  State& state = TheState();
  ++state.loadLibraryCalls;
  if (!fileName || !NamesKernel32(fileName) || !state.kernel32Loadable) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return Kernel32();
}

// Export names are case-sensitive; ordinals (names below 0x10000) find nothing here.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  auto lock = Lock();
  State& state = TheState();
  ++state.getProcAddressCalls;
  if (module != Kernel32()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const bool byName = reinterpret_cast<uintptr_t>(procName) > 0xFFFF;
  if (byName && std::string(procName) == "SetDefaultDllDirectories" &&
      state.setDefaultDllDirectoriesFound) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetDefaultDllDirectories));
  }
  if (byName && std::string(procName) == "SetDllDirectoryW" && state.setDllDirectoryFound) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetDllDirectoryW));
  }
  if (!byName || std::string(procName) != "GetDiskFreeSpaceExA" || !state.getDiskFreeSpaceExFound) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Through void(*)(), the generic function pointer type; the caller casts it back.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&GetDiskFreeSpaceExA));
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  auto lock = Lock();
  ++TheState().freeLibraryCalls;
  if (module != Kernel32()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

namespace host {

void SetKernel32Loadable(bool loadable) {
  auto lock = Lock();
  TheState().kernel32Loadable = loadable;
}

void SetGetDiskFreeSpaceExFound(bool found) {
  auto lock = Lock();
  TheState().getDiskFreeSpaceExFound = found;
}

int LoadLibraryCalls() {
  auto lock = Lock();
  return TheState().loadLibraryCalls;
}

int FreeLibraryCalls() {
  auto lock = Lock();
  return TheState().freeLibraryCalls;
}

int GetProcAddressCalls() {
  auto lock = Lock();
  return TheState().getProcAddressCalls;
}

void SetSetDefaultDllDirectoriesFound(bool found) {
  auto lock = Lock();
  TheState().setDefaultDllDirectoriesFound = found;
}

std::vector<DllSearchRecord> DllSearchCalls() {
  auto lock = Lock();
  return TheState().dllSearchCalls;
}

void SetSetDllDirectoryFound(bool found) {
  auto lock = Lock();
  TheState().setDllDirectoryFound = found;
}

std::vector<DllDirectoryRecord> DllDirectoryCalls() {
  auto lock = Lock();
  return TheState().dllDirectoryCalls;
}

}  // namespace host
