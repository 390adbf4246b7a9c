/*
 * Reports start-up failures and builds a host whose two functions ask the loader for the module
 * only when they are called, so building the host loads nothing. When the loader yields no
 * entries, both fall back to standard error.
 */
#include "desktop/window_module.h"

#include <cstdio>

#include "desktop/run_window.h"

namespace monitor {

void reportStartupError(const windowHost& host, std::string_view text, bool check) {
  if (host.showError) {
    host.showError(text, check);
    return;
  }
  // The precision bounds the print, because a string_view need not end in a null character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

windowHost loadedWindowHost(windowLoader& loader) {
  windowHost host;
  // Both lambdas hold the loader by reference, so it must outlive the host and its copies.
  host.run = [&loader](contextPtr ctx, const std::string& url, bool check, bool panelCheck,
                       hostLinks links) {
    if (auto* e = loader.entries())
      return e->run(std::move(ctx), url, check, panelCheck, std::move(links));
    // As without a display: the page is not shown, and only a self-test fails.
    std::fprintf(stderr, "%s\n", loader.error().c_str());
    reportStartupError({}, "Не удалось создать окно MONITOR", true);
    return check ? exitCheckFailed : 0;
  };
  host.showError = [&loader](std::string_view text, bool check) {
    if (auto* e = loader.entries())
      e->showStartupError(text, check);
    else
      reportStartupError({}, text, true);
  };
  return host;
}

}  // namespace monitor
