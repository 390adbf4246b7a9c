#pragma once
// Process-wide values that several tasks share. Each is written by one side only.
#include <atomic>
#include <memory>

#include "core/sample.h"

namespace monitor {

// Set by the window thread while the window is hidden to the tray and history recording is off.
extern std::atomic<bool> trayIdle;
// Latest AI server snapshot, published by the AI monitor; null until the first one.
extern std::atomic<std::shared_ptr<const aiSnapshot>> latestAI;
// Latest own-usage record, published by the self-usage watcher; null until the first one.
extern std::atomic<std::shared_ptr<const appUsage>> latestUsage;

}  // namespace monitor
