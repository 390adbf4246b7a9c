// Costs of the sampler's per-tick telemetry and of the own-usage pass.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "telemetry/counters.h"
#include "telemetry/instruments.h"
#include "telemetry/nvml.h"
#include "telemetry/usage.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace monitor;

// One addInstruments with a sensor and engine refresh every call, plus one GPU read.
static void BM_addInstrumentsWithRefresh(benchmark::State& state) {
  auto engines = std::make_shared<enginePair>();
  auto sources = platformSources(engines);
  auto t = std::chrono::steady_clock::now();
  sources.now = [&t] { return t; };
  instrumentState instruments(readProcessorName(), logicalProcessors(), sources);
  nvmlReader gpu(gpuReaderOptions{}, engines);
  for (auto _ : state) {
    t += std::chrono::seconds(1);
    sample s;
    s.GPU = gpu.read();
    instruments.add(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_addInstrumentsWithRefresh);

// A /proc-like tree of 250 processes, each with 20 descriptors of which two are DRM clients. In
// memory where the machine has a memory file system, as /proc is: a disk's access times would
// be measured instead.
struct fakeProcTree {
  fs::path root =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      ("monitor-bench-proc-" + std::to_string(getpid()));
  fakeProcTree() {
    for (int pid = 1000; pid < 1250; ++pid) {
      auto p = root / std::to_string(pid);
      fs::create_directories(p / "fd");
      fs::create_directories(p / "fdinfo");
      for (int fd = 0; fd < 20; ++fd) {
        bool drm = fd >= 18;
        fs::create_symlink(drm ? "/dev/dri/renderD128" : "/dev/null",
                           p / "fd" / std::to_string(fd));
        std::ofstream(p / "fdinfo" / std::to_string(fd))
            << "pos:\t0\nflags:\t02\nmnt_id:\t1\n"
            << (drm ? "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t" +
                          std::to_string(pid * 2 + fd) +
                          "\ndrm-engine-gfx:\t123456789 ns\ndrm-engine-compute:\t5 ns\n"
                    : "");
      }
    }
  }
  ~fakeProcTree() { fs::remove_all(root); }
};

static void BM_sampleEngines250Processes(benchmark::State& state) {
  fakeProcTree tree;
  enginePair pair;
  pair.procRoot = tree.root.string();
  pair.deviceRoot = "";
  sampleEngines(pair, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(sampleEngines(pair, nullptr));
}
BENCHMARK(BM_sampleEngines250Processes)->Unit(benchmark::kMillisecond);

static void BM_sampleEnginesThisMachine(benchmark::State& state) {
  enginePair pair;
  sampleEngines(pair, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(sampleEngines(pair, nullptr));
}
BENCHMARK(BM_sampleEnginesThisMachine)->Unit(benchmark::kMillisecond);

// The own-usage pass over this process and four helper processes.
static void BM_usagePass5Processes(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("monitor-bench-helpers-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file("/bin/sleep", dir / "WebKitWebProcess", fs::copy_options::overwrite_existing);
  std::vector<pid_t> pids;
  std::string exe = (dir / "WebKitWebProcess").string();
  std::string arg = "60";
  for (int i = 0; i < 4; ++i) {
    char* argv[] = {exe.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
  }
  usleep(100'000);
  usageWatcher watcher;
  std::int64_t views = 0;
  for (auto _ : state) views = watcher.pass()->Views;
  state.counters["views"] = static_cast<double>(views);
  for (auto p : pids) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_usagePass5Processes)->Unit(benchmark::kMicrosecond);

static void BM_processorMHz(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(processorMHz());
}
BENCHMARK(BM_processorMHz)->Unit(benchmark::kMicrosecond);

static void BM_sensorRefresh(benchmark::State& state) {
  sensorReader reader;
  for (auto _ : state) {
    sensorScratch s;
    reader.read(s, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_sensorRefresh)->Unit(benchmark::kMicrosecond);
