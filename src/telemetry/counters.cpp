/*
 * Turns raw system counters into the figures of a sample, and parses the /proc text that holds
 * such counters. measure() compares two captures: CPU load and network rates come from their
 * differences, memory and the game value from the second alone. Counters that ran backwards are
 * left out instead of giving a wrong figure. The parsers work on text already read and do no file
 * access, and countedLink decides which network links qualify.
 */
#include "telemetry/counters.h"

#include <array>
#include <charconv>

namespace monitor {

namespace {

constexpr double gib = 9.313225746154785e-10;  // 1 / 2^30

std::int64_t unixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Load per thread, matched by position, so lists of different length give no result at all. A
// thread whose counters stood still or went backwards keeps its default entry, which preserves the
// positions of the others.
std::optional<std::vector<optNumber>> logical(const std::vector<threadTime>& first,
                                              const std::vector<threadTime>& second) {
  if (first.empty() || first.size() != second.size()) return std::nullopt;
  std::vector<optNumber> out(first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    const threadTime& f = first[i];
    const threadTime& s = second[i];
    // Here total includes idle: idle up 30 and total up 120 is a load of 75 percent. The checks
    // keep the unsigned differences from wrapping and the load from falling below zero.
    if (f.total < s.total && f.idle <= s.idle && s.total - f.total >= s.idle - f.idle) {
      double idle = static_cast<double>(s.idle - f.idle);
      double total = static_cast<double>(s.total - f.total);
      out[i] = (1 - idle / total) * 100;
    }
  }
  return out;
}

}  // namespace

sample measure(const counterCapture& first, const counterCapture& second,
               const std::string& computerName) {
  sample s;
  s.ComputerName = computerName;
  s.Time = second.at.empty() ? 0 : unixMillis(second.at.wall);
  s.Game = second.game;

  // Here busy excludes idle, unlike total in logical(): busy up 30 and idle up 90 is 25 percent.
  // An all-zero first capture is refused, as the second one's full counts would otherwise pass for
  // the change.
  if (second.idle >= first.idle && second.busy >= first.busy && first.idle + first.busy > 0) {
    double dI = static_cast<double>(second.idle - first.idle);
    double dB = static_cast<double>(second.busy - first.busy);
    if (dI + dB > 0) s.CPU = 100 * dB / (dI + dB);
  }

  s.Logical = logical(first.threads, second.threads);

  if (second.total > 0 && second.used <= second.total) {
    s.Total = static_cast<double>(second.total) * gib;
    s.Used = static_cast<double>(second.used) * gib;
  }

  if (!first.at.empty() && !second.at.empty()) {
    double seconds = std::chrono::duration<double>(second.at.mono - first.at.mono).count();
    // A zero or negative interval gives no rates and must not reach the divisions below.
    if (seconds > 0) {
      std::uint64_t r = 0, t = 0;
      bool any = false;
      // An interface counts only if both captures have it. One that has just appeared would add
      // its whole count so far as if it had moved in this interval, and one whose counters were
      // reset would wrap the subtraction.
      for (const auto& [luid, counts] : second.interfaces) {
        auto before = first.interfaces.find(luid);
        if (before == first.interfaces.end()) continue;
        if (counts.first < before->second.first || counts.second < before->second.second) continue;
        r += counts.first - before->second.first;
        t += counts.second - before->second.second;
        any = true;
      }
      // Links without traffic give a rate of 0, while having no comparable link leaves both fields
      // untouched.
      if (any) {
        // Bytes become megabits per second: 2,500,000 bytes in 2 s is 10.
        s.RX = static_cast<double>(r) * 8 / seconds / 1e6;
        s.TX = static_cast<double>(t) * 8 / seconds / 1e6;
      }
    }
  }
  return s;
}

bool gameClass(std::string_view windowClass) {
  static constexpr std::array<std::string_view, 6> classes = {
      "IW8", "IW9", "Valve001", "UnrealWindow", "SDL_app_DOTA2", "UnityWndClass"};
  for (auto c : classes)
    if (windowClass == c) return true;
  return false;
}

namespace {

// Takes the next token off the front of line, so repeated calls walk through it; an empty result
// means nothing was left.
std::string_view nextToken(std::string_view& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = line.find(' ');
  std::string_view token = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return token;
}

template <class T>
bool toNumber(std::string_view s, T& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole token must be used, so "12kB" is refused instead of being read as 12.
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// user nice system idle iowait irq softirq steal; guest and guest_nice are already part of
// user and nice, so they are not added again.
bool cpuLine(std::string_view rest, long ticksPerSecond, threadTime& out) {
  std::uint64_t f[8] = {};
  for (int i = 0; i < 8; ++i) {
    std::string_view tok = nextToken(rest);
    if (tok.empty()) {
      if (i < 4) return false;  // very old kernels stop after idle
      break;
    }
    if (!toNumber(tok, f[i])) return false;
  }
  // Ticks become units of 100 ns: at 100 ticks per second one tick is 100,000. A rate that is not
  // positive, or is above 10,000,000, gives 0 and the line is refused.
  std::uint64_t scale =
      ticksPerSecond > 0 ? 10'000'000 / static_cast<std::uint64_t>(ticksPerSecond) : 0;
  if (scale == 0) return false;
  std::uint64_t total = 0;
  for (auto v : f) total += v;
  // Waiting for I/O counts as idle, and total includes both.
  out.idle = (f[3] + f[4]) * scale;
  out.total = total * scale;
  return true;
}

}  // namespace

procStat parseProcStat(std::string_view text, long ticksPerSecond) {
  procStat out;
  parseProcStat(text, ticksPerSecond, out);
  return out;
}

// Refills the caller's object, so the old content is cleared first. Without a readable "cpu" line
// valid stays false, even if lines of single processors were stored.
void parseProcStat(std::string_view text, long ticksPerSecond, procStat& out) {
  out.idle = out.total = 0;
  out.valid = false;
  out.cpus.clear();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.starts_with("cpu")) continue;
    std::string_view name = nextToken(line);
    threadTime t;
    if (!cpuLine(line, ticksPerSecond, t)) continue;
    if (name == "cpu") {
      out.idle = t.idle;
      out.total = t.total;
      out.valid = true;
    } else {
      int n = 0;
      // Numbers must rise strictly, so a repeated or out-of-order processor is dropped. Gaps are
      // fine, because each entry carries its own number.
      if (toNumber(name.substr(3), n) && n >= 0 && (out.cpus.empty() || out.cpus.back().first < n))
        out.cpus.emplace_back(n, t);
    }
  }
}

memInfo parseMemInfo(std::string_view text) {
  memInfo out;
  bool haveTotal = false, haveAvailable = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::uint64_t* target = nullptr;
    if (line.starts_with("MemTotal:")) {
      target = &out.total;
      haveTotal = true;
    } else if (line.starts_with("MemAvailable:")) {
      target = &out.available;
      haveAvailable = true;
    } else {
      continue;
    }
    line.remove_prefix(line.find(':') + 1);
    std::uint64_t kib = 0;
    // A bad number in either wanted line discards the whole result, including a value already
    // read.
    if (!toNumber(nextToken(line), kib)) return {};
    *target = kib * 1024;
  }
  out.valid = haveTotal && haveAvailable && out.available <= out.total;
  return out;
}

// Traffic through a tunnel also passes over the link that carries it, so counting both would count
// it twice.
bool countedLink(const linkInfo& link) {
  constexpr unsigned loopback = 772;  // ARPHRD_LOOPBACK
  // IPIP, IPv6-in-IPv6, SIT, GRE, IPv6 GRE, and the raw IP devices (tun, WireGuard) have no
  // hardware address type of their own.
  constexpr std::array<unsigned, 7> tunnels = {768, 769, 776, 778, 823, 0xFFFE, 0xFFFF};
  if (!link.operUp || !link.hardware || link.type == loopback) return false;
  for (auto t : tunnels)
    if (link.type == t) return false;
  return true;
}

}  // namespace monitor
