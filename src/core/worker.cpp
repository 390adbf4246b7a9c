#include "core/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace monitor {

struct worker::state {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool busy = false;
  bool stopping = false;
  bool finished = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) break;  // stopping, and every job given has run
      auto job = std::move(queue.front());
      queue.pop_front();
      busy = true;
      lock.unlock();
      job();
      job = nullptr;  // what the job held goes before the next one starts
      lock.lock();
      busy = false;
    }
    finished = true;
    // Under the lock: the owner waits on this variable and, once it sees `finished`, may go.
    wake.notify_all();
  }
};

worker::worker(std::chrono::milliseconds patience)
    : patience_(patience), state_(std::make_shared<state>()) {}

worker::~worker() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  if (!thread_.joinable()) return;
  bool done = state_->wake.wait_for(lock, patience_, [this] { return state_->finished; });
  lock.unlock();
  if (done)
    thread_.join();
  else
    thread_.detach();  // it holds its own share of the state
}

void worker::post(std::function<void()> job) {
  enqueue(std::move(job), false);
}

bool worker::postIfIdle(std::function<void()> job) {
  return enqueue(std::move(job), true);
}

bool worker::enqueue(std::function<void()> job, bool onlyWhenIdle) {
  std::lock_guard lock(state_->mutex);
  if (state_->stopping) return false;
  if (onlyWhenIdle && (state_->busy || !state_->queue.empty())) return false;
  state_->queue.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([s = state_] { s->run(); });
  state_->wake.notify_one();
  return true;
}

}  // namespace monitor
