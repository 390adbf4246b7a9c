// `monitor no-open` under the hostile clients of the process test, for longer: idle and
// slowloris connections renewed as the server closes them, churn at full speed and the table of
// refused requests in a loop, while a good client polls `sample` four times a second. Prints the
// good client's latency and the server's descriptors and resident memory before, during and
// after the load.
// Usage: hostile_load_harness [seconds of load=60]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/hostile_load.h"
#include "support/no_open.h"

using namespace std::chrono_literals;
using namespace monitor::testing;

namespace {

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

void printFigure(const char* name, long before, long peak, long after, const char* unit) {
  double back = before > 0 ? 100.0 * static_cast<double>(after - before) / before : 0;
  std::printf(
      "%-12s before %8ld %s, peak during %8ld %s, after %8ld %s (%+.1f %%)  goal: back "
      "within 10 %% of the start: %s\n",
      name, before, unit, peak, unit, after, unit, back, verdict(back <= 10.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const long limit = raiseDescriptorLimit();
  noOpenServer server = startNoOpen(MONITOR_EXE);
  if (server.port == 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const pid_t pid = server.process->pid();
  std::this_thread::sleep_for(2s);
  const processFigures before = figuresOf(pid);

  goodClient good(server.port, server.host(), server.prefix);
  loadOptions options;
  options.renew = true;
  hostileLoad load(server.port, server.host(), server.prefix, options);
  load.start();

  std::atomic<bool> stop{false};
  std::atomic<long> tried{0}, wrong{0};
  std::thread tricks([&] {
    const auto cases = hostileCases(server.port, server.prefix);
    for (std::size_t i = 0; !stop; ++i) {
      ++tried;
      if (!tryCase(server.port, cases[i % cases.size()]).empty()) ++wrong;
    }
  });

  processFigures peak = before;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1s);
    processFigures now = figuresOf(pid);
    peak.descriptors = std::max(peak.descriptors, now.descriptors);
    peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
  }
  stop = true;
  tricks.join();
  const loadCounts counts = load.counts();
  load.stop();
  // The good client keeps polling while the server lets go of what the load cost it.
  std::this_thread::sleep_for(10s);
  const processFigures after = figuresOf(pid);
  good.stop();

  std::printf("hostile load on no-open for %d s (descriptor limit of the harness %ld)\n", seconds,
              limit);
  std::printf(
      "load: %d idle and %d slowloris connections opened (%d failed to connect), "
      "longest held %.1f s and %.1f s; %ld churned, %ld answered, %ld lost; %ld tricky "
      "requests, %ld answered otherwise than the table says\n",
      counts.idleOpened, counts.slowOpened, counts.connectFailures, counts.longestIdleHoldS,
      counts.longestSlowHoldS, counts.churned, counts.churnAnswered, counts.churnLost, tried.load(),
      wrong.load());
  const double p99 = good.quantile(0.99);
  std::printf(
      "good client: %d polls of sample (4/s), %d lost; latency median %.2f ms, p99 %.2f "
      "ms, max %.2f ms  goal: p99 under 50 ms and nothing lost: %s\n",
      good.polls(), good.lost(), good.quantile(0.5), p99, good.quantile(1.0),
      verdict(p99 < 50 && good.lost() == 0));
  for (const auto& f : good.failures()) std::printf("  lost %s\n", f.c_str());
  printFigure("descriptors", before.descriptors, peak.descriptors, after.descriptors, "   ");
  printFigure("RSS", before.rssKiB, peak.rssKiB, after.rssKiB, "KiB");
  std::fflush(stdout);
  server.process->signal(SIGINT);
  server.process->wait(5s);
  return 0;
}
