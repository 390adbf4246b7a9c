/*
 * Checks the background reader and the pairing of two readers with fake devices made of lambdas,
 * so no GPU or driver is needed. A backgroundGPU runs those lambdas on its worker, which reports
 * through atomics, while the engine pair's plain fields are read directly because read() and
 * close() touch them on the calling thread. Readings finish at their own pace, so the tests poll
 * in bounded loops: one that never comes ends in a failed expectation, not an endless wait.
 * firstAnswering starts no thread, and its test calls the combined functions directly.
 */
#include "telemetry/gpu_background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace monitor {
namespace {

using namespace std::chrono_literals;

// Asks until a second reading has started: by then the first one's value is stored.
std::shared_ptr<const gpuInfo> settledRead(backgroundGPU& gpu, const std::atomic<int>& readings) {
  // Gives up after 1000 rounds of at least 1 ms each.
  for (int i = 0; i < 1000 && readings.load() < 2; ++i) {
    gpu.read();
    std::this_thread::sleep_for(1ms);
  }
  return gpu.read();
}

TEST(backgroundGPU, PrimesTheEnginePairOnTheCallersThreadOnlyWithoutADevice) {
  struct {
    bool device;
    bool primed;
  } cases[] = {{false, true}, {true, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.device ? "device" : "no device");
    auto engines = std::make_shared<enginePair>();
    // Priming opens the pair once this folder can be listed, even with no process in it; a folder
    // that cannot be opened would leave the pair closed.
    engines->procRoot = ::testing::TempDir();  // readable, no processes
    // Empty skips the look for a DRM folder, so priming works the same on a machine without one.
    engines->deviceRoot = "";
    auto reading = c.device ? std::make_shared<gpuInfo>() : nullptr;
    std::atomic<int> readings = 0, closes = 0;
    backgroundGPU gpu(gpuDevice{[&] {
                                  ++readings;
                                  // retryAt stays at the clock's epoch, which has long passed, so
                                  // reads go on asking even without a device and settledRead can
                                  // see a second reading.
                                  return deviceReading{reading, c.device};
                                },
                                [&] { ++closes; }},
                      engines);
    EXPECT_EQ(gpu.read(), nullptr);  // nothing finished yet
    EXPECT_FALSE(engines->open);
    auto g = settledRead(gpu, readings);
    // Compares pointers: the very object the device returned, or null without a device.
    EXPECT_EQ(g, reading);
    EXPECT_EQ(engines->open, c.primed);
    gpu.close();
    EXPECT_FALSE(engines->open);
    // The device is closed on the worker some time after close() returns, so this waits for it,
    // about a second at most; the engine pair above is closed by the time close() returns.
    for (int i = 0; i < 500 && closes.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(closes.load(), 1);
  }
}

// Without a device the library is looked for again only at its retry time: until then a read
// leaves the worker asleep.
TEST(backgroundGPU, WithoutADeviceAsksAgainOnlyFromTheRetryTime) {
  struct {
    std::chrono::hours retryIn;
    bool readsAgain;
  } cases[] = {{std::chrono::hours(1), false}, {std::chrono::hours(-1), true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.readsAgain ? "retry time passed" : "retry time ahead");
    auto engines = std::make_shared<enginePair>();
    engines->procRoot = ::testing::TempDir();
    engines->deviceRoot = "";
    std::atomic<int> readings = 0;
    // An hour either way is far more than the test takes, so the retry time cannot pass while it
    // runs.
    auto retryAt = std::chrono::steady_clock::now() + c.retryIn;
    backgroundGPU gpu(gpuDevice{[&] {
                                  ++readings;
                                  return deviceReading{nullptr, false, retryAt};
                                },
                                {}},
                      engines);
    // The pair is primed once the first reading is seen: from then on its retry time holds.
    for (int i = 0; i < 1000 && !engines->open; ++i) {
      gpu.read();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(engines->open);
    int seen = readings.load();
    // Stops at the first new reading. With the retry time ahead it runs all 200 rounds, and the
    // count must not have moved by then.
    for (int i = 0; i < 200 && readings.load() == seen; ++i) {
      gpu.read();
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(readings.load() > seen, c.readsAgain);
  }
}

TEST(backgroundGPU, ReadReturnsAtOnceWhileTheDriverHangs) {
  std::atomic<bool> release = false;
  std::atomic<int> started = 0;
  backgroundGPU gpu(gpuDevice{[&] {
                                ++started;
                                // A driver call that does not come back until let go (bounded).
                                for (int i = 0; i < 1000 && !release.load(); ++i)
                                  std::this_thread::sleep_for(5ms);
                                return deviceReading{std::make_shared<gpuInfo>(), true};
                              },
                              {}},
                    nullptr);
  EXPECT_EQ(gpu.read(), nullptr);
  // Waits until the worker is inside the hanging call, so that the fifty reads below meet a
  // reading in progress.
  for (int i = 0; i < 2000 && started.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(gpu.read(), nullptr);
  // Fifty asks while one reading hangs start no second one.
  EXPECT_EQ(started.load(), 1);
  EXPECT_FALSE(release.load());
  // Ends the fake driver call at its next 5 ms check instead of after all 1000 rounds.
  release.store(true);
}

// NVML's reading when it gives one, else the platform reader's; both closed together.
TEST(firstAnswering, TheFirstReaderThatAnswersWins) {
  // Two separate objects, so comparing pointers tells which reader answered.
  auto nvidia = std::make_shared<gpuInfo>(), own = std::make_shared<gpuInfo>();
  auto now = std::chrono::steady_clock::now();
  // first and second are what the two readers return; the last three fields are what the combined
  // reading must hold. With neither device there, retry times of 60 s and 30 s give 30 s, the
  // sooner; once either device is there, the retry time is the epoch, meaning no wait.
  struct row {
    const char* name;
    deviceReading first, second;
    std::shared_ptr<gpuInfo> reading;
    bool device;
    std::chrono::steady_clock::time_point retryAt;
  } rows[] = {
      {"first answers", {nvidia, true}, {own, true}, nvidia, true, {}},
      {"first has none", {nullptr, false, now + 60s}, {own, true}, own, true, {}},
      {"first fails on its device", {nullptr, true}, {own, true}, own, true, {}},
      {"neither",
       {nullptr, false, now + 60s},
       {nullptr, false, now + 30s},
       nullptr,
       false,
       now + 30s},
      {"second's device reads nothing",
       {nullptr, false, now + 60s},
       {nullptr, true},
       nullptr,
       true,
       {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    int secondReads = 0, closes = 0;
    auto both = firstAnswering(gpuDevice{[&] { return r.first; }, [&] { ++closes; }},
                               gpuDevice{[&] {
                                           ++secondReads;
                                           return r.second;
                                         },
                                         [&] { ++closes; }});
    auto got = both.read();
    EXPECT_EQ(got.reading, r.reading);
    EXPECT_EQ(got.device, r.device);
    EXPECT_EQ(got.retryAt, r.retryAt);
    // The second reader is asked only when the first gives no reading, even if the first has its
    // device.
    EXPECT_EQ(secondReads, r.first.reading ? 0 : 1);
    both.close();
    // One close for each reader, also in the row where the second was never read.
    EXPECT_EQ(closes, 2);
  }
}

}  // namespace
}  // namespace monitor
