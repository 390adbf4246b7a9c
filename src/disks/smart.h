#pragma once
// Volume collection and the health of the physical disks behind the volumes. The rules live here;
// the platform supplies the raw listings, sizes and device replies through the two interfaces.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/volume.h"

namespace monitor {

using wallClock = std::chrono::system_clock;

struct diskSnapshot {
  std::string Drives;     // letters of all fixed drives found, ascending, whatever the selection
  std::string Selection;  // the selection the snapshot was made for
  std::vector<volume> Volumes;
  wallClock::time_point Updated;
};

// Storage bus type values as the storage descriptor reports them.
enum busType : std::uint32_t {
  busSCSI = 1,
  busATA = 3,
  busUSB = 7,
  busRAID = 8,
  busSATA = 11,
  busNVMe = 17,
};

// The bus name shown for a bus type; "" for types the panel does not name.
std::string busName(std::uint32_t type);
// A model text as shown: white space trimmed; "" when longer than 127 bytes.
std::string modelName(std::string_view raw);

struct diskDescription {
  std::string model;  // raw product text
  std::uint32_t bus = 0;
};

// Failure prediction of an ATA disk: the flag when the disk gave one, and the 512-byte SMART data
// table when it came.
struct predictFailure {
  std::optional<bool> failing;
  std::vector<std::uint8_t> data;
};

// Whether an ATA disk's platters turn. A disk in standby is left alone: any SMART read or sensor
// reading could spin it up, and some reset its spin-down timer.
enum class powerMode { active, standby, unknown };

// One opened physical disk. Every query may fail and then returns nothing.
class diskDevice {
 public:
  virtual ~diskDevice() = default;
  virtual std::optional<diskDescription> describe() = 0;
  // Asked of every disk but NVMe before anything else is read from it; never wakes the disk.
  virtual powerMode power() = 0;
  // The NVMe SMART / Health Information log page; attempt 0 asks the device, 1 the next way in.
  virtual std::optional<std::vector<std::uint8_t>> nvmeLog(int attempt) = 0;
  virtual std::optional<predictFailure> predict() = 0;
  // The temperature the device or its sensor reports, in °C, unchecked.
  virtual std::optional<std::int64_t> temperature() = 0;
  // For a disk this process cannot open: fills what the desktop's SMART service holds for it
  // (bus as described); false when the service has nothing or does not answer.
  virtual bool fromService(std::uint32_t bus, diskHealth& health) = 0;
};

// Fills the NVMe values from the first attempt that yields a usable log.
void queryLog(diskDevice& device, diskHealth& health);
// The health of one disk; dev is null when the disk could not be opened (empty health, Checked 0).
// last is the disk's health from the previous run, if any: a disk in standby keeps it (when it
// describes the same model and bus) instead of being read, sensor temperature included.
diskHealth queryDisk(diskDevice* dev, wallClock::time_point now, const diskHealth* last = nullptr);
// What a disk that cannot be opened still tells anyone: model, bus, the SMART service's values and
// the sensor temperature. Stamped with now when the service answered, like any disk read; else
// Checked 0, so the disk is tried again on the next run.
diskHealth describeDisk(diskDevice& dev, wallClock::time_point now);

struct volumeSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
};

// The platform's volumes and disks, as one refresh sees them.
class volumeSource {
 public:
  virtual ~volumeSource() = default;
  // Names ("C:") of the fixed volumes, in letter order; nullopt when the listing failed.
  virtual std::optional<std::vector<std::string>> fixedDrives() = 0;
  virtual std::optional<volumeSpace> space(const std::string& drive) = 0;
  // The number of the one physical disk that holds the volume.
  virtual std::optional<std::uint32_t> diskNumber(const std::string& drive) = 0;
  // last: the disk's health from the previous snapshot, if it was read there.
  virtual diskHealth queryDisk(std::uint32_t number, const diskHealth* last) = 0;
  virtual wallClock::time_point now() = 0;
};

// A new volume snapshot for selection; previous (may be null) lends health read within 60 s.
diskSnapshot collectDisks(const std::string& selection, const diskSnapshot* previous,
                          volumeSource& source);

}  // namespace monitor
