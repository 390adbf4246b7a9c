// One sampler tick's own cost: a counter capture and the measure of two captures, and a whole
// tick as the sampler runs it with the wired readers.
#include <time.h>

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "app/wiring.h"
#include "core/json.h"
#include "core/sample.h"
#include "service/sampler.h"
#include "telemetry/counters.h"

namespace monitor {
namespace {

void captureAndMeasure(benchmark::State& state) {
  std::atomic<bool> trayIdle{false};
  auto source = counterSource::open(trayIdle);
  counterCapture previous = source->capture();
  for (auto _ : state) {
    counterCapture current = source->capture();
    sample s = measure(previous, current, "bench");
    benchmark::DoNotOptimize(s);
    previous = std::move(current);
  }
}
BENCHMARK(captureAndMeasure)->MeasureProcessCPUTime()->UseRealTime();

void encodeSample(benchmark::State& state) {
  std::atomic<bool> trayIdle{false};
  auto source = counterSource::open(trayIdle);
  counterCapture a = source->capture();
  counterCapture b = source->capture();
  sample s = measure(a, b, "bench");
  for (auto _ : state) benchmark::DoNotOptimize(toJSON(s));
}
BENCHMARK(encodeSample);

double processCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What the sampler does each tick: the capture with its game probe, the measure, and the GPU
// reader, instruments and disk fields of the wiring. Ticks come at the sampler's own period,
// so the rate-limited sources cost what they cost in the program; the time reported is the
// process's processor time from one tick to the next, the readings on the workers included.
// Argument 1 reads the display and the GPU inline instead, waiting for them, for comparison.
void samplerTickAtItsPeriod(benchmark::State& state) {
  rootState root;
  runtime rt;
  wiring hooks;
  wire(hooks, root, rt, startSettings{});
  bool inline_ = state.range(0) == 1;
  auto source =
      counterSource::open(root.shared.trayIdle, inline_ ? hooks.checkGame : hooks.sampleGame);
  auto ctx = context::background();
  gpuReader gpu = inline_ ? hooks.checkGPUReader(ctx) : hooks.service.newGPUReader(ctx);
  counterCapture previous = source->capture();
  auto tick = [&] {
    counterCapture current = source->capture();
    sample s = measure(previous, current, "bench");
    completeSample(s, hooks.service, gpu, root.shared);
    benchmark::DoNotOptimize(s);
    previous = std::move(current);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  // The program's first seconds (library look-ups, first scans) are not what every tick pays.
  for (int i = 0; i < 8; ++i) tick();
  for (auto _ : state) {
    double before = processCPUSeconds();
    tick();
    state.SetIterationTime(processCPUSeconds() - before);
  }
  gpu.close();
}
BENCHMARK(samplerTickAtItsPeriod)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(80)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace monitor
