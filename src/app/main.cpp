#include <unistd.h>

#include <cstdio>

#include "app/modes.h"
#include "desktop/run_window.h"

int main(int argc, char** argv) {
  // The program keeps the host's own deadlines; only the host's tests shorten them.
  int status = monitor::runMonitor(argc, argv,
                                   [](monitor::contextPtr ctx, const std::string& url, bool check,
                                      bool panelCheck, monitor::hostLinks links) {
                                     monitor::desktopHost host(std::move(links));
                                     return host.run(std::move(ctx), url, check, panelCheck);
                                   });
  // Everything of ours is saved, closed and joined by now. The web engine's graphics libraries
  // tear down their state in exit handlers while the engine's own threads may still use it,
  // which can corrupt the heap on the way out; end without running them.
  std::fflush(nullptr);
  _exit(status);
}
