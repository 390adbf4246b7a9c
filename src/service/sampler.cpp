#include "service/sampler.h"

#include "telemetry/counters.h"

namespace monitor {

void doneSignal::close() {
  // Notified under the lock: a waiter that owns the signal may destroy it as soon as it sees
  // `closed_`, and it cannot see it before this thread is done with the signal.
  std::lock_guard lock(mutex_);
  closed_ = true;
  cv_.notify_all();
}

bool doneSignal::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [this] { return closed_; });
}

void completeSample(sample& s, const serviceHooks& hooks, const gpuReader& gpu,
                    const sharedValues& shared) {
  if (gpu.read) s.GPU = gpu.read();
  if (hooks.addInstruments) hooks.addInstruments(s);
  if (hooks.addDiskFields) hooks.addDiskFields(s.info, std::chrono::system_clock::now());
  s.AI = shared.latestAI.load();
  if (auto usage = shared.latestUsage.load(); usage && s.Time - usage->Time < usageFreshMillis)
    s.Self = std::move(usage);
}

boost::asio::awaitable<void> runSampler(std::shared_ptr<doneSignal> done, contextPtr ctx, app& a,
                                        const serviceHooks& hooks, const sharedValues& shared,
                                        samplerSetup setup, std::unique_ptr<counterSource> source) {
  gpuReader gpu = hooks.newGPUReader ? hooks.newGPUReader(ctx) : gpuReader{};
  counterCapture previous = source->capture();
  auto next = steadyClock::now();
  for (;;) {
    next += setup.period;
    if (!co_await sleepUntil(ctx, next)) break;
    if (shared.trayIdle.load()) {
      previous = {};
      continue;
    }
    counterCapture current = source->capture();
    if (!previous.at.empty() && !shared.trayIdle.load()) {
      auto s = std::make_shared<sample>(measure(previous, current, setup.computerName));
      completeSample(*s, hooks, gpu, shared);
      a.current.store(std::move(s));
    }
    previous = std::move(current);
    // A tick that ran late does not try to catch up with a burst of captures.
    if (steadyClock::now() - next > setup.period) next = steadyClock::now();
  }
  if (gpu.close) gpu.close();
  done->close();
}

}  // namespace monitor
