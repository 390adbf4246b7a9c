/*
 * Defines three shared atomics: a false flag and two null pointers.
 */
#include "core/shared.h"

namespace monitor {
std::atomic<bool> trayIdle{false};
std::atomic<std::shared_ptr<const aiSnapshot>> latestAI;
std::atomic<std::shared_ptr<const appUsage>> latestUsage;
}  // namespace monitor
