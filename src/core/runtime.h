#pragma once
// The executors every task runs on: one io_context for sockets, timers and loops, the loops that
// serve connections, and a pool for blocking work (libssh, ioctls, getnameinfo, larger file
// reads) that coroutines await.
#include <algorithm>
#include <thread>
#include <type_traits>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "core/serving_loops.h"

namespace monitor {

namespace asio = boost::asio;

// The I/O threads, fixed at start and at most one per core where there are cores enough: one
// runs io, the rest each run one serving loop. A connection keeps to one loop for its life, so
// its requests are never handed between threads and one connection is answered as fast as with
// a single loop, while many connections spread over the loops. Measured with 16 connections:
// three serving loops answered about 175,000 requests a second and four about 235,000; either
// is far beyond what a page and a few tools ask, so three, with io's own thread, make four.
constexpr unsigned ioThreadsWanted = 4;

inline unsigned servingLoopCount() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(1u, std::min(ioThreadsWanted, cores) - 1);
}

struct runtime {
  explicit runtime(unsigned servingLoops = servingLoopCount()) : serving(servingLoops) {}
  // The threads stop before any loop goes: a session may still reach io as it ends.
  ~runtime() {
    accepting.stop();
    accepting.join();
    serving.stop();
  }
  runtime(const runtime&) = delete;
  runtime& operator=(const runtime&) = delete;

  // Declared first, so destroyed last: a session suspended on work in io still holds its
  // socket on one of these.
  servingLoops serving;
  asio::io_context io;
  asio::thread_pool blocking{4};
  // The one thread that takes new connections. A serving loop keeps a record per socket for
  // reuse until it ends, and it is made on the thread that accepts: here those records sit
  // together, apart from the sessions' memory, which can then go back to the system whole.
  // Declared last, so it stops first: what it holds may still refer to io.
  asio::thread_pool accepting{1};
};

// The executor a pool job hands its result to, counted as work until the job is gone: the loop
// that awaits the result (a private io_context, say) cannot run out of work and be destroyed
// while the pool thread is still inside the post.
template <class Executor>
auto keepRunning(const Executor& ex) {
  return asio::prefer(ex, asio::execution::outstanding_work.tracked);
}

// Runs fn on the blocking pool and resumes the awaiting coroutine on its own executor with the
// result; an exception thrown by fn is rethrown there. Not a coroutine itself on purpose: GCC 12
// destroys a coroutine's by-value lambda parameter twice, so fn travels inside ordinary handlers.
template <class F>
auto runBlocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&pool](auto handler, F job) {
          asio::post(pool, [h = std::move(handler), job = std::move(job)]() mutable {
            std::exception_ptr failure;
            try {
              job();
            } catch (...) {
              failure = std::current_exception();
            }
            auto home = keepRunning(asio::get_associated_executor(h));
            asio::dispatch(home, [h = std::move(h), failure]() mutable { std::move(h)(failure); });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    static_assert(std::is_default_constructible_v<R>, "the result stands in for a failed job");
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [&pool](auto handler, F job) {
          asio::post(pool, [h = std::move(handler), job = std::move(job)]() mutable {
            std::exception_ptr failure;
            R result{};
            try {
              result = job();
            } catch (...) {
              failure = std::current_exception();
            }
            auto home = keepRunning(asio::get_associated_executor(h));
            asio::dispatch(home, [h = std::move(h), failure, r = std::move(result)]() mutable {
              std::move(h)(failure, std::move(r));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }
}

}  // namespace monitor
