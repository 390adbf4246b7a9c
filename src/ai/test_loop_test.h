#pragma once
// An event loop on two threads for the AI tests; run() waits for one coroutine's result.
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

namespace monitor::testing {

class testLoop {
 public:
  explicit testLoop(int threads = 2) : guard_(io_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~testLoop() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  boost::asio::io_context& io() { return io_; }

  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(a),
                                 boost::asio::use_future)
        .get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace monitor::testing
