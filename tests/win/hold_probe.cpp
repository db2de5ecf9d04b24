// hold_probe FOLDER: what another process can do, on the real platform, to the folders
// the update run holds on the way to a target, and what the run tells afterwards.
// FOLDER stands for the installation folder and holds the folders "data" and "other"
// and "linked", a link to a folder elsewhere. Prints one line a step, "<step> <1|0>", 1 when the call
// succeeded; exit status 0, or 2 for usage.
#include <cstdio>

#include "app/update_run.h"
#include "common/helpers.h"
#include "common/session.h"

namespace {

void Say(const char* step, int succeeded) { std::printf("%s %d\n", step, succeeded ? 1 : 0); }

void Join(char* path, const char* folder, const char* name) {
  lstrcpyA(path, folder);
  AppendPath(path, PathBytes, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_probe FOLDER\n");
    return 2;
  }
  const char* game = argv[1];
  lstrcpyA(UpdateSession.InstPath, game);
  char data[PathBytes], moved[PathBytes], target[PathBytes], other[PathBytes], through[PathBytes];
  Join(data, game, "data");
  Join(moved, game, "moved");
  Join(target, data, "x.dat");
  Join(other, game, "other");
  Join(through, game, "linked\\x.dat");

  Say("hold", HoldWayTo(target) == 1);
  Say("intact", HeldWayIsIntact());
  HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  Say("create-inside-held", file != INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  Say("delete-inside-held", DeleteFileA(target));
  // The swap another program makes: the folder renamed away, another put in its place.
  const BOOL renamed = MoveFileExA(data, moved, 0);
  Say("rename-held", renamed);
  if (renamed) Say("another-in-its-place", MoveFileExA(other, data, 0));
  Say("intact-after-swap", HeldWayIsIntact());
  ReleaseHeldFolders();
  Say("hold-through-link", HoldWayTo(through) == 1);
  ReleaseHeldFolders();
  return 0;
}
