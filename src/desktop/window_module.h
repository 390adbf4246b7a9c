#pragma once
// The window host's boundary. On Linux the window, its web view and the tray are a module of
// their own (monitor-window.so), loaded only when the program shows a window or a dialog: a
// process that only serves the page (`no-open`, `check`, no display) never maps the GUI
// libraries, which would otherwise hold most of its memory.
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/module_loader.h"
#include "desktop/desktop.h"

namespace monitor {

// What the module gives the program. Both run on the calling (main) thread.
struct windowEntries {
  // Runs the window for url until it closes and returns the process's exit status.
  int (*run)(contextPtr ctx, const std::string& url, bool check, bool panelCheck, hostLinks links);
  // A message dialog captioned "MONITOR" where a display exists and not in a self-test; one line
  // on standard error otherwise.
  void (*showStartupError)(std::string_view text, bool check);
};

// The module's one exported symbol.
inline constexpr const char* windowEntriesSymbol = "monitorWindowEntries";
extern "C" const windowEntries* monitorWindowEntries();

// The window host as the composition root uses it: empty functions mean the build has none.
struct windowHost {
  std::function<int(contextPtr ctx, const std::string& pageAddress, bool windowCheck,
                    bool panelCheck, hostLinks links)>
      run;
  std::function<void(std::string_view text, bool check)> showError;
};

// Shows a start-up failure through the host, or as one line on standard error without one.
void reportStartupError(const windowHost& host, std::string_view text, bool check);

// The window module, loaded on first use and never unloaded: the GUI libraries it maps cannot
// be unloaded safely once initialised. Global, as if linked in: GTK finds types and signal
// handlers by name in the program's global symbols.
class windowLoader : public moduleEntries<windowEntries> {
 public:
  windowLoader() : moduleEntries("monitor-window.so", windowEntriesSymbol, true) {}
};

// The host backed by the loader. When the module cannot be loaded, a window run reports
// "Не удалось создать окно MONITOR" with the reason, as for a missing display.
windowHost loadedWindowHost(windowLoader& loader);

}  // namespace monitor
