#pragma once
// The block device a mounted file system lives on. Most show it as their device number; btrfs,
// bcachefs and ZFS show an anonymous one, and are traced through their source instead: the node
// it names, the first of a bcachefs member list, or the first member of a ZFS pool as the udev
// database lists it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "disks/mountinfo_linux.h"
#include "disks/sysfs_block_linux.h"

namespace monitor {

// The roots of the three trees read: sysfs, the device nodes and udev's database.
struct deviceTrees {
  std::filesystem::path sys;
  std::filesystem::path dev;
  std::filesystem::path udevData;
};

// nullopt when no block device can be found for the entry.
std::optional<blockRef> mountBlockDevice(const mountEntry& e, const deviceTrees& trees);

// The pool of a ZFS dataset name ("rpool" of "rpool/ROOT/debian").
std::string_view zfsPool(std::string_view dataset);

}  // namespace monitor
