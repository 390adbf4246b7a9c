#include "disks/disks_linux.h"

#include "core/proc_file_linux.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "disks/disk_rates_linux.h"
#include "disks/mount_device_linux.h"
#include "disks/mountinfo_linux.h"
#include "disks/nvme_ioctl_linux.h"
#include "disks/sg_io_linux.h"
#include "disks/smart.h"
#include "disks/udev_record.h"
#include "disks/udisks.h"
#include "disks/udisks_linux.h"

namespace monitor {

namespace {

constexpr std::size_t maxTableText = 4u << 20;
// Each call to udisks2; the service answers from what it holds, in milliseconds.
constexpr auto udisksTimeout = std::chrono::milliseconds(1500);

// Closes on every path out.
class fileHandle {
 public:
  explicit fileHandle(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~fileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  fileHandle(const fileHandle&) = delete;
  fileHandle& operator=(const fileHandle&) = delete;
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

class linuxDiskDevice final : public diskDevice {
 public:
  // fd is -1 when the node could not be opened, or was left shut because the disk sleeps: sysfs
  // and udev still describe the disk.
  linuxDiskDevice(int fd, blockRef disk, const linuxDiskPaths& paths, bool suspended = false,
                  udisksClient* service = nullptr)
      : fd_(fd),
        suspended_(suspended),
        service_(service),
        disk_(std::move(disk)),
        udevData_(paths.udevData),
        dev_(paths.dev) {}

  std::optional<diskDescription> describe() override {
    std::error_code ec;
    if (!std::filesystem::exists(disk_.dir, ec)) return std::nullopt;
    return diskDescription{diskModel(disk_, udevData_), busFromPath(disk_.dir.string())};
  }

  powerMode power() override {
    if (suspended_) return powerMode::standby;
    if (fd_ < 0) return powerMode::unknown;
    return checkPowerMode(fd_);
  }

  std::optional<std::vector<std::uint8_t>> nvmeLog(int attempt) override {
    if (fd_ < 0) return std::nullopt;
    if (attempt == 0) return nvmeSmartLog(fd_);
    // Next, the controller's own character device.
    auto controller = nvmeController(disk_);
    if (!controller) return std::nullopt;
    fileHandle device(dev_ / *controller);
    if (!device) return std::nullopt;
    return nvmeSmartLog(device.fd());
  }

  std::optional<predictFailure> predict() override {
    if (fd_ < 0) return std::nullopt;
    auto status = smartReturnStatus(fd_);
    auto data = smartReadData(fd_);
    if (!status && !data) return std::nullopt;
    predictFailure p;
    p.failing = status;
    if (data) p.data = std::move(*data);
    return p;
  }

  std::optional<std::int64_t> temperature() override { return hwmonTemperature(disk_); }

  bool fromService(std::uint32_t bus, diskHealth& health) override {
    if (!service_) return false;
    if (bus == busNVMe) {
      auto r = service_->nvme(disk_.name);
      return r && serviceNvme(health, *r);
    }
    auto r = service_->ata(disk_.name);
    return r && serviceAta(health, *r);
  }

 private:
  int fd_;
  bool suspended_;
  udisksClient* service_;
  blockRef disk_;
  std::filesystem::path udevData_;
  std::filesystem::path dev_;
};

class linuxVolumeSource final : public volumeSource {
 public:
  // Without a book of its own the source keeps one for its lifetime.
  linuxVolumeSource(linuxDiskPaths paths, driveLetters* letters)
      : paths_(std::move(paths)),
        own_(letters ? nullptr : std::make_unique<driveLetters>()),
        letters_(letters ? letters : own_.get()),
        udisks_(paths_.udisks ? std::make_unique<udisksClient>(*paths_.udisks, udisksTimeout)
                              : nullptr) {}

  std::optional<std::vector<std::string>> fixedDrives() override {
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    auto give = [this, nowMs](const std::vector<std::string>& volumes) {
      return letters_->give(volumes, nowMs);
    };
    auto list = listFixedVolumes(paths_, give);
    if (!list) return std::nullopt;
    volumes_ = std::move(*list);
    std::vector<std::string> names;
    for (const auto& v : volumes_) names.push_back(v.Drive);
    return names;
  }

  std::optional<volumeSpace> space(const std::string& drive) override {
    const linuxVolume* v = find(drive);
    struct statvfs st {};
    if (!v || ::statvfs(v->mountPoint.c_str(), &st) != 0) return std::nullopt;
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    // All free blocks, not only those open to unprivileged users.
    return volumeSpace{static_cast<std::uint64_t>(st.f_blocks) * unit,
                       static_cast<std::uint64_t>(st.f_bfree) * unit};
  }

  std::optional<std::uint32_t> diskNumber(const std::string& drive) override {
    const linuxVolume* v = find(drive);
    if (!v || v->disks.size() != 1) return std::nullopt;
    return diskNumberOf(v->disks.front());
  }

  diskHealth queryDisk(std::uint32_t number, const diskHealth* last) override {
    auto disk = diskByNumber(paths_.sys, number);
    if (!disk) return monitor::queryDisk(nullptr, now());
    // Even opening a runtime-suspended disk may resume it: its node stays shut.
    if (runtimeSuspended(*disk)) {
      linuxDiskDevice device(-1, *disk, paths_, true);
      return monitor::queryDisk(&device, now(), last);
    }
    auto node = deviceNode(*disk, paths_.dev);
    fileHandle handle(node ? *node : fs::path());
    linuxDiskDevice device(handle.fd(), *disk, paths_, false, udisks_.get());
    // A normal user cannot open the node: the SMART fields come from the service, if any.
    if (!handle) return describeDisk(device, now());
    return monitor::queryDisk(&device, now(), last);
  }

  wallClock::time_point now() override { return wallClock::now(); }

 private:
  const linuxVolume* find(const std::string& drive) const {
    for (const auto& v : volumes_) {
      if (v.Drive == drive) return &v;
    }
    return nullptr;
  }

  linuxDiskPaths paths_;
  std::unique_ptr<driveLetters> own_;
  driveLetters* letters_;
  std::unique_ptr<udisksClient> udisks_;
  std::vector<linuxVolume> volumes_;
};

// The key a volume's letter is kept under: the file system's UUID or the device's stable id from
// udev's record, else the kernel name; a ZFS dataset, or a root without a device, by its source.
std::string volumeKey(const mountEntry& e, const blockRef* device, const fs::path& udevData) {
  if (e.fsType == "zfs" || !device) return "fs:" + e.source;
  const auto record = readSmallFile(
      udevData / ("b" + std::to_string(device->major) + ":" + std::to_string(device->minor)),
      65536);
  std::string key = record ? udevVolumeKey(*record) : "";
  return key.empty() ? "dev:" + device->name : key;
}

}  // namespace

linuxDiskPaths systemDiskPaths() {
  linuxDiskPaths paths{"/proc/self/mountinfo", "/sys"};
  paths.udisks = "";
  const char* loops = std::getenv("MONITOR_TEST_LOOP_VOLUMES");
  paths.loops = loops && std::string_view(loops) == "1";
  return paths;
}

std::optional<std::vector<linuxVolume>> listFixedVolumes(const linuxDiskPaths& paths,
                                                         const letterFn& letters) {
  auto text = readSmallFile(paths.mountinfo, maxTableText);
  if (!text) return std::nullopt;
  const deviceTrees trees{paths.sys, paths.dev, paths.udevData};
  std::vector<fixedMount> mounts;
  std::map<std::string, linuxVolume> volumes;                           // by key, not yet lettered
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> keys;  // device number -> key
  for (const auto& e : parseMountinfo(*text)) {
    // The root file system is always a fixed volume, whatever holds it.
    const bool root = e.mountPoint == "/";
    if (!root && !e.source.starts_with("/dev/")) continue;
    auto device = mountBlockDevice(e, trees);
    if (!device && !root) continue;
    std::string key;
    if (!device) {
      key = volumeKey(e, nullptr, paths.udevData);
      volumes.try_emplace(key);
    } else if (auto known = keys.find({device->major, device->minor}); known != keys.end()) {
      key = known->second;
    } else {
      auto disks = wholeDisks(paths.sys, *device);
      const bool loop = isLoop(*device) || std::any_of(disks.begin(), disks.end(), isLoop);
      const bool removableDisk = std::any_of(disks.begin(), disks.end(), removable);
      if (!root && (removableDisk || (loop && !paths.loops))) continue;
      key = volumeKey(e, &*device, paths.udevData);
      // A copied file system beside its original carries the same UUID.
      if (volumes.count(key)) key += "@" + device->name;
      keys.emplace(std::pair{device->major, device->minor}, key);
      volumes[key] = linuxVolume{"", "", *device, std::move(disks)};
    }
    mounts.push_back({e.mountPoint, key});
  }

  const auto visible = visibleMounts(std::move(mounts));
  std::vector<std::string> others;  // every volume but the root, which is C:
  for (const auto& m : visible) {
    if (m.mountPoint != "/") others.push_back(m.volume);
  }
  std::vector<char> given;
  if (letters) {
    given = letters(others);
  } else {
    letterBook fresh;
    given = giveLetters(fresh, others, 0);
  }
  std::vector<linuxVolume> out;
  std::size_t next = 0;
  for (const auto& m : visible) {
    char letter = 'C';
    if (m.mountPoint != "/") {
      letter = next < given.size() ? given[next] : 0;
      ++next;
    }
    if (!letter) continue;  // no letter left for it
    linuxVolume v = volumes.at(m.volume);
    v.Drive = std::string{letter, ':'};
    v.mountPoint = m.mountPoint;
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(),
            [](const linuxVolume& a, const linuxVolume& b) { return a.Drive < b.Drive; });
  return out;
}

std::unique_ptr<volumeSource> newVolumeSource(linuxDiskPaths paths, driveLetters& letters) {
  return std::make_unique<linuxVolumeSource>(std::move(paths), &letters);
}

std::unique_ptr<volumeSource> newVolumeSource(linuxDiskPaths paths) {
  return std::make_unique<linuxVolumeSource>(std::move(paths), nullptr);
}

std::unique_ptr<volumeSource> newVolumeSource(driveLetters& letters) {
  return newVolumeSource(systemDiskPaths(), letters);
}

std::unique_ptr<rateQuery> newRateQuery(const driveLetters& letters) {
  auto paths = systemDiskPaths();
  // Looks the letters up only: the refresher gives them, and saving never waits on this task.
  auto devicesFor = [paths, &letters](const std::string&) {
    std::map<std::string, std::string> out;
    auto find = [&letters](const std::vector<std::string>& volumes) {
      return letters.find(volumes);
    };
    if (auto list = listFixedVolumes(paths, find)) {
      for (const auto& v : *list) {
        if (!v.device.name.empty()) out[v.Drive] = v.device.name;
      }
    }
    return out;
  };
  // Read four times a second: the file stays open between readings.
  auto stats = std::make_shared<procFile>("/proc/diskstats");
  auto readStats = [stats]() -> std::optional<std::string> {
    std::string_view text = stats->read();
    if (text.empty() || text.size() > maxTableText) return std::nullopt;
    return std::string(text);
  };
  return std::make_unique<diskstatsQuery>(devicesFor, readStats,
                                          [] { return std::chrono::steady_clock::now(); });
}

}  // namespace monitor
