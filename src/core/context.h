#pragma once
// Cancellation contexts: the single stop signal of every long-running task, with children that
// end with their parent or at their own deadline. Hooks registered with onCancel close sockets and
// cancel timers, so a blocked operation ends as soon as its context does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace monitor {

namespace asio = boost::asio;
using steadyClock = std::chrono::steady_clock;

class context;
using contextPtr = std::shared_ptr<context>;

class context : public std::enable_shared_from_this<context> {
 public:
  // Unregisters its hook when destroyed, so a hook never outlives what it touches: once reset()
  // returns, the hook has either run to its end or will never run, also while another thread
  // is cancelling the context.
  class hook {
   public:
    hook() = default;
    hook(std::weak_ptr<context> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    hook(hook&& other) noexcept { *this = std::move(other); }
    hook& operator=(hook&& other) noexcept;
    hook(const hook&) = delete;
    hook& operator=(const hook&) = delete;
    ~hook() { reset(); }
    void reset();

   private:
    std::weak_ptr<context> owner_;
    std::uint64_t id_ = 0;
  };

  // A root that ends only by cancel().
  static contextPtr background();
  // Ends with this context or by its own cancel().
  contextPtr child();
  // A child that also ends after d; the executor runs the timer.
  contextPtr withTimeout(const asio::any_io_executor& ex, steadyClock::duration d);

  ~context();

  void cancel();
  bool cancelled() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<steadyClock::time_point> deadline() const { return deadline_; }
  // Time left before the deadline (zero when passed); nullopt without a deadline.
  std::optional<steadyClock::duration> remaining() const;

  // Runs fn once when this context ends: at once, on this thread, when it already has.
  [[nodiscard]] hook onCancel(std::function<void()> fn);

  context(const context&) = delete;
  context& operator=(const context&) = delete;

 private:
  struct token {};

 public:
  explicit context(token) {}

 private:
  friend class hook;
  void remove(std::uint64_t id);

  mutable std::mutex mutex_;
  std::atomic<bool> cancelled_{false};
  std::optional<steadyClock::time_point> deadline_;
  std::uint64_t nextId_ = 1;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> hooks_;
  // The hook that cancel() is running (0 for none), the thread running it, and the signal that
  // it has returned.
  std::uint64_t running_ = 0;
  std::thread::id runner_;
  std::condition_variable hookDone_;
  hook parentHook_;
  std::shared_ptr<asio::steady_timer> timer_;
};

// Waits for d, or until ctx ends; true when the whole time passed. Run it on a strand (or a
// single-threaded executor): the cancel hook posts the timer's cancel to the coroutine's executor.
asio::awaitable<bool> sleepFor(const contextPtr& ctx, steadyClock::duration d);
asio::awaitable<bool> sleepUntil(const contextPtr& ctx, steadyClock::time_point at);

}  // namespace monitor
