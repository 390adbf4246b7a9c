#pragma once
// Values that several tasks share. Each is written by one side only.
#include <atomic>
#include <memory>

#include "core/sample.h"

namespace monitor {

// One per program, built by its composition root and handed to each task by reference.
struct sharedValues {
  // Set by the window thread while the window is hidden to the tray and history recording is off.
  std::atomic<bool> trayIdle{false};
  // Latest AI server snapshot, published by the AI monitor; null until the first one.
  std::atomic<std::shared_ptr<const aiSnapshot>> latestAI;
  // Latest own-usage record, published by the self-usage watcher; null until the first one.
  std::atomic<std::shared_ptr<const appUsage>> latestUsage;
};

}  // namespace monitor
