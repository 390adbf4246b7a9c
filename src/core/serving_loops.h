#pragma once
// The loops that serve connections, each run by a thread of its own. A connection keeps to one
// loop for its life, so its requests are never handed between threads. After a load the loops
// can be renewed: new connections go to fresh loops, and an old loop ends with its last
// connection, taking along what only its end gives back (its reactor's record of every socket it
// ever had, its thread's allocator cache).
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/thread_pool.hpp>

namespace monitor {

namespace asio = boost::asio;

class servingLoops {
 public:
  class loop {
   public:
    asio::thread_pool::executor_type executor() { return pool_.get_executor(); }
    // Renewed: its connections should end after their answer in progress.
    bool retiring() const { return (state_.load() & retired) != 0; }

   private:
    friend class servingLoops;
    loop();
    std::size_t connections() const { return state_.load() / connection; }
    // The connections counted here and whether the loop was renewed, in one word: the last
    // connection's end and the renewal each see the other, and neither reads the loop again
    // once it may end.
    static constexpr std::size_t retired = 1, connection = 2;
    asio::thread_pool pool_{1};
    std::atomic<std::size_t> state_{0};
  };

  explicit servingLoops(unsigned count);
  ~servingLoops();
  servingLoops(const servingLoops&) = delete;
  servingLoops& operator=(const servingLoops&) = delete;

  // The loop for the next connection, in turn. The connection counts there from now until
  // done(), so the loop cannot end under an accept still waiting.
  loop& take();
  // The connection taken on l ended. True when l was renewed and this was its last connection:
  // then reap() ends it. l is not touched once its count falls, so it may end at any moment after.
  bool done(loop& l);
  // New connections go to fresh loops from now on. True when an old loop has no connection
  // left, for reap().
  bool renew();
  // Ends the renewed loops without connections: their threads stop and everything they held
  // goes. Never from a serving thread, since a loop's end waits for its thread.
  void reap();
  // Stops every thread; what the loops still hold goes when they do.
  void stop();
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<loop>> current_;
  std::vector<std::unique_ptr<loop>> retiring_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace monitor
