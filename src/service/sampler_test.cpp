#include "service/sampler.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/shared.h"
#include "telemetry/counters.h"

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
    return c;
  }
  std::vector<threadTime> threadTimes() override { return {}; }
  int captures = 0;
};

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

  io.run_for(10ms);  // only the first capture: nothing published yet
  EXPECT_EQ(a.current.load()->Time, 0);
  io.run_for(100ms);
  auto published = a.current.load();
  ASSERT_NE(published->Time, 0);
  ASSERT_TRUE(published->CPU);
  EXPECT_DOUBLE_EQ(*published->CPU, 25);
  EXPECT_EQ(published->ComputerName, "pc");

  shared.trayIdle.store(true);
  io.run_for(30ms);
  int capturesWhenPaused = raw->captures;
  auto frozen = a.current.load();
  io.run_for(100ms);
  EXPECT_EQ(raw->captures, capturesWhenPaused);
  EXPECT_EQ(a.current.load(), frozen);
  shared.trayIdle.store(false);
  io.run_for(100ms);
  EXPECT_GT(a.current.load()->Time, frozen->Time);

  ctx->cancel();
  io.run_for(100ms);
  EXPECT_TRUE(done->waitFor(0ms));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace monitor
