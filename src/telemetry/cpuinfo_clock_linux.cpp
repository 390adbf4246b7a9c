/*
 * Averages the clocks that /proc/cpuinfo text gives for the counted processors, and wraps this in
 * a reader that hands back its last answer until a new look is both due and able to differ.
 */
#include "telemetry/cpuinfo_clock_linux.h"

#include <unistd.h>

#include <algorithm>

#include "telemetry/instruments.h"
#include "telemetry/processors_linux.h"

namespace monitor {

optNumber cpuinfoMean(std::string_view cpuinfo) {
  if (cpuinfo.empty()) return std::nullopt;
  // The binary search below needs this list in ascending order.
  const auto& cpus = countedProcessors();
  std::vector<double> mhz;
  for (auto [cpu, m] : cpuinfoMHz(cpuinfo))
    if (std::binary_search(cpus.begin(), cpus.end(), cpu)) mhz.push_back(m);
  return averageMHz(mhz);
}

cpuinfoClock::cpuinfoClock(const std::string& cpuinfoPath, std::string cpufreqProbe)
    : cpuinfo_(cpuinfoPath.c_str()), cpufreqProbe_(std::move(cpufreqProbe)) {}

optNumber cpuinfoClock::read(std::chrono::steady_clock::time_point now) {
  if (next_ && now < *next_) return mhz_;
  next_ = now + std::chrono::seconds(5);
  // next_ has already moved on, so after a skip the probe path is not checked again for five
  // seconds either.
  if (fixed_ && ::access(cpufreqProbe_.c_str(), F_OK) != 0) return mhz_;
  auto text = cpuinfo_.read();
  mhz_ = cpuinfoMean(text);
  fixed_ = cpuinfoClockFixed(text);
  return mhz_;
}

}  // namespace monitor
