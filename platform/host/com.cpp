// COM initialisation: the updater only calls CoInitialize once on its one thread, and no
// COM object is ever made, so all that is kept is which threads called it and how often.

#include "platform/host/host_internal.h"

using namespace host::detail;

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  auto lock = Lock();
  State& state = TheState();
  ++state.coInitializeCalls;
  if (reserved) return E_INVALIDARG;
  return state.comThreads.insert(std::this_thread::get_id()).second ? S_OK : S_FALSE;
}

namespace host {

int CoInitializeCalls() {
  auto lock = Lock();
  return TheState().coInitializeCalls;
}

}  // namespace host
