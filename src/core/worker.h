#pragma once
// A thread of its own for calls that may block for as long as something outside decides: a
// window system or a driver that stalls. Jobs run one at a time in the order given; the owner
// never waits on them longer than it chose.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace monitor {

class worker {
 public:
  explicit worker(std::chrono::milliseconds patience = std::chrono::seconds(1));
  // Lets the queued jobs run, then waits for the thread at most `patience`. A thread still
  // inside a job after that is left to finish it alone: each job owns what it touches.
  ~worker();
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  // Runs job after the jobs given before it. The thread starts with the first job.
  void post(std::function<void()> job);
  // Queues job only when nothing is queued or running; false when the worker is busy.
  bool postIfIdle(std::function<void()> job);

 private:
  struct state;
  bool enqueue(std::function<void()> job, bool onlyWhenIdle);

  std::chrono::milliseconds patience_;
  std::shared_ptr<state> state_;
  std::thread thread_;
};

}  // namespace monitor
