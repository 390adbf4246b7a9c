/*
 * Parses text already read from the per-process files of /proc: the stat line, the page counts of
 * statm, and the lines that give private memory. The functions keep no state and return null when
 * the fields they look for are absent.
 */
#include "telemetry/procfs_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>

namespace monitor {

// Fields after the command name, which may itself hold blanks and parentheses.
std::optional<processStat> parseProcessStat(std::string_view text) {
  auto open = text.find('(');
  // Searching from the end copes with a name such as "a) b": in "7 (a) b) S 1" the last
  // parenthesis closes the name.
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  processStat f;
  std::string_view rest = text.substr(close + 1);
  // fields[0] is field 3 (state). On the stack: every process's stat is parsed on a full walk.
  std::array<std::string_view, 20> fields;
  std::size_t count = 0;
  while (!rest.empty() && count < fields.size()) {
    auto b = rest.find_first_not_of(' ');
    if (b == std::string_view::npos) break;
    rest.remove_prefix(b);
    auto e = rest.find(' ');
    fields[count++] = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e);
  }
  // Parsing stops once field 22 is stored; a line that ends earlier is rejected whole.
  if (count < fields.size()) return std::nullopt;
  auto num = [](std::string_view s, auto& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must fill the whole field, so "12x" is refused.
    return ec == std::errc() && p == s.data() + s.size();
  };
  f.state = fields[0].empty() ? 0 : fields[0][0];
  // Field n is fields[n - 3]: ppid 4, utime 14, stime 15, starttime 22.
  if (!num(fields[1], f.ppid) || !num(fields[11], f.utime) || !num(fields[12], f.stime) ||
      !num(fields[19], f.start))
    return std::nullopt;
  return f;
}

std::optional<std::uint64_t> statmResident(std::string_view text) {
  auto sp = text.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  // Resident is the second field, counted in pages: "100 25 8" gives 25.
  text.remove_prefix(sp + 1);
  std::uint64_t resident = 0;
  std::from_chars(text.data(), text.data() + text.size(), resident);
  return resident;
}

std::optional<std::uint64_t> privateKilobytes(std::string_view text) {
  std::uint64_t kb = 0;
  bool found = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.starts_with("Private_Clean:") && !line.starts_with("Private_Dirty:")) continue;
    // Both labels are 14 characters long, so one offset serves either.
    auto v = line.substr(14);
    auto b = v.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    v.remove_prefix(b);
    std::uint64_t x = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), x).ec == std::errc()) {
      // Adds up every matching line: 8 kB clean and 4 kB dirty give 12. Parsing stops at the blank
      // before the unit.
      kb += x;
      found = true;
    }
  }
  // Keeps "no such lines" apart from a true total of 0.
  if (!found) return std::nullopt;
  return kb;
}

}  // namespace monitor
