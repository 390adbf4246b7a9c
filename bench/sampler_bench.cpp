// One sampler tick's own cost: a counter capture and the measure of two captures, and a whole
// tick as the sampler runs it with the wired readers.
#include <net/if.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/wiring.h"
#include "core/json.h"
#include "core/proc_file_linux.h"
#include "core/sample.h"
#include "service/sampler.h"
#include "telemetry/counters.h"
#include "telemetry/sys_class_net_linux.h"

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

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double processCPUSeconds() {
  return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The middle tick: the mean that the benchmark reports moves with the odd tick that another
// load on the machine made long, the median much less.
benchmark::Counter medianMicroseconds(std::vector<double> seconds) {
  if (seconds.empty()) return benchmark::Counter(0);
  auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return benchmark::Counter(*middle * 1e6);
}

// The sampler thread's own processor time, in microseconds, spent in each step of a tick. The
// clock reads are system calls themselves, so only the run that asks for the steps makes them.
struct tickSteps {
  bool on = false;
  double capture = 0, measure = 0, gpu = 0, instruments = 0, disks = 0;
  template <class F>
  void timed(double& total, F&& step) const {
    if (!on) return step();
    double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    step();
    total += (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before) * 1e6;
  }
};

// Times each tick at the sampler's period after warm-up ticks: the program's first seconds
// (library look-ups, first scans) are not what every tick pays. Three figures, as medians (the
// mean moves with the odd tick another load on the machine made long):
// - median_us, the process's processor time over a whole period, the sleep included;
// - wake_us, the sleeping thread's own share of that: going to sleep and being woken a quarter
//   second later, which any periodic timer pays on this machine whatever the tick does;
// - work_us, the rest: the tick from its wake to its end, and whatever the other threads (the
//   readers' workers) spent in the period.
template <class Tick, class Warmed>
void timeTicks(benchmark::State& state, Tick& tick, Warmed warmed,
               std::chrono::milliseconds pause = std::chrono::milliseconds(250)) {
  auto period = [&] {
    std::this_thread::sleep_for(pause);
    tick();
  };
  for (int i = 0; i < 8; ++i) period();
  warmed();
  std::vector<double> whole, wake, work;
  for (auto _ : state) {
    double process = processCPUSeconds(), thread = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::this_thread::sleep_for(pause);
    double woken = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    tick();
    double processEnd = processCPUSeconds();
    whole.push_back(processEnd - process);
    wake.push_back(woken - thread);
    work.push_back(whole.back() - wake.back());
    state.SetIterationTime(whole.back());
  }
  state.counters["median_us"] = medianMicroseconds(whole);
  state.counters["wake_us"] = medianMicroseconds(wake);
  state.counters["work_us"] = medianMicroseconds(work);
}

// What the sampler does each tick: the capture with its game probe, the measure, and the GPU
// reader, instruments and disk fields of the wiring. Ticks come at the sampler's own period,
// so the rate-limited sources cost what they cost in the program; the readings on the workers
// count in the tick's work.
// Argument 1 reads the display and the GPU inline instead, waiting for them, for comparison;
// argument 2 is argument 0 with each step's own processor time shown beside the whole; argument
// 3 runs the ticks back to back, with the caches as the last tick left them.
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
  // The readers completeSample calls, each wrapped to add its own time to its step.
  tickSteps steps;
  steps.on = state.range(0) == 2;
  serviceHooks timedHooks = hooks.service;
  timedHooks.addInstruments = [&](sample& s) {
    steps.timed(steps.instruments, [&] { hooks.service.addInstruments(s); });
  };
  timedHooks.addDiskFields = [&](systemInfo& info, std::chrono::system_clock::time_point now) {
    steps.timed(steps.disks, [&] { hooks.service.addDiskFields(info, now); });
  };
  gpuReader timedGPU{[&] {
                       std::shared_ptr<const gpuInfo> g;
                       steps.timed(steps.gpu, [&] { g = gpu.read(); });
                       return g;
                     },
                     gpu.close};
  counterCapture previous = source->capture();
  auto tick = [&] {
    counterCapture current;
    sample s;
    steps.timed(steps.capture, [&] { current = source->capture(); });
    steps.timed(steps.measure, [&] { s = measure(previous, current, "bench"); });
    completeSample(s, timedHooks, timedGPU, root.shared);
    benchmark::DoNotOptimize(s);
    previous = std::move(current);
  };
  auto pause = std::chrono::milliseconds(state.range(0) == 3 ? 0 : 250);
  timeTicks(
      state, tick, [&] { steps = {.on = steps.on}; }, pause);
  gpu.close();
  if (!steps.on) return;
  auto perTick = [&](double total) {
    return benchmark::Counter(total / static_cast<double>(state.iterations()));
  };
  state.counters["capture_us"] = perTick(steps.capture);
  state.counters["measure_us"] = perTick(steps.measure);
  state.counters["gpu_us"] = perTick(steps.gpu);
  state.counters["instruments_us"] = perTick(steps.instruments);
  state.counters["disks_us"] = perTick(steps.disks);
}
// The floor under a tick on this machine: the wake from the sleep before it and the two kernel
// texts every capture must read, nothing parsed; with argument 1 also the two counter files of
// each adapter that counts, as the capture reads them. What the kernel spends making these texts
// after a quarter second asleep is far more than the same reads in a tight loop.
void kernelFloorAtPeriod(benchmark::State& state) {
  std::vector<std::unique_ptr<procFile>> files;
  files.push_back(std::make_unique<procFile>("/proc/stat", procText::whole));
  files.push_back(std::make_unique<procFile>("/proc/meminfo", procText::whole));
  if (state.range(0) == 1) {
    for (const linkInfo& link : openSysfsLinks()->links(std::chrono::steady_clock::now())) {
      char name[IF_NAMESIZE];
      if (!countedLink(link) || !if_indextoname(static_cast<unsigned>(link.index), name)) continue;
      for (const char* counter : {"rx_bytes", "tx_bytes"}) {
        auto path = std::string("/sys/class/net/") + name + "/statistics/" + counter;
        files.push_back(std::make_unique<procFile>(path.c_str(), procText::whole));
      }
    }
  }
  auto tick = [&] {
    for (auto& f : files) benchmark::DoNotOptimize(f->read());
  };
  timeTicks(state, tick, [] {});
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(kernelFloorAtPeriod)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(80)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(samplerTickAtItsPeriod)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(80)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace monitor
