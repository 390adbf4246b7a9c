#pragma once
// A small file system of its own for tests that need one to run full: a tmpfs of a given size
// mounted on a fresh temporary folder, unmounted and removed on every path. Needs root.
#include <cstddef>
#include <string>

#include "support/scratch_folder.h"

namespace monitor::testing {

class tmpfsVolume {
 public:
  explicit tmpfsVolume(std::size_t bytes);
  ~tmpfsVolume();
  tmpfsVolume(const tmpfsVolume&) = delete;
  tmpfsVolume& operator=(const tmpfsVolume&) = delete;

  bool ready() const { return mounted_; }
  // errno of the failed mount (EPERM without the right to mount), 0 when mounted.
  int error() const { return error_; }
  const std::string& dir() const { return dir_; }

  // Writes a file named name until the volume has no space left; the bytes it took.
  std::size_t fill(const std::string& name) const;

 private:
  scratchFolder folder_{"tmpfs-volume"};  // removed last, once the volume is unmounted
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace monitor::testing
