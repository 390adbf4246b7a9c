#include "telemetry/procfs_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace monitor {

bool readSmallFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  // Bounded: /proc and /sys texts read here are small; 1 MiB is far past any of them.
  while (out.size() < (1u << 20)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::optional<std::uint32_t> parsePid(const char* name) {
  std::uint32_t v = 0;
  auto len = std::strlen(name);
  if (len == 0 || name[0] < '0' || name[0] > '9') return std::nullopt;
  auto [p, ec] = std::from_chars(name, name + len, v);
  if (ec != std::errc() || p != name + len) return std::nullopt;
  return v;
}

}  // namespace monitor
