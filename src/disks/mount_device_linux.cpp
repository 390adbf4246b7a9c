/*
 * Finds the block device under a mount, first by the mount's device number in sysfs and then by
 * its source. A ZFS source is reduced to its pool, whose members are looked up in udev's records;
 * other sources are taken as device nodes, or as names in sysfs when no node answers. The first
 * device found wins.
 */
#include "disks/mount_device_linux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/proc_file_linux.h"
#include "disks/udev_record.h"

namespace monitor {

namespace {

constexpr int maxUdevRecords = 65536;

// A source such as /dev/nvme0n1p3, /dev/mapper/home or /dev/root (which has no node).
std::optional<blockRef> byNode(const deviceTrees& trees, std::string_view source) {
  if (!source.starts_with("/dev/")) return std::nullopt;
  const std::string_view rel = source.substr(5);
  // Names with ".." are refused, since the rest is appended to the trees' root paths.
  if (rel.empty() || rel.find("..") != std::string_view::npos) return std::nullopt;
  struct stat st {};
  if (::stat((trees.dev / std::string(rel)).c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    return blockDevice(trees.sys, static_cast<std::uint32_t>(major(st.st_rdev)),
                       static_cast<std::uint32_t>(minor(st.st_rdev)));
  }
  if (rel.starts_with("mapper/")) return mappedBlock(trees.sys, rel.substr(7));
  return blockByName(trees.sys, rel);
}

// The pool's member with the lowest device number that sysfs knows.
std::optional<blockRef> zfsMember(const deviceTrees& trees, std::string_view pool) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> members;
  std::error_code ec;
  // Errors go to ec instead of being thrown, so an unreadable directory just yields no members.
  fs::directory_iterator it(trees.udevData, ec), end;
  for (int seen = 0; !ec && it != end && seen < maxUdevRecords; it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("b")) continue;
    // A record named "b8:1" is parsed from "8:1".
    auto number = parseDevNumber(std::string_view(name).substr(1));
    if (!number) continue;
    auto record = readSmallFile(it->path(), 65536);
    if (record && zfsPoolMember(*record, pool)) members.push_back(*number);
  }
  // Directory order is arbitrary; sorting makes the choice the same for the same set of members.
  std::sort(members.begin(), members.end());
  for (const auto& [major, minor] : members) {
    if (auto device = blockDevice(trees.sys, major, minor)) return device;
  }
  return std::nullopt;
}

}  // namespace

std::string_view zfsPool(std::string_view dataset) {
  return dataset.substr(0, dataset.find('/'));
}

std::optional<blockRef> mountBlockDevice(const mountEntry& e, const deviceTrees& trees) {
  // Major 0 marks an anonymous number with no block device behind it, so only the source can help.
  if (e.major != 0) {
    if (auto device = blockDevice(trees.sys, e.major, e.minor)) return device;
  }
  if (e.fsType == "zfs") return zfsMember(trees, zfsPool(e.source));
  std::string_view sources = e.source;
  // bcachefs lists its members as /dev/sda1:/dev/sdb1.
  const char separator = e.fsType == "bcachefs" ? ':' : '\0';
  for (int i = 0; i < 64 && !sources.empty(); ++i) {
    const auto cut = separator ? sources.find(separator) : std::string_view::npos;
    const auto one = sources.substr(0, cut);
    // For "/dev/sda1:/dev/sdb1" cut is 9, so 10 characters go and "/dev/sdb1" is left. Without a
    // separator the whole source is one name and the loop ends after it.
    sources.remove_prefix(cut == std::string_view::npos ? sources.size() : cut + 1);
    if (auto device = byNode(trees, one)) return device;
  }
  return std::nullopt;
}

}  // namespace monitor
