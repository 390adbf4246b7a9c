// Memory that `monitor no-open` keeps after load: a good client polls `sample` four times a
// second throughout; `wrk -c64` loads the same route first; then polling alone goes on. Prints
// the resident memory at the start, after the wrk load and at the end.
// Usage: leak_harness [seconds of polling after the load=600] [seconds of wrk=60]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/hostile_load.h"
#include "support/no_open.h"

using namespace std::chrono_literals;
using namespace monitor::testing;

int main(int argc, char** argv) {
  const int pollSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
  const int wrkSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  noOpenServer server = startNoOpen(MONITOR_EXE);
  if (server.port == 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const pid_t pid = server.process->pid();
  goodClient good(server.port, server.host(), server.prefix);
  std::this_thread::sleep_for(5s);  // the first samples, the page cache of the executable
  const long start = figuresOf(pid).rssKiB;

  const std::string url = "http://" + server.host() + server.prefix + "sample";
  childProcess wrk("/usr/bin/env",
                   {"wrk", "-t4", "-c64", "-d" + std::to_string(wrkSeconds) + "s", url});
  const std::string report = wrk.readAll(std::chrono::seconds(wrkSeconds + 30));
  wrk.wait(5s);
  std::this_thread::sleep_for(2s);
  const long loaded = figuresOf(pid).rssKiB;

  long peak = loaded;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(pollSeconds);
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1s);
    peak = std::max(peak, figuresOf(pid).rssKiB);
  }
  const long end = figuresOf(pid).rssKiB;
  good.stop();

  std::printf("wrk -t4 -c64 for %d s on sample:\n%s", wrkSeconds, report.c_str());
  std::printf("good client: %d polls of sample (4/s), %d lost, p99 %.2f ms\n", good.polls(),
              good.lost(), good.quantile(0.99));
  const long growth = end - loaded;
  std::printf(
      "RSS at the start %ld KiB, after the wrk load %ld KiB, at the end %ld KiB (highest while "
      "polling %ld KiB), %d s of polling after the load\n",
      start, loaded, end, peak, pollSeconds);
  std::printf("growth after the load ended: %+ld KiB  goal: under 1 MiB: %s\n", growth,
              growth < 1024 ? "met" : "MISSED");
  std::fflush(stdout);
  server.process->signal(SIGINT);
  server.process->wait(5s);
  return 0;
}
