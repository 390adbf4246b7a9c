/*
 * Turns diskstats text into sector counters per device and keeps the last two timed readings for a
 * set of drives. open() fixes which device each letter stands for, each successful collect()
 * shifts the newer reading into the older place, and readings() subtracts the two. Rates therefore
 * need two successful collects after an open.
 */
#include "disks/disk_rates_linux.h"

#include <charconv>

namespace monitor {

namespace {

// Skips spaces, takes the text up to the next space and cuts both off rest, so repeated calls walk
// along the line: "  8 0 sda" gives "8" and leaves " 0 sda".
bool field(std::string_view& rest, std::string_view& out) {
  std::size_t at = 0;
  while (at < rest.size() && rest[at] == ' ') ++at;
  if (at == rest.size()) return false;
  std::size_t end = rest.find(' ', at);
  if (end == std::string_view::npos) end = rest.size();
  out = rest.substr(at, end - at);
  rest.remove_prefix(end);
  return true;
}

// The whole field must be digits that fit: "12x" stops before the end and is refused, as are "-1",
// an empty field and an overflowing value.
bool number(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::map<std::string, sectorCounts, std::less<>> parseDiskstats(std::string_view text) {
  std::map<std::string, sectorCounts, std::less<>> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut off: not trusted
    std::string_view rest = text.substr(at, end - at);
    at = end + 1;
    // major minor name reads merged sectors ms writes merged sectors ...
    std::string_view f[10];
    bool ok = true;
    for (auto& x : f) ok = ok && field(rest, x);
    std::uint64_t v = 0;
    // These columns are parsed only to reject a malformed line; v is thrown away.
    for (int i : {0, 1, 3, 4, 6, 7, 8}) ok = ok && number(f[i], v);
    sectorCounts c;
    if (!ok || !number(f[5], c.read) || !number(f[9], c.written)) continue;
    out.insert_or_assign(std::string(f[2]), c);
  }
  return out;
}

std::optional<double> sectorRate(std::uint64_t before, std::uint64_t after, double seconds) {
  if (!(seconds > 0)) return std::nullopt;
  // The counters are unsigned, so the smaller is taken from the larger and the sign added
  // afterwards; a plain after - before would wrap to a huge value.
  const double delta =
      after >= before ? static_cast<double>(after - before) : -static_cast<double>(before - after);
  return delta * 512.0 / seconds;
}

diskstatsQuery::diskstatsQuery(devicesFn devicesFor, statsFn readStats, clockFn clock)
    : devicesFor_(std::move(devicesFor)),
      readStats_(std::move(readStats)),
      clock_(std::move(clock)) {}

bool diskstatsQuery::open(const std::string& letters) {
  // Clearing first means a refused open leaves the query closed, with no old drives or readings.
  close();
  if (letters.empty() || !validSelection(letters)) return false;
  if (!readStats_()) return false;  // no diskstats at all: nothing can be measured
  const auto devices = devicesFor_(letters);
  for (char letter : letters) {
    const std::string drive{letter, ':'};
    auto it = devices.find(drive);
    // A letter without a device keeps an empty entry, so readings() still lists it, with null
    // rates.
    drives_[drive] = it == devices.end() ? std::nullopt : std::optional(it->second);
  }
  open_ = true;
  return true;
}

bool diskstatsQuery::collect() {
  if (!open_) return false;
  auto text = readStats_();
  if (!text) return false;
  reading r{clock_(), parseDiskstats(*text)};
  if (r.counts.empty()) return false;
  // Reached only with a usable reading, so a failed collect leaves the earlier pair as it was.
  before_ = std::move(after_);
  after_ = std::move(r);
  return true;
}

diskRateMap diskstatsQuery::readings() {
  diskRateMap out;
  for (const auto& [drive, device] : drives_) {
    diskRate rate;
    if (device && before_ && after_) {
      const double seconds = std::chrono::duration<double>(after_->at - before_->at).count();
      auto a = before_->counts.find(*device);
      auto b = after_->counts.find(*device);
      if (a != before_->counts.end() && b != after_->counts.end()) {
        rate.Read = sectorRate(a->second.read, b->second.read, seconds);
        rate.Write = sectorRate(a->second.written, b->second.written, seconds);
      }
    }
    out[drive] = rate;
  }
  return out;
}

void diskstatsQuery::close() {
  open_ = false;
  drives_.clear();
  before_.reset();
  after_.reset();
}

}  // namespace monitor
