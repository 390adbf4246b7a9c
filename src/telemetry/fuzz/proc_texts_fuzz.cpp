// libFuzzer entry for the /proc texts of the host and own-usage readings: the first byte picks
// /proc/stat, /proc/meminfo, /proc/cpuinfo, a DRM fdinfo, or a process's stat, statm and
// smaps_rollup; the rest is the text.
#include <string>

#include "support/fuzz_input.h"
#include "telemetry/counters.h"
#include "telemetry/gpu.h"
#include "telemetry/instruments.h"
#include "telemetry/procfs_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  std::string_view text = testing::fuzzText(data, size);
  switch (testing::fuzzChoice(text) % 5) {
    case 0:
      parseProcStat(text, 100);
      break;
    case 1:
      parseMemInfo(text);
      break;
    case 2: {
      cpuinfoModel(text);
      cpuinfoClockFixed(text);
      std::vector<double> mhz;
      for (auto [cpu, value] : cpuinfoMHz(text)) mhz.push_back(value);
      averageMHz(mhz);
      break;
    }
    case 3:
      if (auto client = parseFdinfo(text)) {
        // Twice in a reading (shared), then against itself and a reused descriptor.
        drmReadings readings;
        auto first = drmReadings::none, second = drmReadings::none;
        readings.start(0);
        readings.add(*client, 1, first);
        readings.add(*client, 2, second);
        readings.start(1);
        readings.add(*client, 1, first);
        if (parseFdinfo(text.substr(text.size() / 2), *client)) readings.add(*client, 1, second);
        readings.busiest(nullptr, platformEngineLabels());
      }
      break;
    default:
      parseProcessStat(text);
      statmResident(text);
      privateKilobytes(text);
      parsePid(std::string(text.substr(0, 24)).c_str());
      break;
  }
  return 0;
}
