// Processor facts on Linux: the affinity set, /proc/cpuinfo, cpufreq and the boot clock.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "telemetry/instruments.h"
#include "telemetry/procfs_linux.h"

namespace monitor {

namespace {

// The processors counted: the first 64 of the affinity mask, else the first online ones; the
// same rule as the per-processor counters (logicalProcessors), so the clock averages over them.
const std::vector<int>& countedProcessors() {
  static const std::vector<int> cpus = [] {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int i = 0; i < CPU_SETSIZE && out.size() < 64; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    }
    if (out.empty()) {
      long n = sysconf(_SC_NPROCESSORS_ONLN);
      for (long i = 0; i < std::clamp(n, 1L, 64L); ++i) out.push_back(static_cast<int>(i));
    }
    return out;
  }();
  return cpus;
}

std::string cpufreqPath(int cpu) {
  return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/scaling_cur_freq";
}

bool haveCpufreq() {
  static const bool have = [] {
    std::string buf;
    return readSmallFile(cpufreqPath(countedProcessors().front()), buf);
  }();
  return have;
}

}  // namespace

std::string readProcessorName() {
  std::string text;
  if (!readSmallFile("/proc/cpuinfo", text)) return {};
  return cpuinfoModel(text);
}

optNumber processorMHz() {
  const auto& cpus = countedProcessors();
  std::vector<double> mhz;
  mhz.reserve(cpus.size());
  std::string buf;
  if (haveCpufreq()) {
    for (int cpu : cpus) {
      if (!readSmallFile(cpufreqPath(cpu), buf)) continue;
      std::uint64_t khz = 0;
      auto [p, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), khz);
      if (ec == std::errc()) mhz.push_back(static_cast<double>(khz) / 1000.0);
    }
    return averageMHz(mhz);
  }
  if (!readSmallFile("/proc/cpuinfo", buf)) return std::nullopt;
  for (auto [cpu, m] : cpuinfoMHz(buf))
    if (std::binary_search(cpus.begin(), cpus.end(), cpu)) mhz.push_back(m);
  return averageMHz(mhz);
}

std::uint64_t uptimeSeconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec);
}

instrumentSources platformSources(std::shared_ptr<enginePair> engines) {
  instrumentSources s;
  if (haveCpufreq()) {
    s.mhz = processorMHz;
  } else {
    // Without cpufreq the clock comes from /proc/cpuinfo, whose read costs a cross-processor
    // call per processor; the value there barely moves, so it is taken at most every 5 s.
    struct cached {
      optNumber mhz;
      std::optional<std::chrono::steady_clock::time_point> next;
    };
    auto c = std::make_shared<cached>();
    s.mhz = [c] {
      auto now = std::chrono::steady_clock::now();
      if (!c->next || now >= *c->next) {
        c->mhz = processorMHz();
        c->next = now + std::chrono::seconds(5);
      }
      return c->mhz;
    };
  }
  s.uptime = uptimeSeconds;
  auto reader = std::make_shared<sensorReader>();
  s.sensors = [reader](sensorScratch& scratch, std::chrono::system_clock::time_point now) {
    reader->read(scratch, now);
  };
  s.engines = [engines] { return engines ? sampleEngines(*engines, nullptr) : nullptr; };
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.wall = [] { return std::chrono::system_clock::now(); };
  return s;
}

}  // namespace monitor
