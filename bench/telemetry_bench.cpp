// Costs of the sampler's per-tick telemetry and of the own-usage pass.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/proc_file_linux.h"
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

// A /proc-like tree of 250 processes, each with 20 descriptors of which two (or, as a desktop
// process with one render node has, one) are DRM clients. In memory where the machine has a
// memory file system, as /proc is: a disk's access times would be measured instead.
struct fakeProcTree {
  fs::path root =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      ("monitor-bench-proc-" + std::to_string(getpid()));
  std::vector<fs::path> drmTexts;  // the fdinfo texts of the DRM descriptors
  std::vector<int> clientIds;      // and the clients they hold
  explicit fakeProcTree(int drmPerProcess = 2) {
    for (int pid = 1000; pid < 1250; ++pid) {
      auto p = root / std::to_string(pid);
      fs::create_directories(p / "fd");
      fs::create_directories(p / "fdinfo");
      for (int fd = 0; fd < 20; ++fd) {
        bool drm = fd >= 20 - drmPerProcess;
        if (drm) {
          drmTexts.push_back(p / "fdinfo" / std::to_string(fd));
          clientIds.push_back(pid * 2 + fd);
        }
        fs::create_symlink(drm ? "/dev/dri/renderD128" : "/dev/null",
                           p / "fd" / std::to_string(fd));
        std::ofstream(p / "fdinfo" / std::to_string(fd))
            << (drm ? drmText(pid * 2 + fd, 123456789) : "pos:\t0\nflags:\t02\nmnt_id:\t1\n");
      }
    }
  }
  static std::string drmText(int clientId, std::uint64_t gfx) {
    return "pos:\t0\nflags:\t02\nmnt_id:\t1\ndrm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\n"
           "drm-client-id:\t" +
           std::to_string(clientId) + "\ndrm-engine-gfx:\t" + std::to_string(gfx) +
           " ns\ndrm-engine-compute:\t5 ns\n";
  }
  // Every client busy since the last call: each text changes, as on a desktop where every
  // client draws.
  void busier() {
    gfx += 1'000'000;
    for (std::size_t i = 0; i < drmTexts.size(); ++i)
      std::ofstream(drmTexts[i]) << drmText(clientIds[i], gfx);
  }
  std::uint64_t gfx = 123456789;
  ~fakeProcTree() { fs::remove_all(root); }
};

// Points pair at the tree. Argument 0 lists the processes at the program's period, which a loop
// this fast never reaches; argument 1 lists them at every call, as one reading in four does at
// the sampler's pace (a reading every half second, a listing every two).
static void readFrom(enginePair& pair, const fakeProcTree& tree, const benchmark::State& state) {
  pair.procRoot = tree.root.string();
  pair.deviceRoot = "";
  if (state.range(0) == 1) pair.listingPeriodNs = 0;
}

static void sampleTree(benchmark::State& state, const fakeProcTree& tree) {
  enginePair pair;
  readFrom(pair, tree, state);
  sampleEngines(pair, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(sampleEngines(pair, nullptr));
  state.counters["counters"] = static_cast<double>(pair.readings.counted());
}

// What any reading of the same tree must spend in the kernel: one read of each DRM
// descriptor's fdinfo text, kept open, and with argument 1 one pass over the root. A reading's
// cost above it is its own.
static void readTreeOnly(benchmark::State& state, fakeProcTree& tree, bool busy = false) {
  procFolder root(tree.root.c_str());
  std::vector<std::unique_ptr<procFile>> texts;
  for (const auto& p : tree.drmTexts)
    texts.push_back(std::make_unique<procFile>(p.c_str(), procText::whole));
  bool listing = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (busy) {
      state.PauseTiming();
      tree.busier();
      state.ResumeTiming();
    }
    if (listing) {
      root.rewind();
      while (const char* name = root.next()) benchmark::DoNotOptimize(name);
    }
    bytes = 0;
    for (auto& t : texts) bytes += t->read().size();
  }
  state.counters["texts"] = static_cast<double>(texts.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}

// 250 processes with two DRM clients each: 500 clients, 1,000 engine counters.
static void BM_sampleEngines250Processes(benchmark::State& state) {
  fakeProcTree tree;
  sampleTree(state, tree);
}
BENCHMARK(BM_sampleEngines250Processes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_sampleEngines250ProcessesFloor(benchmark::State& state) {
  fakeProcTree tree;
  readTreeOnly(state, tree);
}
BENCHMARK(BM_sampleEngines250ProcessesFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same with every text changed before each reading (not timed).
static void BM_sampleEngines250ProcessesAllBusy(benchmark::State& state) {
  fakeProcTree tree;
  enginePair pair;
  readFrom(pair, tree, state);
  sampleEngines(pair, nullptr);
  double load = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tree.busier();
    state.ResumeTiming();
    auto g = sampleEngines(pair, nullptr);
    load = g ? g->Load : -1;
  }
  state.counters["counters"] = static_cast<double>(pair.readings.counted());
  state.counters["load"] = load;
}
BENCHMARK(BM_sampleEngines250ProcessesAllBusy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_sampleEngines250ProcessesAllBusyFloor(benchmark::State& state) {
  fakeProcTree tree;
  readTreeOnly(state, tree, true);
}
BENCHMARK(BM_sampleEngines250ProcessesAllBusyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 250 processes with one DRM client each: 250 clients, 500 engine counters.
static void BM_sampleEngines250ProcessesOneClient(benchmark::State& state) {
  fakeProcTree tree(1);
  sampleTree(state, tree);
}
BENCHMARK(BM_sampleEngines250ProcessesOneClient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_sampleEngines250ProcessesOneClientFloor(benchmark::State& state) {
  fakeProcTree tree(1);
  readTreeOnly(state, tree);
}
BENCHMARK(BM_sampleEngines250ProcessesOneClientFloor)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The user-space part of a reading of the first tree: its 500 fdinfo texts, already read, parsed
// and counted against the reading before.
static void BM_countDrmClients500(benchmark::State& state) {
  fakeProcTree tree;
  std::vector<std::string> texts;
  for (const auto& p : tree.drmTexts) texts.push_back(*readSmallFile(p.string()));
  std::vector<std::uint32_t> slots(texts.size(), drmReadings::none);
  drmReadings readings;
  drmClient client;
  auto labels = platformEngineLabels();
  std::uint64_t elapsed = 0;
  for (auto _ : state) {
    readings.start(elapsed);
    elapsed = 1'000'000'000;
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (parseFdinfo(texts[i], client)) readings.add(client, 1000 + i / 2, slots[i]);
    benchmark::DoNotOptimize(readings.busiest(nullptr, labels));
  }
  state.counters["counters"] = static_cast<double>(readings.counted());
}
BENCHMARK(BM_countDrmClients500)->Unit(benchmark::kMicrosecond);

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
