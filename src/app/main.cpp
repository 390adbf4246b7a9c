#include <unistd.h>

#include <cstdio>

#include "app/modes.h"
#include "desktop/window_module.h"

int main(int argc, char** argv) {
  // The window module is loaded only if a window or a dialog is shown.
  monitor::windowLoader window;
  int status = monitor::runMonitor(argc, argv, monitor::loadedWindowHost(window));
  // Everything of ours is saved, closed and joined by now. The web engine's graphics libraries
  // tear down their state in exit handlers while the engine's own threads may still use it,
  // which can corrupt the heap on the way out; end without running them.
  std::fflush(nullptr);
  _exit(status);
}
