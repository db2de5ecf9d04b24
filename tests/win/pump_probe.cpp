// pump_probe FILE MIB: writes MIB MiB to FILE with the updater's WriteWholeFile, the
// session's wizard window a message-only window of this thread (no display needed), while a second thread sends WM_NULL to
// that window with SendMessageTimeout (one second), one send after the other. Prints
// "answered A late L" and exits 0 when the write succeeded: A sends answered within the
// second while the write ran, L sends that timed out. A window whose thread retrieves no
// message while it writes answers at most once, after the write.
#include <cstdio>
#include <cstdlib>

#include "common/session.h"
#include "package/package.h"

namespace {

volatile LONG Writing = 0;  // 1 while WriteWholeFile runs
volatile LONG Done = 0;     // the sender stops
LONG Answered = 0;
LONG Late = 0;
HWND Target = nullptr;

DWORD WINAPI Sender(LPVOID) {
  while (!InterlockedCompareExchange(&Writing, 0, 0) && !InterlockedCompareExchange(&Done, 0, 0)) Sleep(1);
  while (!InterlockedCompareExchange(&Done, 0, 0)) {
    const bool during = InterlockedCompareExchange(&Writing, 0, 0) != 0;
    DWORD_PTR ignored = 0;
    const LRESULT sent = SendMessageTimeoutA(Target, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored);
    if (!during) continue;
    if (sent) {
      ++Answered;
    } else {
      ++Late;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pump_probe FILE MIB\n");
    return 2;
  }
  const uint32_t size = uint32_t(std::strtoul(argv[2], nullptr, 10)) << 20;
  uint8_t* data = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, size));
  if (data == nullptr) {
    std::fprintf(stderr, "no memory\n");
    return 1;
  }
  for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t(i * 31 + (i >> 16));
  Target = CreateWindowExA(0, "STATIC", "pump probe", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, GetModuleHandleA(nullptr), nullptr);
  if (Target == nullptr) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  UpdateSession.WizardWindow = Target;
  HANDLE sender = CreateThread(nullptr, 0, Sender, nullptr, 0, nullptr);
  InterlockedExchange(&Writing, 1);
  const int written = WriteWholeFile(argv[1], data, size, nullptr);
  InterlockedExchange(&Writing, 0);
  InterlockedExchange(&Done, 1);
  // The sender's last send is answered here, so that it ends.
  while (WaitForSingleObject(sender, 10) != WAIT_OBJECT_0) PumpWizardMessages();
  CloseHandle(sender);
  std::printf("answered %ld late %ld\n", Answered, Late);
  DestroyWindow(Target);
  GlobalFree(data);
  return written ? 0 : 1;
}
