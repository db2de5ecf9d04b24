// The Windows entry point. The command line is ignored: the updater takes no options.
#include "app/startup.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunUpdater(instance); }
