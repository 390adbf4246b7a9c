#pragma once
// Completes a measured sample with the values that are not rates: processor name, count and
// clock, uptime, sensor values and the GPU fall-backs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sample.h"
#include "telemetry/counters.h"
#include "telemetry/gpu.h"
#include "telemetry/sensors.h"

namespace monitor {

// Platform: the processor's model name with white space runs collapsed; "" when unknown.
std::string readProcessorName();
// Platform: the mean current clock of the counted processors; null when none is plausible.
optNumber processorMHz();
// Platform: whole seconds since the system started (time in suspend included).
std::uint64_t uptimeSeconds();

// White space runs become one blank; both ends trimmed.
std::string collapseSpaces(std::string_view text);
// Mean of the clocks within 1 … 19999 MHz; null when there is none.
optNumber averageMHz(const std::vector<double>& mhz);
// "model name" of the first processor in /proc/cpuinfo text (collapsed); "" when absent.
std::string cpuinfoModel(std::string_view cpuinfo);
// "cpu MHz" per "processor" number in /proc/cpuinfo text.
std::vector<std::pair<int, double>> cpuinfoMHz(std::string_view cpuinfo);
// Whether the clocks in /proc/cpuinfo text can never move: it has "flags" lines and none of them
// names "aperfmperf", the counters from which the kernel works out a current clock. Without
// them, and without cpufreq, the kernel shows the clock it measured at boot.
bool cpuinfoClockFixed(std::string_view cpuinfo);

struct instrumentSources {
  std::function<optNumber()> mhz;
  std::function<std::uint64_t()> uptime;
  // Fills a cleared scratch record from the sensor tools and platform sensors.
  std::function<void(sensorScratch&, std::chrono::system_clock::time_point)> sensors;
  // The busiest engine over all processes; null while priming or without counters.
  std::function<std::shared_ptr<const gpuInfo>()> engines;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::chrono::system_clock::time_point()> wall;
};

// The platform's sources; `engines` reads the given shared engine pair.
instrumentSources platformSources(std::shared_ptr<enginePair> engines);

// Timing state and the sensor scratch record of the sampler task.
class instrumentState {
 public:
  instrumentState(std::string processor, std::int64_t threads, instrumentSources sources);
  void add(sample& s);

 private:
  std::string processor_;
  std::int64_t threads_;
  instrumentSources sources_;
  sensorScratch scratch_;
  std::optional<std::chrono::steady_clock::time_point> nextSensors_, nextEngines_;
  std::shared_ptr<const gpuInfo> lastEngines_;
};

inline void addInstruments(instrumentState& state, sample& s) {
  state.add(s);
}

}  // namespace monitor
