#include "common/session.h"

#include <cstring>

UpdateSessionRecord UpdateSession = {.WindowTitle = "UPDATE"};

void ResetUpdateSession() {
  std::memset(&UpdateSession, 0, sizeof UpdateSession);
  lstrcpyA(UpdateSession.WindowTitle, "UPDATE");
}
