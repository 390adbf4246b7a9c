// One sampler tick's own cost: a counter capture and the measure of two captures.
#include <benchmark/benchmark.h>

#include "core/json.h"
#include "core/sample.h"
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

}  // namespace
}  // namespace monitor
