#pragma once
// The executors every task runs on: one io_context for sockets, timers and loops, and a pool for
// blocking work (libssh, ioctls, getnameinfo, larger file reads) that coroutines await.
#include <thread>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace monitor {

namespace asio = boost::asio;

struct runtime {
  asio::io_context io;
  asio::thread_pool blocking{4};
};

// Runs fn on the blocking pool and resumes on the caller's executor with its result.
template <class F>
asio::awaitable<std::invoke_result_t<F>> runBlocking(asio::thread_pool& pool, F fn) {
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(asio::bind_executor(pool, asio::use_awaitable));
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    fn();
    co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
  } else {
    auto result = fn();
    co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    co_return result;
  }
}

}  // namespace monitor
