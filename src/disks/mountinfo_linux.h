#pragma once
// The mount table of /proc/self/mountinfo and which of its mounts stand for fixed volumes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct mountEntry {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;        // the mounted directory inside the file system
  std::string mountPoint;  // octal escapes undone
  std::string fsType;
  std::string source;
  bool operator==(const mountEntry&) const = default;
};

// Entries of a whole mountinfo text. Malformed lines, and a last line without its line feed
// (a cut-off read), are left out.
std::vector<mountEntry> parseMountinfo(std::string_view text);

// A mount of a fixed volume, before letters are given; volume is the file system's key.
struct fixedMount {
  std::string mountPoint;
  std::string volume;
};

// The mounts that count, in byte order of their mount points, so "/" comes first: only the top one
// where a mount point is listed twice, and one per volume, at its first mount point in that order
// (a file system mounted at several places, or btrfs subvolumes of one, is one volume).
std::vector<fixedMount> visibleMounts(std::vector<fixedMount> mounts);

}  // namespace monitor
