#include "service/sampler.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/latest_reading.h"
#include "core/shared.h"
#include "telemetry/counters.h"
#include "telemetry/gpu_background.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// Captures whose processor counters advance by a fixed amount every time.
class scriptedSource : public counterSource {
 public:
  counterCapture capture() override {
    ++captures;
    counterCapture c;
    c.at = {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    c.idle = 1000 + 30 * captures;
    c.busy = 1000 + 10 * captures;
    c.game = game && game();
    return c;
  }
  std::vector<threadTime> threadTimes() override { return {}; }
  std::atomic<int> captures = 0;
  gameProbe game;
};

// Holds every reading that waits on it, as a stalled display or driver would, until opened.
class stall {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Runs the loop in short steps until done() holds, for at most limit: a busy machine only makes
// it slower.
template <class Done>
bool runUntil(boost::asio::io_context& io, Done done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    io.run_for(5ms);
  }
  return true;
}

TEST(CompleteSample, OwnUsageOnlyWhileYoungerThanSixSeconds) {
  serviceHooks hooks;
  sharedValues shared;
  for (auto [age, attached] : {std::pair{5999, true}, {6000, false}, {-5, true}}) {
    auto usage = std::make_shared<appUsage>();
    usage->Time = 100'000 - age;
    shared.latestUsage.store(usage);
    sample s;
    s.Time = 100'000;
    completeSample(s, hooks, {}, shared);
    EXPECT_EQ(s.Self != nullptr, attached) << age;
  }
  shared.latestUsage.store(nullptr);
  sample s;
  completeSample(s, hooks, {}, shared);
  EXPECT_FALSE(s.Self);
}

TEST(CompleteSample, HooksRunInOrderAndGpuComesFromTheReader) {
  serviceHooks hooks;
  std::string order;
  hooks.addInstruments = [&](sample& s) { order += s.GPU ? "I(gpu)" : "I"; };
  hooks.addDiskFields = [&](systemInfo& info, auto) {
    order += "D";
    info.Drives = "C";
  };
  auto gpu = std::make_shared<const gpuInfo>();
  gpuReader reader{[gpu] { return gpu; }, {}};
  auto ai = std::make_shared<const aiSnapshot>();
  sharedValues shared;
  shared.latestAI.store(ai);
  sample s;
  completeSample(s, hooks, reader, shared);
  EXPECT_EQ(order, "I(gpu)D");
  EXPECT_EQ(s.info.Drives, "C");
  EXPECT_EQ(s.AI, ai);
}

TEST(RunSampler, PublishesWholeSamplesPausesWhileIdleAndClosesTheReader) {
  sharedValues shared;  // declared first: it outlives the loop and the task frame
  boost::asio::io_context io;
  app a;
  auto ctx = context::background();
  auto done = std::make_shared<doneSignal>();
  serviceHooks hooks;
  bool closed = false;
  hooks.newGPUReader = [&](contextPtr) { return gpuReader{{}, [&] { closed = true; }}; };
  auto source = std::make_unique<scriptedSource>();
  auto* raw = source.get();
  boost::asio::co_spawn(io,
                        runSampler(done, ctx, a, hooks, shared, {"pc", 20ms}, std::move(source)),
                        boost::asio::detached);

  // The first capture only gives a base: nothing is published until the second.
  ASSERT_TRUE(runUntil(io, [&] { return raw->captures >= 1; }));
  if (raw->captures == 1) {
    EXPECT_EQ(a.current.load()->Time, 0);
  }
  ASSERT_TRUE(runUntil(io, [&] { return a.current.load()->Time != 0; }));
  auto published = a.current.load();
  ASSERT_TRUE(published->CPU);
  EXPECT_DOUBLE_EQ(*published->CPU, 25);
  EXPECT_EQ(published->ComputerName, "pc");

  shared.trayIdle.store(true);
  // Paused once a whole stretch of several periods passes without a capture.
  ASSERT_TRUE(runUntil(io, [&, last = -1]() mutable {
    int now = raw->captures.load();
    bool still = now == last;
    last = now;
    io.run_for(100ms);
    return still && raw->captures.load() == now;
  }));
  int capturesWhenPaused = raw->captures.load();
  auto frozen = a.current.load();
  io.run_for(100ms);
  EXPECT_EQ(raw->captures, capturesWhenPaused);
  EXPECT_EQ(a.current.load(), frozen);
  shared.trayIdle.store(false);
  EXPECT_TRUE(runUntil(io, [&] { return a.current.load()->Time > frozen->Time; }));

  ctx->cancel();
  EXPECT_TRUE(runUntil(io, [&] { return done->waitFor(0ms); }));
  EXPECT_TRUE(closed);
}

TEST(RunSampler, KeepsTickingWhileTheGpuAndTheDisplayHang) {
  auto stalled = std::make_shared<stall>();
  // Should the sampler wait on a reading, this lets it go after a while, and the tick count
  // below shows the wait.
  std::jthread valve([stalled](std::stop_token stop) {
    for (int i = 0; i < 300 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    stalled->open();
  });
  auto busy = std::make_shared<gpuInfo>();
  busy->Load = 55;
  backgroundGPU gpu(gpuDevice{[stalled, busy] {
                                stalled->wait();
                                return deviceReading{busy, true};
                              },
                              {}},
                    nullptr);
  latestReading<bool> game([stalled] {
    stalled->wait();
    return true;
  });

  sharedValues shared;
  boost::asio::io_context io;
  app a;
  auto ctx = context::background();
  auto done = std::make_shared<doneSignal>();
  serviceHooks hooks;
  hooks.newGPUReader = [&](contextPtr) {
    return gpuReader{[&] { return gpu.read(); }, [&] { gpu.close(); }};
  };
  auto source = std::make_unique<scriptedSource>();
  source->game = [&] { return game.get(); };
  auto* raw = source.get();
  boost::asio::co_spawn(io,
                        runSampler(done, ctx, a, hooks, shared, {"pc", 20ms}, std::move(source)),
                        boost::asio::detached);

  io.run_for(300ms);
  EXPECT_GE(raw->captures.load(), 10);
  auto stale = a.current.load();
  EXPECT_NE(stale->Time, 0);
  EXPECT_FALSE(stale->GPU);
  EXPECT_FALSE(stale->Game);

  // Once the readings finish, the next samples carry them.
  stalled->open();
  for (int i = 0; i < 100 && !(a.current.load()->GPU && a.current.load()->Game); ++i)
    io.run_for(20ms);
  auto fresh = a.current.load();
  ASSERT_TRUE(fresh->GPU);
  EXPECT_DOUBLE_EQ(fresh->GPU->Load, 55);
  EXPECT_TRUE(fresh->Game);

  ctx->cancel();
  io.run_for(100ms);
  EXPECT_TRUE(done->waitFor(0ms));
}

// The closer notifies while it holds the lock, so the waiter may destroy the signal as soon as
// its wait ends (the sanitizers watch the free right after the wait).
TEST(DoneSignal, AWaiterMayDestroyItAsSoonAsTheWaitEnds) {
  for (int round = 0; round < 200; ++round) {
    auto signal = std::make_unique<doneSignal>();
    std::thread closer([s = signal.get()] { s->close(); });
    EXPECT_TRUE(signal->waitFor(5s));
    signal.reset();
    closer.join();
  }
}

}  // namespace
}  // namespace monitor
