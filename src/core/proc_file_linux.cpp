#include "core/proc_file_linux.h"

#include <fcntl.h>
#include <unistd.h>

namespace monitor {

procFile::procFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}

procFile::~procFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view procFile::read() {
  if (fd_ < 0) return {};
  size_t used = 0;
  for (;;) {
    if (buffer_.size() - used < 1024) buffer_.resize(buffer_.size() * 2 + 4096);
    ssize_t n = ::pread(fd_, buffer_.data() + used, buffer_.size() - used, static_cast<off_t>(used));
    if (n < 0) return {};
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > (4u << 20)) return {};
  }
  return {buffer_.data(), used};
}

}  // namespace monitor
