#pragma once
// Readings that sensor tools publish in shared memory, and the platform's own sensors offered
// as entries through the same matching rules.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sample.h"

namespace monitor {

// The sensor values of one refresh; only these fields of a sample are ever filled from sensors.
struct sensorScratch {
  optNumber Temp, Watts, RPM, FPS;
  std::shared_ptr<const gpuInfo> GPU;
};

struct exportLayout {
  std::uint32_t offset = 0, size = 0, count = 0;
  bool valid = false;
  std::size_t bytes() const { return std::size_t{offset} + std::size_t{size} * count; }
};

inline constexpr std::size_t exportHeaderSize = 44;
// No export this program reads is larger; bigger objects are refused before any copy.
inline constexpr std::size_t maxExportBytes = 8'388'608;
inline constexpr const char* hwinfoMapping = "Global\\HWiNFO_SENS_SM2";
inline constexpr const char* afterburnerMapping = "MAHMSharedMemory";

exportLayout layout(std::span<const std::byte> bytes, bool hwinfo);
// The text up to the first zero byte, trimmed, lower-cased.
std::string sensorName(std::span<const std::byte> bytes);

// One named value, as a tool or the platform reports it.
struct sensorEntry {
  std::string name;  // lower-case
  std::string unit;  // lower-case
  double value = 0;
};

// Applies one export's entries to the scratch record; `source` labels its GPU reading.
void applySensorEntries(sensorScratch& scratch, const std::vector<sensorEntry>& entries,
                        const std::string& source);
// Parses a whole export (header and entries) and applies it; stale or damaged exports are
// ignored.
void parseSensors(sensorScratch& scratch, std::span<const std::byte> bytes, bool hwinfo,
                  std::chrono::system_clock::time_point now);

// --- hwmon and RAPL (platform sensors), turned into entries by pure rules.

// One hwmon input as found: chip name, input kind ("temp", "fan", "power"), its label file's
// text ("" when absent) and its raw value.
struct hwmonInput {
  std::string chip;
  std::string kind;
  std::string label;
  double raw = 0;
  int number = 0;      // the N of fanN_input
  std::string device;  // the hwmon folder, telling two chips of one name apart
};
// A board's Super I/O chip (nct6775, it87 drivers), whose fans carry no labels.
bool superIOChip(std::string_view chip);
// Maps the inputs this program knows to entries (processor temperatures and fans).
std::vector<sensorEntry> hwmonEntries(const std::vector<hwmonInput>& inputs);

// A package energy counter (microjoules) at one moment.
struct energyReading {
  std::string domain;  // e.g. "package-0"
  std::uint64_t microjoules = 0;
  std::uint64_t range = 0;  // counter wraps at this value
};
// Package power between two readings elapsedNs apart: "cpu package power" in watts.
std::optional<sensorEntry> packagePower(const std::vector<energyReading>& before,
                                        const std::vector<energyReading>& after,
                                        std::uint64_t elapsedNs);

// Platform: reads the tools' exports (objects in the shared memory folder `shmRoot`) and the
// platform sensors under `sysRoot` into a cleared scratch record.
class sensorReader {
 public:
  // Reads this machine's own sensor and shared memory folders.
  sensorReader();
  // Reads fixture trees laid out like them instead.
  sensorReader(std::string sysRoot, std::string shmRoot)
      : sysRoot_(std::move(sysRoot)), shmRoot_(std::move(shmRoot)) {}
  void read(sensorScratch& scratch, std::chrono::system_clock::time_point now);

 private:
  struct hwmonCache;
  std::string sysRoot_;
  std::string shmRoot_;
  std::shared_ptr<hwmonCache> cache_;
  std::vector<energyReading> lastEnergy_;
  std::uint64_t lastEnergyNs_ = 0;
};

// Platform: opens the export `mapping` in the folder `shmRoot` without blocking or following a
// link; -1 unless it is a regular file of this user's or root's within maxExportBytes.
int openExport(const std::string& shmRoot, const char* mapping);
// Platform: copies an export by name without mapping it; ignored when absent, refused by
// openExport or damaged. False only when no object of that name exists.
bool readExport(sensorScratch& scratch, const std::string& shmRoot, const char* mapping,
                bool hwinfo, std::chrono::system_clock::time_point now);

}  // namespace monitor
