#include "core/context.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

TEST(Context, ChildrenEndWithTheirParentAndHooksRunOnce) {
  auto root = context::background();
  auto child = root->child();
  auto grandchild = child->child();
  int runs = 0;
  auto hook = grandchild->onCancel([&] { ++runs; });
  EXPECT_FALSE(grandchild->cancelled());
  root->cancel();
  root->cancel();
  EXPECT_TRUE(child->cancelled());
  EXPECT_TRUE(grandchild->cancelled());
  EXPECT_EQ(runs, 1);
  // A hook registered afterwards runs at once.
  auto late = grandchild->onCancel([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(Context, ARemovedHookNeverRunsAndAChildDoesNotCancelItsParent) {
  auto root = context::background();
  int runs = 0;
  {
    auto hook = root->onCancel([&] { ++runs; });
  }
  auto child = root->child();
  child->cancel();
  EXPECT_FALSE(root->cancelled());
  root->cancel();
  EXPECT_EQ(runs, 0);
}

// reset() on one thread while cancel() runs the hook on another: reset returns only after the
// hook has, so what the hook touches may go at once (a plain read and a free right after reset
// are what the sanitizers watch).
TEST(Context, ResetWaitsForAHookThatAnotherThreadIsRunning) {
  for (int round = 0; round < 20; ++round) {
    auto ctx = context::background();
    auto touched = std::make_unique<int>(0);
    std::atomic<bool> started{false};
    auto hook = ctx->onCancel([&started, target = touched.get()] {
      started.store(true);
      std::this_thread::sleep_for(2ms);
      *target = 1;
    });
    std::thread canceller([ctx] { ctx->cancel(); });
    auto until = steadyClock::now() + 5s;
    while (!started.load() && steadyClock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(started.load());
    hook.reset();
    EXPECT_EQ(*touched, 1) << "round " << round;
    touched.reset();
    canceller.join();
  }
}

TEST(Context, AHookMayResetItselfAndALaterHookWhileRunning) {
  auto ctx = context::background();
  int laterRuns = 0;
  context::hook self, later;
  // Resetting on the cancelling thread must not wait for itself.
  self = ctx->onCancel([&] {
    self.reset();
    later.reset();
  });
  later = ctx->onCancel([&] { ++laterRuns; });
  ctx->cancel();
  EXPECT_EQ(laterRuns, 0);
}

TEST(Context, TimeoutEndsTheChildAndSleepReturnsEarly) {
  asio::io_context io;
  auto root = context::background();
  auto limited = root->withTimeout(io.get_executor(), 50ms);
  ASSERT_TRUE(limited->deadline());
  auto f = asio::co_spawn(io, sleepFor(limited, 10s), asio::use_future);
  auto start = steadyClock::now();
  io.run_for(2s);
  EXPECT_FALSE(f.get());
  EXPECT_LT(steadyClock::now() - start, 1s);
  EXPECT_TRUE(limited->cancelled());
  EXPECT_FALSE(root->cancelled());
  EXPECT_EQ(limited->remaining(), steadyClock::duration::zero());
}

TEST(Context, SleepEndsWhenCancelledFromAnotherThread) {
  asio::io_context io;
  auto ctx = context::background();
  auto f = asio::co_spawn(asio::make_strand(io), sleepFor(ctx, 10s), asio::use_future);
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(30ms);
    ctx->cancel();
  });
  io.run_for(2s);
  canceller.join();
  EXPECT_FALSE(f.get());
}

asio::awaitable<std::string> twoJobs(asio::thread_pool& pool, std::string text) {
  // Jobs are named before they are awaited: GCC 12 destroys a temporary lambda inside a
  // co_await expression twice.
  auto exclaim = [text] { return text + "!"; };
  std::string a = co_await runBlocking(pool, std::move(exclaim));
  auto head = [copy = text] { return copy.substr(0, 3); };
  std::string b = co_await runBlocking(pool, std::move(head));
  auto nothing = [copy = text] { (void)copy; };
  co_await runBlocking(pool, std::move(nothing));
  co_return a + b;
}

TEST(RunBlocking, ReturnsTheJobsResultWithOwnedCaptures) {
  asio::io_context io;
  asio::thread_pool pool(2);
  std::string text(100, 'x');  // long enough to live on the heap
  auto f = asio::co_spawn(io, twoJobs(pool, text), asio::use_future);
  io.run_for(5s);
  EXPECT_EQ(f.get(), text + "!" + "xxx");
  pool.join();
}

asio::awaitable<int> failingJob(asio::thread_pool& pool) {
  try {
    co_await runBlocking(pool, []() -> int { throw std::runtime_error("no"); });
  } catch (const std::runtime_error&) {
    co_return 1;
  }
  co_return 0;
}

TEST(RunBlocking, RethrowsInTheAwaitingCoroutine) {
  asio::io_context io;
  asio::thread_pool pool(1);
  auto f = asio::co_spawn(io, failingJob(pool), asio::use_future);
  io.run_for(5s);
  EXPECT_EQ(f.get(), 1);
  pool.join();
}

// A private loop that awaits only pool jobs runs out of work once the last result is in, and
// may go at once: the pool thread is done with it by then.
TEST(RunBlocking, APrivateLoopMayGoAsSoonAsItRunsOut) {
  asio::thread_pool pool(2);
  for (int round = 0; round < 200; ++round) {
    auto io = std::make_unique<asio::io_context>();
    auto job = [round] { return round; };
    auto f = asio::co_spawn(*io, runBlocking(pool, std::move(job)), asio::use_future);
    io->run();
    EXPECT_EQ(f.get(), round);
    io.reset();
  }
  pool.join();
}

}  // namespace
}  // namespace monitor
