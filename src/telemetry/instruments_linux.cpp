// Processor facts on Linux: /proc/cpuinfo, cpufreq and the boot clock.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "telemetry/cpuinfo_clock_linux.h"
#include "telemetry/instruments.h"
#include "telemetry/processors_linux.h"
#include "telemetry/procfs_linux.h"

namespace monitor {

namespace {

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

// The clock files of the counted processors, kept open: the clock is read at every sample, and
// opening a file per processor each time would cost more than reading it.
class cpufreqClocks {
 public:
  cpufreqClocks() {
    for (int cpu : countedProcessors())
      files_.push_back(std::make_unique<procFile>(cpufreqPath(cpu).c_str(), procText::whole));
  }

  optNumber read() {
    std::vector<double> mhz;
    mhz.reserve(files_.size());
    for (auto& f : files_) {
      auto text = f->read();
      std::uint64_t khz = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), khz);
      if (!text.empty() && ec == std::errc()) mhz.push_back(static_cast<double>(khz) / 1000.0);
    }
    return averageMHz(mhz);
  }

 private:
  std::vector<std::unique_ptr<procFile>> files_;
};

}  // namespace

std::string readProcessorName() {
  std::string text;
  if (!readSmallFile("/proc/cpuinfo", text)) return {};
  return cpuinfoModel(text);
}

optNumber processorMHz() {
  if (haveCpufreq()) return cpufreqClocks().read();
  std::string text;
  if (!readSmallFile("/proc/cpuinfo", text)) return std::nullopt;
  return cpuinfoMean(text);
}

std::uint64_t uptimeSeconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec);
}

instrumentSources platformSources(std::shared_ptr<enginePair> engines) {
  instrumentSources s;
  if (haveCpufreq()) {
    s.mhz = [clocks = std::make_shared<cpufreqClocks>()] { return clocks->read(); };
  } else {
    // Without cpufreq the clock comes from /proc/cpuinfo, whose read costs a cross-processor
    // call per processor; the value there barely moves, so it is taken at most every 5 s.
    auto clock =
        std::make_shared<cpuinfoClock>("/proc/cpuinfo", cpufreqPath(countedProcessors().front()));
    s.mhz = [clock] { return clock->read(std::chrono::steady_clock::now()); };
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
