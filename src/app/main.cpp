#include "app/modes.h"
#include "desktop/run_window.h"

int main(int argc, char** argv) {
  // The program keeps the host's own deadlines; only the host's tests shorten them.
  return monitor::runMonitor(argc, argv,
                             [](monitor::contextPtr ctx, const std::string& url, bool check,
                                bool panelCheck, monitor::hostLinks links) {
                               monitor::desktopHost host(std::move(links));
                               return host.run(std::move(ctx), url, check, panelCheck);
                             });
}
