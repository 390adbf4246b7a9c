// Cost of an AI scan when every candidate accepts and never answers: wall time of the whole scan
// and the threads it adds to the process (the scan must not start a thread per candidate).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ai/fake_ai_server_test.h"
#include "ai/llm.h"
#include "ai/test_loop_test.h"

namespace {

using namespace std::chrono_literals;

// Threads of this process now; 0 where the system does not list them.
int threadCount() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

void BM_ScanTwelveHung(benchmark::State& state) {
  std::vector<std::unique_ptr<monitor::testing::fakeAIServer>> servers;
  std::vector<monitor::listener> listeners;
  for (int i = 0; i < 12; ++i) {
    servers.push_back(std::make_unique<monitor::testing::fakeAIServer>());
    if (state.range(0) == 0) {
      // Accepts and never answers.
      servers.back()->route("/health", monitor::testing::fakeRoute{200, "", true});
    } else {
      // A Brenik whose metrics hang: two requests per candidate, and it is still listed.
      monitor::testing::serveHealth(*servers.back(), R"({"service":"brenik","loaded":true})");
      servers.back()->route("/metrics", monitor::testing::fakeRoute{200, "", true});
    }
    listeners.push_back(monitor::listener{boost::asio::ip::address_v4::loopback(),
                                          servers.back()->port(), "brenik"});
  }
  monitor::testing::testLoop loop;
  monitor::probeClient client;
  auto ctx = monitor::context::background();
  int baseline = threadCount();
  std::atomic<int> peak{baseline};
  double worst = 0;
  for (auto _ : state) {
    std::atomic<bool> scanning{true};
    std::thread watcher([&] {
      for (int i = 0; i < 1000 && scanning; ++i) {
        int n = threadCount();
        if (n > peak) peak = n;
        std::this_thread::sleep_for(10ms);
      }
    });
    auto start = std::chrono::steady_clock::now();
    auto snap = loop.run(monitor::scanAI(client, ctx, {}, listeners));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    scanning = false;
    watcher.join();
    state.SetIterationTime(took);
    worst = std::max(worst, took);
    std::size_t want = state.range(0) == 0 ? 0 : 12;
    if (snap.Servers.size() != want) state.SkipWithError("unexpected servers in the scan");
  }
  // The watcher itself is one thread above the baseline.
  state.counters["threads_added"] = peak - baseline - 1;
  state.counters["worst_s"] = worst;
}
BENCHMARK(BM_ScanTwelveHung)
    ->ArgName("metrics_hang")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
