#pragma once
// Block devices and disks as sysfs shows them: which disk holds a volume, whether it is
// removable, its model, bus and hwmon temperature. Every function takes the sysfs root, so tests
// can hand over a small tree of their own.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "core/proc_file_linux.h"

namespace monitor {

namespace fs = std::filesystem;

struct blockRef {
  std::string name;  // kernel name: sda, sda2, nvme0n1, dm-0
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  fs::path dir;  // resolved sysfs directory
};

// The block device with this number; nullopt when sysfs does not know it.
std::optional<blockRef> blockDevice(const fs::path& sys, std::uint32_t major, std::uint32_t minor);

// The block device of a kernel name (sda2, nvme0n1p3, dm-0), and of a device-mapper name (the
// "home" of /dev/mapper/home).
std::optional<blockRef> blockByName(const fs::path& sys, std::string_view name);
std::optional<blockRef> mappedBlock(const fs::path& sys, std::string_view mapperName);

// The whole disks beneath a block device: the device itself, the disk of a partition, or the
// disks under the slaves of a mapped or RAID device. Distinct, in the order found.
std::vector<blockRef> wholeDisks(const fs::path& sys, const blockRef& device);

// A disk's number as volumes carry it, and back: the device number packed into 32 bits.
std::uint32_t diskNumberOf(const blockRef& disk);
std::optional<blockRef> diskByNumber(const fs::path& sys, std::uint32_t number);

bool removable(const blockRef& disk);
// The disk's device is runtime-suspended (spun down by the kernel): any command would resume it.
bool runtimeSuspended(const blockRef& disk);
bool isLoop(const blockRef& disk);
// The device node under devRoot, from the uevent's DEVNAME.
std::optional<fs::path> deviceNode(const blockRef& disk, const fs::path& devRoot);
// The raw model text; "" when sysfs has none.
std::string diskModel(const blockRef& disk);
// The disk's full model from its udev database record (udevData/b<major>:<minor>), else the
// sysfs text, which holds only the first 16 bytes of a SATA or SCSI name.
std::string diskModel(const blockRef& disk, const fs::path& udevData);
// The storage bus type value for the disk's place in the device tree (0 when unknown).
std::uint32_t busFromPath(std::string_view resolvedDir);
// The NVMe controller name (nvme0) of an NVMe namespace, when it is one.
std::optional<std::string> nvmeController(const blockRef& disk);
// The first hwmon temperature of the disk's device in whole °C.
std::optional<std::int64_t> hwmonTemperature(const blockRef& disk);

// The texts of the sysfs files read above.
// "8:0" of a dev file, trailing line feed and blanks allowed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseDevNumber(std::string_view text);
// The DEVNAME of a uevent text (a name under the device folder); nullopt without one, for an
// empty name or one with "..", and for a last line without its line feed.
std::optional<std::string> ueventNode(std::string_view text);
// A hwmon temperature input (millidegrees) in whole °C.
std::optional<std::int64_t> hwmonCelsius(std::string_view text);

}  // namespace monitor
