#pragma once
// The window host's entry: runs the window on the calling (main) thread until it closes.
#include <chrono>
#include <string>

#include "core/context.h"
#include "desktop/desktop.h"

namespace monitor {

// How long the web view may take to start, and in check mode how long the whole check may take.
struct hostDeadlines {
  std::chrono::milliseconds start{25000};
  std::chrono::milliseconds panelCheck{55000};
};

class desktopHost {
 public:
  explicit desktopHost(hostLinks links, hostDeadlines deadlines = {})
      : links_(std::move(links)), deadlines_(deadlines) {}

  // Runs the window for url until it closes; the process's exit status: 0, 1 when the web view
  // failed, 3 when a window check did not pass. A second copy only wakes the first and returns 0.
  int run(contextPtr ctx, const std::string& url, bool check, bool panelCheck);

 private:
  hostLinks links_;
  hostDeadlines deadlines_;
};

inline constexpr int exitViewFailed = 1;
inline constexpr int exitCheckFailed = 3;

}  // namespace monitor
