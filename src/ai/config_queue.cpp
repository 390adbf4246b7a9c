/*
 * Hands over the newest configuration through one slot; a single mutex guards slot and wake-up, so
 * a wake-up must not call back into the queue.
 */
#include "ai/config_queue.h"

#include <utility>

namespace monitor {

void configQueue::put(const aiConfig& c) {
  std::lock_guard lock(mutex_);
  slot_ = c;
  if (wake_) wake_();
}

std::optional<aiConfig> configQueue::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(slot_, std::nullopt);
}

void configQueue::onPut(std::function<void()> wake) {
  std::function<void()> old;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  old = std::exchange(wake_, std::move(wake));
}

}  // namespace monitor
