#include "core/serving_loops.h"

#include <algorithm>
#include <iterator>

#include <boost/asio/steady_timer.hpp>

namespace monitor {

servingLoops::loop::loop() {
  // The reactor and its descriptors are made now, not by the first connection, and stay for
  // the loop's life.
  asio::steady_timer ready(pool_);
}

servingLoops::servingLoops(unsigned count) {
  for (unsigned i = 0; i < std::max(1u, count); ++i)
    current_.push_back(std::unique_ptr<loop>(new loop));
}

servingLoops::~servingLoops() {
  stop();
}

servingLoops::loop& servingLoops::take() {
  std::lock_guard lock(mutex_);
  loop& l = *current_[next_++ % current_.size()];
  l.connections_.fetch_add(1);
  return l;
}

bool servingLoops::done(loop& l) {
  // The flag is read after the count falls: renew() sets it under the lock before it looks at
  // the count, so one of the two sees the loop empty.
  if (l.connections_.fetch_sub(1) != 1) return false;
  return l.retiring_.load();
}

bool servingLoops::renew() {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  std::size_t n = current_.size();
  bool empty = false;
  for (auto& l : current_) {
    l->retiring_.store(true);
    empty = empty || l->connections_.load() == 0;
    retiring_.push_back(std::move(l));
  }
  current_.clear();
  for (std::size_t i = 0; i < n; ++i) current_.push_back(std::unique_ptr<loop>(new loop));
  return empty;
}

void servingLoops::reap() {
  std::vector<std::unique_ptr<loop>> ended;
  {
    std::lock_guard lock(mutex_);
    auto drained = std::stable_partition(retiring_.begin(), retiring_.end(),
                                         [](const auto& l) { return l->connections_.load() != 0; });
    std::move(drained, retiring_.end(), std::back_inserter(ended));
    retiring_.erase(drained, retiring_.end());
  }
  // Each waits for its thread, then drops what is left on it.
  ended.clear();
}

void servingLoops::stop() {
  // Under the lock, so that no loop is reaped meanwhile; the threads never take it.
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (auto* set : {&current_, &retiring_})
    for (auto& l : *set) l->pool_.stop();
  for (auto* set : {&current_, &retiring_})
    for (auto& l : *set) l->pool_.join();
}

std::size_t servingLoops::count() const {
  std::lock_guard lock(mutex_);
  return current_.size();
}

}  // namespace monitor
