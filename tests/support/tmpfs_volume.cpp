/*
 * Mounts a size-limited tmpfs over a scratch folder and can write to it until it is full. A failed
 * mount does not throw but keeps its errno, so check ready() before fill(), which would otherwise
 * write to the ordinary folder underneath.
 */
#include "support/tmpfs_volume.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace monitor::testing {

tmpfsVolume::tmpfsVolume(std::size_t bytes) : dir_(folder_.string()) {
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  if (!mounted_) error_ = errno;
}

tmpfsVolume::~tmpfsVolume() {
  // MNT_DETACH detaches the volume even while a file on it is open, so the folder can be removed
  // next.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::size_t tmpfsVolume::fill(const std::string& name) const {
  int fd = ::open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::vector<char> block(4096, 'f');
  std::size_t total = 0;
  // Bounded by the volume's size: each pass writes at least one byte or ends.
  for (;;) {
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

}  // namespace monitor::testing
