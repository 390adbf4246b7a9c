#include "core/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/latest_reading.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// A job that runs until let go; bounded so that a broken test ends by itself.
struct hold {
  std::atomic<bool> started = false, released = false, finished = false;
  void run() {
    started.store(true);
    for (int i = 0; i < 2000 && !released.load(); ++i) std::this_thread::sleep_for(1ms);
    finished.store(true);
  }
  void awaitStart() {
    for (int i = 0; i < 2000 && !started.load(); ++i) std::this_thread::sleep_for(1ms);
  }
};

TEST(Worker, RunsJobsInOrderAndRefusesAnIdleOnlyJobWhileBusy) {
  auto held = std::make_shared<hold>();
  std::string order;  // written by the worker only, read after it is gone
  {
    worker w;
    w.post([held] { held->run(); });
    held->awaitStart();
    EXPECT_FALSE(w.postIfIdle([&] { order += "never"; }));
    w.post([&] { order += "a"; });
    w.post([&] { order += "b"; });
    held->released.store(true);
  }  // the queued jobs run before the worker goes
  EXPECT_EQ(order, "ab");
}

TEST(Worker, LeavesAHungJobBehindAfterItsPatience) {
  auto held = std::make_shared<hold>();
  {
    worker w(20ms);
    w.post([held] { held->run(); });
    held->awaitStart();
  }  // returns although the job still runs
  EXPECT_FALSE(held->finished.load());
  held->released.store(true);
  for (int i = 0; i < 2000 && !held->finished.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(held->finished.load());  // the job kept what it touches alive
}

TEST(LatestReading, GivesTheLastFinishedValueAndOneReadingAtATime) {
  std::atomic<int> readings = 0;
  auto held = std::make_shared<hold>();
  latestReading<int> latest([&readings, held] {
    int n = ++readings;
    if (n == 2) held->run();  // the second reading hangs until let go
    return n;
  });
  EXPECT_EQ(latest.get(), 0);  // nothing finished yet
  for (int i = 0; i < 2000 && readings.load() < 2; ++i) {
    latest.get();
    std::this_thread::sleep_for(1ms);
  }
  held->awaitStart();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(latest.get(), 1);
  EXPECT_EQ(readings.load(), 2);
  held->released.store(true);
  for (int i = 0; i < 2000 && latest.get() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(latest.get(), 2);
}

}  // namespace
}  // namespace monitor
