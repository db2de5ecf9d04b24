// GlobalAlloc for fixed blocks, with failure injection and a count of live blocks.
//
// Every block is tracked, so GlobalFree of a pointer this emulation did not hand out
// (or already took back) fails as Windows does for an invalid handle, instead of
// corrupting the heap.

#include <cstdlib>

#include "platform/host/host_internal.h"

using namespace host::detail;

namespace {

// The updater is a 32-bit program, whose user address space is 2 GiB: a block of that
// size or more can never be had there, so it is refused here too (Wine refuses far
// smaller ones, some hundred MiB up, depending on what the address space already holds).
constexpr SIZE_T kNoRoomFrom = SIZE_T{1} << 31;

}  // namespace

// A request for 0 bytes still gives a block, as under Wine, so a null result always
// means failure.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto lock = Lock();
  State& state = TheState();
  if (state.allocationsUntilFailure > 0 && --state.allocationsUntilFailure == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & ~(GMEM_FIXED | GMEM_ZEROINIT)) {  // movable memory is not emulated
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes >= kNoRoomFrom || (state.refusedFrom != 0 && bytes >= state.refusedFrom)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SIZE_T size = bytes ? bytes : 1;
  void* block = (flags & GMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  state.liveBlocks.insert(block);
  return block;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  auto lock = Lock();
  if (!TheState().liveBlocks.erase(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  std::free(memory);
  return nullptr;
}

namespace host {

namespace detail {
void FreeAllBlocks(State& state) {
  for (void* block : state.liveBlocks) std::free(block);
  state.liveBlocks.clear();
}
}  // namespace detail

void FailAllocation(int nth) {
  auto lock = Lock();
  TheState().allocationsUntilFailure = nth > 0 ? nth : 0;
}

void RefuseAllocationsFrom(SIZE_T bytes) {
  auto lock = Lock();
  TheState().refusedFrom = bytes;
}

long LiveAllocations() {
  auto lock = Lock();
  return static_cast<long>(TheState().liveBlocks.size());
}

}  // namespace host
