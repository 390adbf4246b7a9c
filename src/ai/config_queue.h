#pragma once
// A queue of capacity one carrying a new AI configuration from the window thread to the AI
// monitor: a newer entry replaces one still waiting, so the sender never blocks.
#include <functional>
#include <mutex>
#include <optional>

#include "core/sample.h"

namespace monitor {

class configQueue {
 public:
  // Takes out any configuration still waiting and puts c in its place.
  void put(const aiConfig& c);
  // The waiting configuration, if any, without blocking.
  std::optional<aiConfig> take();

  // The reader's wake-up, run after every put (under the queue's lock, so keep it short and
  // non-blocking). An empty function removes it.
  void onPut(std::function<void()> wake);

 private:
  std::mutex mutex_;
  std::optional<aiConfig> slot_;
  std::function<void()> wake_;
};

}  // namespace monitor
