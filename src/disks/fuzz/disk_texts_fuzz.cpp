// libFuzzer entry for the system texts behind the volumes: the first byte picks mountinfo (whose
// entries are then sorted into volumes), diskstats, the sysfs files (dev, uevent, hwmon input, the
// resolved device path), or a udev database record.
#include "disks/disk_rates_linux.h"
#include "disks/mountinfo_linux.h"
#include "disks/sysfs_block_linux.h"
#include "disks/udev_record.h"
#include "support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monitor;
  std::string_view text = testing::fuzzText(data, size);
  switch (testing::fuzzChoice(text) % 4) {
    case 0: {
      std::vector<fixedMount> mounts;
      for (auto& e : parseMountinfo(text)) mounts.push_back({e.mountPoint, e.source});
      const auto count = mounts.size();
      if (visibleMounts(std::move(mounts)).size() > count) __builtin_trap();
      break;
    }
    case 1: {
      auto before = parseDiskstats(text);
      for (const auto& [name, counts] : before) sectorRate(counts.read, counts.read / 2 + 7, 0.25);
      break;
    }
    case 3:
      udevModel(text);
      udevVolumeKey(text);
      decodeUdevEscapes(text);
      break;
    default:
      parseDevNumber(text);
      ueventNode(text);
      hwmonCelsius(text);
      busFromPath(text);
      break;
  }
  return 0;
}
