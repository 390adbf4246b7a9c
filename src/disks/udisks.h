#pragma once
// What udisks2, the desktop's SMART service, tells of a disk, and how it maps onto the health
// record. Used for disks this process cannot open: the service reads them with its own rights and
// hands out what it last read, so asking never touches (or wakes) the disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/volume.h"

namespace monitor {

// One row of the ATA attribute table as the service reports it: the value in its own unit.
struct udisksAttribute {
  std::uint8_t id = 0;
  std::int64_t pretty = 0;
  std::int32_t unit = 0;  // 1 none, 2 milliseconds, 3 sectors, 4 millikelvin, others not read
};

// The SMART properties of org.freedesktop.UDisks2.Drive.Ata and its attribute table.
struct udisksAta {
  bool supported = false;
  bool enabled = false;
  std::uint64_t updated = 0;  // Unix seconds of the service's last reading; 0 for never
  bool failing = false;
  std::uint64_t powerOnSeconds = 0;
  double temperature = 0;  // kelvin; 0 when unknown
  std::int32_t failingAttributes = 0;
  std::vector<udisksAttribute> attributes;
};

// The SMART properties of org.freedesktop.UDisks2.NVMe.Controller and its health values.
struct udisksNvme {
  std::uint64_t updated = 0;
  std::vector<std::string> criticalWarning;  // the warnings set, empty when none
  std::uint64_t powerOnHours = 0;
  std::uint16_t temperature = 0;  // kelvin; 0 when unknown
  std::optional<std::int64_t> percentUsed;
  std::optional<std::int64_t> availableSpare;
  std::optional<std::uint64_t> mediaErrors;
};

// Fill the SMART fields of health; false (and nothing changed) when the service holds no reading.
bool serviceAta(diskHealth& health, const udisksAta& reading);
bool serviceNvme(diskHealth& health, const udisksNvme& reading);

// A kernel name as the last element of a udisks2 object path: letters and digits as they are,
// any other byte as "_" and two hex digits.
std::string udisksPathElement(std::string_view name);

}  // namespace monitor
