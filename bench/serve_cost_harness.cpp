// The cost of `monitor no-open` as a user runs it: CPU share and memory while a client polls
// `sample` four times a second, and the latency of `sample` over one keep-alive connection.
// Usage: serve_cost_harness [seconds=60]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/http_client.h"

using namespace std::chrono_literals;
using monitor::testing::childProcess;
using monitor::testing::testConnection;

namespace {

// The processor time is a running total since the process began, so only the difference of two
// readings means anything; the memory figures stand alone, and one whose line is absent stays 0.
struct procUsage {
  double cpuSeconds = 0;
  long rssKiB = 0;
  long peakKiB = 0;
  // The two parts of RSS: the program's own memory, and the pages of its files and shared
  // libraries mapped in, which grow with what other processes keep in the page cache.
  long anonKiB = 0;
  long fileKiB = 0;
};

procUsage usageOf(pid_t pid) {
  procUsage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name sits in parentheses and may itself hold spaces or parentheses, so splitting
  // starts after the last one: "42 (a b) S 1" leaves "S 1".
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  // Counting starts at 3 because the process id and name are already cut off; i then matches the
  // field numbers of the proc manual, user time at 14 and system time at 15, both in clock ticks.
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) {
      stime = std::stoul(f);
      break;
    }
  }
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The offset is the label's length; stol skips the blanks before the number and stops at the
    // unit.
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) u.peakKiB = std::stol(line.substr(6));
    if (line.rfind("RssAnon:", 0) == 0) u.anonKiB = std::stol(line.substr(8));
    if (line.rfind("RssFile:", 0) == 0) u.fileKiB = std::stol(line.substr(8));
  }
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  childProcess server(MONITOR_EXE, {"-no-open"});
  server.readLine(10s);
  // The first line is read and dropped; the address is looked for in the second, and no line at
  // all ends in the error below.
  std::string line = server.readLine(2s).value_or("");
  std::smatch m;
  static const std::regex address(R"(http://127\.0\.0\.1:(\d+)(/[^/]+/))");
  if (!std::regex_search(line, m, address)) {
    std::fprintf(stderr, "no address in: %s\n", line.c_str());
    return 1;
  }
  auto port = static_cast<unsigned short>(std::stoi(m[1]));
  std::string prefix = m[2], host = "127.0.0.1:" + std::string(m[1]);
  pid_t pid = server.pid();

  testConnection conn(port);
  // Start-up work done in this second stays out of the CPU difference.
  std::this_thread::sleep_for(1s);
  procUsage before = usageOf(pid);
  auto start = std::chrono::steady_clock::now();
  int polls = 0;
  // Each due time comes from the one before, not from when the reply arrived, so a slow request
  // doesn't lower the overall rate.
  for (auto next = start; std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds);
       next += 250ms) {
    std::this_thread::sleep_until(next);
    if (conn.request("GET", prefix + "sample", host)) ++polls;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  procUsage after = usageOf(pid);
  // With 0.3 s of processor time over 60 s this prints 0.500 %.
  std::printf(
      "no-open for %.1f s, %d polls of sample (4/s): CPU %.3f %% of one core, RSS %.1f MiB "
      "(anonymous %.1f, files %.1f), peak RSS %.1f MiB\n",
      wall, polls, 100 * (after.cpuSeconds - before.cpuSeconds) / wall, after.rssKiB / 1024.0,
      after.anonKiB / 1024.0, after.fileKiB / 1024.0, after.peakKiB / 1024.0);

  // Runs after the second usage reading, so these back-to-back requests don't count in the CPU
  // share.
  std::vector<double> micros;
  for (int i = 0; i < 20000; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!conn.request("GET", prefix + "sample", host)) break;
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  // For 20000 requests the indices are 10000 and 19800.
  if (!micros.empty())
    std::printf(
        "sample over one keep-alive connection, %zu requests: median %.1f us, p99 %.1f us\n",
        micros.size(), micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
  std::printf("address for wrk: http://%s%ssample\n", host.c_str(), prefix.c_str());
  // Piped output is buffered, and the address must be out before the sleep below.
  std::fflush(stdout);
  if (argc > 2) {  // keep serving for an outside load generator
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
  }
  server.signal(SIGINT);
  server.wait(5s);
  return 0;
}
