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
  l.state_.fetch_add(loop::connection);
  return l;
}

bool servingLoops::done(loop& l) {
  return l.state_.fetch_sub(loop::connection) == (loop::connection | loop::retired);
}

bool servingLoops::renew() {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  std::size_t n = current_.size();
  bool empty = false;
  for (auto& l : current_) {
    const bool drained = l->state_.fetch_or(loop::retired) == 0;
    empty = empty || drained;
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
                                         [](const auto& l) { return l->connections() != 0; });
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
