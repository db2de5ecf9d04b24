#include "common/session.h"

#include <cstring>

// Zero-initialised, so that the record takes no room in the program file (an initialiser
// would store all of its bytes there); the title is set before anything runs.
UpdateSessionRecord UpdateSession;
namespace {
const bool kTitleSet = (lstrcpyA(UpdateSession.WindowTitle, "UPDATE"), true);
}  // namespace

void ResetUpdateSession() {
  std::memset(&UpdateSession, 0, sizeof UpdateSession);
  lstrcpyA(UpdateSession.WindowTitle, "UPDATE");
}
