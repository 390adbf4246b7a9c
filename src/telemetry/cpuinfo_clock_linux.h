#pragma once
// The processor clock from /proc/cpuinfo, for machines without cpufreq.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/proc_file_linux.h"
#include "core/sample.h"

namespace monitor {

// The mean of the counted processors' clocks in /proc/cpuinfo text; null when none is plausible.
optNumber cpuinfoMean(std::string_view cpuinfo);

// Reading the text makes the kernel format every processor's record, so the clock is taken at
// most every 5 s; and where the text can only show the clock measured at boot, not again
// until cpufreq appears (the file `cpufreqProbe` exists), which would make it move.
class cpuinfoClock {
 public:
  cpuinfoClock(const std::string& cpuinfoPath, std::string cpufreqProbe);

  optNumber read(std::chrono::steady_clock::time_point now);

 private:
  procFile cpuinfo_;  // kept open and read again from its start
  std::string cpufreqProbe_;
  bool fixed_ = false;
  optNumber mhz_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

}  // namespace monitor
