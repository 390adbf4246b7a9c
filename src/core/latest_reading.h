#pragma once
// A reading that may block (a window system, a driver) taken on a worker of its own: whoever
// asks gets the last finished value at once and starts the next reading unless one is under way.
// A reading that never returns leaves the last value standing; it never stops the one who asks.
#include <functional>
#include <memory>
#include <mutex>

#include "core/worker.h"

namespace monitor {

template <class T>
class latestReading {
 public:
  explicit latestReading(std::function<T()> read,
                         std::chrono::milliseconds patience = std::chrono::seconds(1))
      : shared_(std::make_shared<shared>(std::move(read))), worker_(patience) {}

  // The last reading finished before this call, T{} before the first one; asks for the next.
  T get() {
    T last = latest();
    worker_.postIfIdle([s = shared_] {
      T v = s->read();
      std::lock_guard lock(s->mutex);
      s->value = std::move(v);
    });
    return last;
  }

  // The same, without asking for another reading.
  T latest() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  // Runs fn on the reading's thread once the readings asked for so far are done.
  void then(std::function<void()> fn) { worker_.post(std::move(fn)); }

 private:
  struct shared {
    explicit shared(std::function<T()> r) : read(std::move(r)) {}
    std::function<T()> read;
    std::mutex mutex;
    T value{};
  };

  std::shared_ptr<shared> shared_;
  worker worker_;  // last: its thread is done (or left holding its share) before the rest goes
};

}  // namespace monitor
