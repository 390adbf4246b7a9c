#pragma once
// Disk rates from /proc/diskstats: the sectors read and written per block device, turned into
// bytes per second between two readings.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "disks/disks.h"

namespace monitor {

struct sectorCounts {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
};

// Per device name the sector counters of a whole diskstats text. Malformed lines and a last line
// without its line feed are left out.
std::map<std::string, sectorCounts, std::less<>> parseDiskstats(std::string_view text);

// Bytes per second from two counter values (512-byte sectors) over seconds; may be negative
// when a counter went back, which the reporting rule turns into null.
std::optional<double> sectorRate(std::uint64_t before, std::uint64_t after, double seconds);

// The rate query over diskstats. devicesFor maps the letters of the query to the kernel names of
// their block devices (a letter left out reports null); readStats returns the diskstats text.
class diskstatsQuery final : public rateQuery {
 public:
  using devicesFn = std::function<std::map<std::string, std::string>(const std::string& letters)>;
  using statsFn = std::function<std::optional<std::string>()>;
  using clockFn = std::function<std::chrono::steady_clock::time_point()>;

  diskstatsQuery(devicesFn devicesFor, statsFn readStats, clockFn clock);

  bool open(const std::string& letters) override;
  bool collect() override;
  diskRateMap readings() override;
  void close() override;
  bool isOpen() const override { return open_; }

 private:
  struct reading {
    std::chrono::steady_clock::time_point at;
    std::map<std::string, sectorCounts, std::less<>> counts;
  };

  devicesFn devicesFor_;
  statsFn readStats_;
  clockFn clock_;
  bool open_ = false;
  std::map<std::string, std::optional<std::string>> drives_;  // drive name -> device
  std::optional<reading> before_, after_;
};

}  // namespace monitor
