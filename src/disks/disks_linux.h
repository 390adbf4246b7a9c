#pragma once
// The fixed volumes of this machine: the root file system, whatever holds it, and the block-device
// file systems from the mount table that are not removable (and not loop-backed unless asked
// for), with their letters, devices and disks.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disks/letters.h"
#include "disks/smart.h"
#include "disks/sysfs_block_linux.h"

namespace monitor {

// Where the volume list is read from: this machine's files, or a test's fixture tree.
struct linuxDiskPaths {
  std::filesystem::path mountinfo;
  std::filesystem::path sys;
  bool loops = false;  // count loop-backed file systems as fixed volumes (tests)
  std::filesystem::path udevData = "/run/udev/data";  // udev's database, one record per device
  std::filesystem::path dev = "/dev";                 // where the device nodes are
  // The D-Bus address of udisks2's bus for disks that cannot be opened: "" for the system bus,
  // nullopt to ask no service.
  std::optional<std::string> udisks;
};

// The paths of this machine, with udisks2 on the system bus; loops when
// MONITOR_TEST_LOOP_VOLUMES is 1.
linuxDiskPaths systemDiskPaths();

struct linuxVolume {
  std::string Drive;  // "C:"
  std::string mountPoint;
  blockRef device;  // empty name when no block device was found (a root file system only)
  std::vector<blockRef> disks;
};

// The letters of the volumes other than the root (keys in mount-point order), 0 for one left
// without: driveLetters::give for the refresher, find for the rate task.
using letterFn = std::function<std::vector<char>(const std::vector<std::string>& volumes)>;

// In letter order; nullopt when the mount table cannot be read. The root is C:; without letters
// the others are dealt as if all were new.
std::optional<std::vector<linuxVolume>> listFixedVolumes(const linuxDiskPaths& paths,
                                                         const letterFn& letters = {});

// The volumes and disks found under these paths, lettered by letters (which must outlive the
// source), or by a book of the source's own.
std::unique_ptr<volumeSource> newVolumeSource(linuxDiskPaths paths, driveLetters& letters);
std::unique_ptr<volumeSource> newVolumeSource(linuxDiskPaths paths);

}  // namespace monitor
