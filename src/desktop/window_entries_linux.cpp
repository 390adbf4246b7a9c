// The window module's one exported symbol: the entries the program calls once it has loaded it.
#include "desktop/run_window.h"
#include "desktop/startup_error.h"
#include "desktop/window_module.h"

namespace {

int runWindow(monitor::contextPtr ctx, const std::string& url, bool check, bool panelCheck,
              monitor::hostLinks links) {
  monitor::desktopHost host(std::move(links));
  return host.run(std::move(ctx), url, check, panelCheck);
}

constexpr monitor::windowEntries entries{runWindow, monitor::showStartupError};

}  // namespace

extern "C" __attribute__((visibility("default"))) const monitor::windowEntries*
monitorWindowEntries() {
  return &entries;
}
