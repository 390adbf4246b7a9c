#include "telemetry/procfs_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

namespace monitor {

std::optional<std::uint32_t> parsePid(const char* name) {
  std::uint32_t v = 0;
  auto len = std::strlen(name);
  if (len == 0 || name[0] < '0' || name[0] > '9') return std::nullopt;
  auto [p, ec] = std::from_chars(name, name + len, v);
  if (ec != std::errc() || p != name + len) return std::nullopt;
  return v;
}

}  // namespace monitor
