#include "core/proc_file_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace monitor {

bool readSmallFile(const std::string& path, std::string& out, std::size_t cap) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 || out.size() + static_cast<std::size_t>(std::max<ssize_t>(n, 0)) > cap) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t cap) {
  std::string out;
  if (!readSmallFile(path, out, cap)) return std::nullopt;
  return out;
}

procFile::procFile(const char* path, procText kind)
    : fd_(::open(path, O_RDONLY | O_CLOEXEC)), kind_(kind) {}

procFile::~procFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view procFile::read() {
  if (fd_ < 0) return {};
  if (kind_ == procText::whole) {
    // A read that fills the buffer may have been cut: read again from the start, larger.
    if (buffer_.empty()) buffer_.resize(4096);
    for (;;) {
      ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), 0);
      if (n < 0) return {};
      if (static_cast<size_t>(n) < buffer_.size()) return {buffer_.data(), static_cast<size_t>(n)};
      if (buffer_.size() >= (4u << 20)) return {};
      buffer_.resize(buffer_.size() * 2);
    }
  }
  size_t used = 0;
  for (;;) {
    if (buffer_.size() - used < 1024) buffer_.resize(buffer_.size() * 2 + 4096);
    ssize_t n =
        ::pread(fd_, buffer_.data() + used, buffer_.size() - used, static_cast<off_t>(used));
    if (n < 0) return {};
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > (4u << 20)) return {};
  }
  return {buffer_.data(), used};
}

procFolder::procFolder(const char* path) : dir_(opendir(path)) {}

procFolder::~procFolder() {
  if (dir_) closedir(dir_);
}

void procFolder::rewind() {
  if (dir_) rewinddir(dir_);
}

const char* procFolder::next() {
  if (!dir_) return nullptr;
  auto* e = readdir(dir_);
  return e ? e->d_name : nullptr;
}

}  // namespace monitor
