/*
 * Turns mountinfo text into entries and reduces a list of mounts to one per volume. parseMountinfo
 * splits each finished line into fields before undoing escapes, and skips a line that does not fit
 * without giving up the rest. visibleMounts works on mounts that already carry a volume key, and
 * settles what is on top before it looks for repeated volumes.
 */
#include "disks/mountinfo_linux.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace monitor {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// The kernel writes space, tab, line feed and backslash in paths as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // All three digits must be there, else the backslash stays as it is. "\040" gives 0, 4 << 3
    // and 0, which is 32, a space.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const auto d = s.substr(i + 1, 3);
      if (std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(((d[0] - '0') << 6) | ((d[1] - '0') << 3) | (d[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The whole text must be digits that fit 32 bits, so "8x" and an empty string fail.
bool number(std::string_view s, std::uint32_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

}  // namespace

std::vector<mountEntry> parseMountinfo(std::string_view text) {
  std::vector<mountEntry> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // no terminator: cut off, not trusted
    const auto f = fields(text.substr(at, end - at));
    at = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (f.size() < 10) continue;
    // The optional fields vary in number, so type and source are found from the dash. The search
    // starts at index 6 to pass over the fixed fields, where a path could itself be "-".
    auto dash = std::find(f.begin() + 6, f.end(), std::string_view("-"));
    if (dash == f.end() || f.end() - dash < 3) continue;
    const auto devno = f[2];
    const auto colon = devno.find(':');
    mountEntry e;
    if (colon == std::string_view::npos || !number(devno.substr(0, colon), e.major) ||
        !number(devno.substr(colon + 1), e.minor)) {
      continue;
    }
    e.root = unescape(f[3]);
    e.mountPoint = unescape(f[4]);
    e.fsType = std::string(dash[1]);
    e.source = unescape(dash[2]);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<fixedMount> visibleMounts(std::vector<fixedMount> mounts) {
  // The last entry for a mount point is the one on top.
  std::vector<fixedMount> top;
  std::set<std::string> points;
  // Walking backwards meets the top mount first, and later finds for the same point are dropped.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (points.insert(it->mountPoint).second) top.push_back(std::move(*it));
  }
  std::sort(top.begin(), top.end(),
            [](const fixedMount& a, const fixedMount& b) { return a.mountPoint < b.mountPoint; });
  std::vector<fixedMount> out;
  std::set<std::string> volumes;
  for (auto& m : top) {
    // Volumes are compared only after hidden mounts are gone. With x and then y on /data, and x
    // also on /backup, x is still listed at /backup.
    if (volumes.insert(m.volume).second) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace monitor
