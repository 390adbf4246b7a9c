#pragma once
// A real extra volume for tests: an ext4 image on a loop device, mounted in a temporary folder,
// torn down in reverse on every path. Needs root, losetup and mkfs.ext4.
#include <string>

#include "support/scratch_folder.h"

namespace monitor::testing {

// Runs a shell command; its output without the final line feeds, "" when it failed.
std::string shell(const std::string& command);

class loopVolume {
 public:
  explicit loopVolume(int mib);
  ~loopVolume();
  loopVolume(const loopVolume&) = delete;
  loopVolume& operator=(const loopVolume&) = delete;

  bool ready() const { return mounted_; }
  // The temporary folder; the volume is mounted at its "mnt".
  const std::string& dir() const { return dir_; }
  const std::string& mountPoint() const { return mountPoint_; }

 private:
  scratchFolder folder_{"loop-volume"};  // removed last, once the volume is unmounted
  std::string dir_, mountPoint_, device_;
  bool mounted_ = false;
};

}  // namespace monitor::testing
