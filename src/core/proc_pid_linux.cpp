#include "core/proc_pid_linux.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

namespace monitor {

std::optional<std::uint32_t> parsePid(const char* name) {
  std::uint32_t v = 0;
  auto len = std::strlen(name);
  if (len == 0 || name[0] < '0' || name[0] > '9') return std::nullopt;
  auto [p, ec] = std::from_chars(name, name + len, v);
  if (ec != std::errc() || p != name + len) return std::nullopt;
  return v;
}

std::string exeName(const std::string& procRoot, std::uint32_t pid) {
  std::string link = procRoot + "/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> target{};
  ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n <= 0) return {};
  std::string_view path(target.data(), static_cast<size_t>(n));
  // A program replaced on disk while it runs (an upgrade) still names its old file.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

}  // namespace monitor
