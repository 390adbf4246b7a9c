#pragma once
// The mount table of /proc/self/mountinfo and the drive letters given to fixed volumes.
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

// A mounted block device that counts as a fixed volume, before letters are given.
struct fixedMount {
  std::string mountPoint;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
};

struct letteredMount {
  char letter = 0;
  fixedMount mount;
};

// Letters C, D, … Z in byte order of the mount points, so "/" is always C:. A device mounted at
// several places gets one letter, at its first mount point in that order; a mount point listed
// twice counts once. Volumes beyond Z get none.
std::vector<letteredMount> assignLetters(std::vector<fixedMount> mounts);

}  // namespace monitor
