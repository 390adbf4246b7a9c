/*
 * Turns the text of one OpenWrt snapshot into an edgeView. scanOpenWrt checks the frame around the
 * output and passes each line to a scanner, which fills an owScan; decodeOpenWrt moves that into
 * the session, works out processor load against the counters kept in openWrtState, joins Wi-Fi
 * stations by MAC and hands the rows to session.measure. Line order matters: a "wan" line has to
 * come before the "ip" lines of its device, and "ip" lines before "lease" and "arp" lines, because
 * each later step looks up what the earlier ones recorded.
 */
#include "router/openwrt.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "core/codec.h"
#include "flows/flows.h"

namespace monitor {

namespace {

constexpr std::string_view marker = "MONITOR-OW2\n";
constexpr std::string_view endLine = "\nEND\n";

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The first fields of a line and how many there were in all; no grammar line needs more.
struct lineFields {
  // count may exceed this, but indexing has to stay below it; slots that were not filled read as
  // empty views.
  static constexpr std::size_t keep = 12;
  std::array<std::string_view, keep> at;
  std::size_t count = 0;
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::string_view operator[](std::size_t i) const { return at[i]; }
};

lineFields fields(std::string_view line) {
  lineFields out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) {
      // Fields beyond the kept ones are still counted, so an exact size test rejects an overlong
      // line.
      if (out.count < lineFields::keep) out.at[out.count] = line.substr(start, i - start);
      ++out.count;
    }
  }
  return out;
}

std::optional<std::uint64_t> unsignedDecimal(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // A value beyond 64 bits sets ec, and trailing text such as "12x" leaves end short of the input;
  // both are refused, as is a sign.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> nonNegative(std::string_view t) {
  auto v = unsignedDecimal(t);
  if (!v || *v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// 100 * part / whole, rounded half up, without overflow for any 64-bit pair.
std::int64_t percent(std::uint64_t part, std::uint64_t whole) {
  // The whole must not be zero, which both callers check first. For 1 of 8, 12.5 plus 0.5
  // truncates to 13.
  long double v = 100.0L * static_cast<long double>(part) / static_cast<long double>(whole);
  return static_cast<std::int64_t>(v + 0.5L);
}

std::string dotted(std::uint32_t ip) {
  // Fifteen characters for the longest address plus the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                ip & 255);
  return buf;
}

struct scanner {
  owScan& out;

  void device(std::string_view ipText, std::string_view macText, const std::string_view* host) {
    // Once full, later lines are dropped even for devices already listed.
    if (out.names.size() >= owMaxNames) return;
    auto ip = rosIP(ipText);
    auto mac = normalizeMAC(macText);
    if (ip.empty() || mac.empty() || out.self.count(ip)) return;
    auto seen = out.macs.find(ip);
    // A new IP, or one whose MAC changed, goes back to its bare address so it can't inherit
    // another device's host name. With the same MAC the name stays, so an "arp" line after a
    // "lease" line keeps the host name.
    if (seen == out.macs.end() || seen->second != mac) out.names[ip] = ip;
    out.macs[ip] = mac;
    if (host && *host != "*") out.names[ip] = shortLabel(*host) + " · " + ip;
  }

  // Unknown kinds and wrong field counts are ignored, except for "c" lines, where a bad count sets
  // limit.
  void line(std::string_view text) {
    auto f = fields(text);
    if (f.empty()) return;
    auto kind = f[0];
    if (kind == "cpu" && f.size() == 3) {
      auto total = unsignedDecimal(f[1]), idle = unsignedDecimal(f[2]);
      // Idle above total is refused because decodeOpenWrt subtracts these as unsigned numbers.
      if (total && idle && *total >= *idle) out.cpu = {*total, *idle};
    } else if (kind == "mem" && f.size() == 3) {
      auto total = unsignedDecimal(f[1]), avail = unsignedDecimal(f[2]);
      if (total && avail && *total >= *avail && *total > 0)
        out.memory = percent(*total - *avail, *total);
    } else if (kind == "uptime" && f.size() >= 2) {
      if (auto s = unsignedDecimal(f[1])) out.uptime = uptimeText(*s);
    } else if (kind == "count" && f.size() >= 2) {
      if (auto n = nonNegative(f[1])) out.count = *n;
    } else if (kind == "acct" && f.size() >= 2) {
      out.acctOff = f[1] == "0";
    } else if (kind == "wan" && f.size() == 6) {
      // address() consults this set to keep uplink subnets out of the local networks.
      out.wan.insert(std::string(f[1]));
      out.interfaces.push_back({{"running", "true"},
                                {"name", std::string(f[1])},
                                {"rx-byte", std::string(f[2])},
                                {"tx-byte", std::string(f[3])},
                                {"rx-packet", std::string(f[4])},
                                {"tx-packet", std::string(f[5])}});
    } else if (kind == "ip" && f.size() == 3) {
      address(f[1], f[2]);
    } else if (kind == "lease" && f.size() >= 3) {
      const std::string_view* host = f.size() >= 4 ? &f.at[3] : nullptr;
      device(f[1], f[2], host);
    } else if (kind == "arp" && f.size() >= 3) {
      device(f[1], f[2], nullptr);
    } else if (kind == "c") {
      // A malformed row or one too many marks the whole table as unusable; decodeOpenWrt then
      // drops it instead of measuring a part.
      if (f.size() != 9 || out.connections.size() >= owMaxRows) {
        out.limit = true;
        return;
      }
      // Keys in the map's own order, so each insertion lands at the end without a search.
      static constexpr std::pair<const char*, int> keys[] = {
          {"dst-address", 4}, {"dst-port", 5},          {"orig-bytes", 7},  {"protocol", 1},
          {"repl-bytes", 8},  {"reply-src-address", 6}, {"src-address", 2}, {"src-port", 3}};
      rosRow row;
      for (auto& [key, field] : keys) row.emplace_hint(row.end(), key, std::string(f[field]));
      // One row with both counters readable is enough to rule out the unpaired note.
      if (unsignedDecimal(f[7]) && unsignedDecimal(f[8])) out.paired = true;
      out.connections.push_back(std::move(row));
    } else if (kind == "limit" && f.size() == 1) {
      out.limit = true;
    } else if (kind == "complete" && f.size() == 1) {
      out.complete = true;
    }
  }

  void address(std::string_view device, std::string_view cidr) {
    auto slash = cidr.find('/');
    if (slash == std::string_view::npos) return;
    auto ip = parseIPv4(cidr.substr(0, slash));
    auto bits = unsignedDecimal(cidr.substr(slash + 1));
    if (!ip || !bits || *bits > 32) return;
    // Recorded before the uplink test, so the router's public address also counts as its own and
    // device() won't list it.
    out.self.insert(dotted(*ip));
    // A zero-length prefix would match every address, so it never becomes a local network.
    if (out.wan.count(device) || !privateIPv4(dotted(*ip)) || *bits == 0) return;
    int n = static_cast<int>(*bits);
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. A prefix of 24 gives
    // 0xffffff00.
    std::uint32_t mask = n == 32 ? 0xffffffffu : ~(0xffffffffu >> n);
    out.networks.push_back({*ip & mask, n});
  }
};

}  // namespace

std::optional<std::uint32_t> parseIPv4(std::string_view text) {
  std::uint32_t ip = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned v = 0;
    // Stops after three digits, so v can't overflow; a fourth digit then fails the dot check or
    // the final length check.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
      v = v * 10 + static_cast<unsigned>(text[pos++] - '0');
    if (pos == start || v > 255) return std::nullopt;
    // The first part ends up in the top byte: 10, 0, 0, 1 becomes 0x0a000001.
    ip = (ip << 8) | v;
  }
  if (pos != text.size()) return std::nullopt;
  return ip;
}

std::string normalizeMAC(std::string_view text) {
  if (text.size() != 17) return {};
  char sep = text[2];
  if (sep != ':' && sep != '-') return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  unsigned char bytes[6];
  for (int i = 0; i < 6; ++i) {
    // Separators sit at 2, 5, 8, 11 and 14 and must all equal the first, so mixed styles are
    // refused.
    if (i > 0 && text[i * 3 - 1] != sep) return {};
    auto pair = unhex(text.substr(i * 3, 2));
    if (!pair) return {};
    bytes[i] = static_cast<unsigned char>((*pair)[0]);
  }
  // The lowest bit of the first byte marks a group address, broadcast included.
  if (bytes[0] & 1) return {};
  bool zero = true;
  for (auto b : bytes) zero = zero && b == 0;
  if (zero) return {};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) out += ':';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string uptimeText(std::uint64_t s) {
  char buf[96];
  // Leftover seconds are dropped: 90061 gives 1 day, 1 hour and 1 minute.
  std::snprintf(buf, sizeof buf, "%lluд %lluч %lluм", static_cast<unsigned long long>(s / 86400),
                static_cast<unsigned long long>((s / 3600) % 24),
                static_cast<unsigned long long>((s / 60) % 60));
  return buf;
}

std::string sshFingerprint(std::string_view digest) {
  return "SHA256:" + base64(digest, false);
}

std::error_code scanOpenWrt(std::string_view output, const std::string& address, owScan& out) {
  // Clears earlier results first, so a reused owScan carries nothing over, even on failure.
  out = owScan{};
  out.self.insert(address);
  // The marker's 12 bytes and the end line's 5 may share one line feed, so the shortest valid
  // output is 16 bytes; this also keeps the subtraction below from wrapping.
  if (!output.starts_with(marker) || output.size() < marker.size() + endLine.size() - 1 ||
      !output.ends_with(endLine))
    return errBadResponse;
  scanner sc{out};
  // The marker's line feed doubles as the one before "END" when nothing else came.
  auto body = output.substr(marker.size(), output.size() - marker.size() - (endLine.size() - 1));
  size_t pos = 0;
  while (pos < body.size()) {
    auto nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    // Fails the whole scan, though out keeps what earlier lines gave.
    if (nl - pos > owMaxLine) return errBadResponse;
    sc.line(body.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return {};
}

std::error_code decodeOpenWrt(routerSession& session, openWrtState& ow,
                              std::chrono::steady_clock::time_point now, std::string_view output,
                              edgeView& view) {
  owScan scan;
  // Returning here leaves the session, the counters and the view as they were.
  if (auto ec = scanOpenWrt(output, session.address, scan)) return ec;

  session.self = std::move(scan.self);
  session.names = std::move(scan.names);
  session.wan = std::move(scan.wan);
  session.networks = std::move(scan.networks);
  // Rebuilt from nothing on each reading, so stations that left don't keep an old signal.
  session.signals.clear();
  session.bands.clear();

  routerInfo info;
  info.Address = session.address;
  info.Model = "OpenWrt";
  info.Platform = "OpenWrt";
  if (!ow.apError.empty())
    info.WiFiNote = ow.apError;
  else if (ow.ap && !ow.ap->isClosed())
    info.WiFiNote = owText::wifiAnswers;

  if (scan.cpu) {
    auto [total, idle] = *scan.cpu;
    // Needs an earlier snapshot and counters that moved forward consistently, so a restart of the
    // router yields no figure. From total 1000, idle 800 to total 1200, idle 950, 50 of 200 were
    // busy: 25 percent.
    if (ow.cpu > 0 && total > ow.cpu && idle >= ow.idle && idle - ow.idle <= total - ow.cpu)
      info.CPU = percent((total - ow.cpu) - (idle - ow.idle), total - ow.cpu);
    // Stored even when no load was computed, which gives the next reading a fresh base.
    ow.cpu = total;
    ow.idle = idle;
  }
  info.Memory = scan.memory;

  // Stations of the access point attach to the devices the gateway knows by MAC.
  std::set<std::string> matched;
  if (ow.radios) {
    for (auto& [ip, mac] : scan.macs) {
      auto r = ow.radios->find(mac);
      if (r == ow.radios->end()) continue;
      auto name = session.names.find(ip);
      if (name == session.names.end()) continue;
      // Keyed by display name, not IP, so this has to follow the move of names into the session.
      session.signals[name->second] = std::to_string(r->second.signal) + " дБм";
      session.bands[name->second] = r->second.band;
      matched.insert(mac);
    }
  }
  info.Radios = std::map<std::string, std::string>(session.signals.begin(), session.signals.end());

  // An inbound port forward shows as a public source whose reply comes from a LAN client.
  for (auto& row : scan.connections) {
    auto src = rosIP(row["src-address"]);
    auto reply = rosIP(row["reply-src-address"]);
    if (!session.client(src) && session.client(reply) && !session.self.count(src))
      row["dstnat"] = "true";
  }

  std::string_view note;
  // Order sets priority: a table cut short outranks the accounting and pairing notes, which are
  // considered only for a complete one.
  if (scan.limit)
    note = owText::noteLimit;
  else if (scan.complete && scan.acctOff)
    note = owText::noteAccounting;
  else if (scan.complete && !scan.connections.empty() && !scan.paired)
    note = owText::noteUnpaired;
  else if (!scan.complete)
    note = owText::noteNoTable;
  bool table = scan.complete && !scan.limit;
  // Has to happen before measuring, so no rates come from a partial table.
  if (!table) scan.connections.clear();

  session.measure(now, info, scan.interfaces, scan.connections, view);

  if (!view.Network) view.Network.emplace();
  auto& net = *view.Network;
  if (ow.radios) {
    // Stations matched to no known device are listed on their own, so they still show up.
    for (auto& [mac, r] : *ow.radios) {
      if (matched.count(mac)) continue;
      networkDevice d;
      // The last eight characters are the final three groups of the MAC; keys must be at least
      // that long, as normalised ones are.
      d.Name = "Wi-Fi · " + mac.substr(mac.size() - 8);
      d.Wifi = true;
      d.Band = r.band;
      d.Signal = r.signal;
      net.Devices.push_back(std::move(d));
    }
  }
  net.Uptime = scan.uptime.value_or("");
  // Makes a missing table distinct from one that is merely empty.
  if (!table) net.Connections.reset();
  net.Tracked = scan.count;
  if (!view.Router) view.Router.emplace(info);
  view.Router->Note = std::string(note);
  // With accounting off, links can still come out of the measuring step; the note is then dropped.
  if (scan.acctOff && note == owText::noteAccounting && !view.Links.empty())
    view.Router->Note.clear();
  return {};
}

}  // namespace monitor
