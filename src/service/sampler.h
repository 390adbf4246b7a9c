#pragma once
// The sampler task: every 250 ms a counter capture, a measure of the last two captures, the GPU
// reading, instruments and disks, the AI snapshot and the fresh own-usage record; the finished
// sample replaces the published one whole.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "core/shared.h"
#include "service/app.h"
#include "service/hooks.h"

namespace monitor {

class counterSource;

// Closed once by its owner; others wait for it with a limit.
class doneSignal {
 public:
  void close();
  bool waitFor(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
};

struct samplerSetup {
  std::string computerName;
  std::chrono::milliseconds period{250};
};

// Own usage is attached only while it is younger than this, measured from the sample's Time.
constexpr std::int64_t usageFreshMillis = 6000;

// Completes a measured sample with the hooks and the shared AI and usage records.
void completeSample(sample& s, const serviceHooks& hooks, const gpuReader& gpu,
                    const sharedValues& shared);

// Captures nothing while shared.trayIdle is set. shared must outlive the task.
boost::asio::awaitable<void> runSampler(std::shared_ptr<doneSignal> done, contextPtr ctx, app& a,
                                        const serviceHooks& hooks, const sharedValues& shared,
                                        samplerSetup setup, std::unique_ptr<counterSource> source);

}  // namespace monitor
