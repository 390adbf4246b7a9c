/*
 * Turns RouterOS table replies into one view of upstream channels, client links and devices. A
 * call to read() takes the session lock and answers with a placeholder, a full view or a
 * "connection lost" view; the full view comes from sample(), which runs the commands and hands
 * their rows to measure(). Rates come from comparing each byte counter with the table kept from
 * the previous measurement, so the first one yields none. The metadata filled by refresh() must be
 * in place before measure(), because client() uses it to decide which end of a connection is
 * inside the LAN.
 */
#include "router/router_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "flows/edge_view.h"
#include "flows/flows.h"
#include "flows/gateways.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto metadataPeriod = 15s;
constexpr auto trackingPeriod = 15s;
// Counted from last, which measure() sets, so a request that waited on the lock behind a full
// reading lands in this gap and sends no commands.
constexpr auto placeholderGap = 500ms;
// Armed once before sample(), so the metadata tables and the commands of one reading share these
// five seconds.
constexpr auto readingDeadline = 5s;

constexpr std::string_view lostRouterOS =
    "Связь с MikroTik прервана. Открой мастер подключения для повторного входа.";
constexpr std::string_view lostOpenWrt =
    "Связь с OpenWrt прервана. Открой мастер для повторного входа.";

// Unlocks on every way out of a reading, including a destroyed coroutine.
struct unlocker {
  asyncMutex& mu;
  ~unlocker() { mu.unlock(); }
};

// A missing key and an empty value look the same to callers. The result points into the row and is
// valid only while that row stays alive and unchanged.
std::string_view field(const rosRow& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? std::string_view() : std::string_view(it->second);
}

// The whole text must be digits: "7.5", "-1" and a number too large for 64 bits all give nullopt,
// never a partial value.
std::optional<std::uint64_t> unsignedDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Optional minus sign and decimal digits, nothing else.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> dotted(std::string_view text) {
  std::uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t len = 0;
    unsigned value = 0;
    // Stops after three digits; a fourth one then fails the dot check or the final check for
    // leftover text.
    while (len < text.size() && len < 3 && text[len] >= '0' && text[len] <= '9') {
      value = value * 10 + unsigned(text[len] - '0');
      ++len;
    }
    if (len == 0 || value > 255 || (len > 1 && text[0] == '0')) return std::nullopt;
    out = (out << 8) | value;
    text.remove_prefix(len);
    if (part < 3) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

bool privateRange(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return out;
}

bool caselessEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && upper(a) == upper(b);
}

// "-65dBm@5GHz" -> -65; nullopt outside -130..-1.
std::optional<std::int64_t> signalOf(const rosRow& row) {
  std::string_view text = field(row, "signal");
  if (text.empty()) text = field(row, "signal-strength");
  // Without an '@' find() gives npos and the whole text stays. "-65dBm@6Mbps" becomes "-65dBm"
  // here and "-65" after the next step.
  text = text.substr(0, text.find('@'));
  if (text.ends_with("dBm")) text.remove_suffix(3);
  auto v = signedDecimal(text);
  if (!v || *v < -130 || *v > -1) return std::nullopt;
  return v;
}

// Text that is neither true nor false matches neither helper, which lets the caller leave its
// value unset.
bool trueText(std::string_view v) {
  return v == "yes" || v == "true";
}
bool falseText(std::string_view v) {
  return v == "no" || v == "false";
}

std::optional<std::int64_t> memoryPercent(const rosRow& row) {
  auto total = unsignedDecimal(field(row, "total-memory"));
  auto free = unsignedDecimal(field(row, "free-memory"));
  // Free memory above the total would wrap the unsigned subtraction below, and a zero total would
  // divide by zero.
  if (!total || !free || *total < *free || *total == 0) return std::nullopt;
  double used = 100.0 * double(*total - *free) / double(*total);
  // Halves round up: 335 free of 1000 is 66.5 used and gives 67.
  return std::int64_t(std::floor(used + 0.5));
}

bool tunnelType(std::string_view type) {
  static constexpr std::string_view tunnels[] = {"wg",       "wireguard", "pptp-in",  "sstp-in",
                                                 "l2tp-in",  "ovpn-in",   "pptp-out", "sstp-out",
                                                 "l2tp-out", "ovpn-out"};
  return std::find(std::begin(tunnels), std::end(tunnels), type) != std::end(tunnels);
}

std::vector<std::string> command(std::string_view path, std::string_view properties) {
  return {std::string(path) + "/print", "=.proplist=" + std::string(properties)};
}

}  // namespace

// Works only if network has its host bits cleared, since the masked address is compared for
// equality. For /24 the mask is 0xFFFFFF00. The 32-bit case is separate from the shift, and zero
// bits match every address.
bool ipv4Prefix::contains(std::uint32_t a) const {
  if (bits <= 0) return true;
  std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  return (a & mask) == network;
}

// The channel holds one message, which stands for the held lock. A second sender stays suspended
// until the slot is emptied, without blocking its thread.
asio::awaitable<void> asyncMutex::lock() {
  co_await slot_.async_send(boost::system::error_code{}, asio::use_awaitable);
}

// Taking the message out lets a waiting sender through. It never suspends, so a destructor can
// call it.
void asyncMutex::unlock() {
  slot_.try_receive([](boost::system::error_code) {});
}

routerSession::~routerSession() = default;

std::string rosIP(std::string_view text) {
  // Cutting at the first colon drops the port and also rejects IPv6: "fe80::1" leaves "fe80",
  // which dotted() refuses.
  auto head = text.substr(0, text.find(':'));
  return dotted(head) ? std::string(head) : std::string();
}

bool routerSession::client(std::string_view ip) const {
  // The router's own addresses are ruled out first, because a lease or ARP entry may have put one
  // of them into names as well.
  if (ip.empty() || self.count(ip)) return false;
  if (names.count(ip)) return true;
  auto a = dotted(ip);
  // An unnamed address must be private as well as inside a LAN network, so neighbours in a public
  // range do not count as clients.
  if (!a || !privateRange(*a)) return false;
  return std::any_of(networks.begin(), networks.end(),
                     [&](const ipv4Prefix& n) { return n.contains(*a); });
}

void routerSession::close() {
  // The atomic exchange lets exactly one caller past, even when close() races with a failing
  // reading.
  if (closed.exchange(true)) return;
  if (ow) {
    ow->close();
  } else if (wire && wire->Conn) {
    wire->Conn->close();
  }
}

asio::awaitable<edgeView> routerSession::read() {
  co_await mu.lock();
  unlocker release{mu};
  if (!closed.load()) {
    // Tested under the lock, so a waiting request sees the time set by the one before it. Leaving
    // here keeps last and previous untouched, and the next rates still span the full interval.
    if (clock::now() - last < placeholderGap) {
      edgeView placeholder;
      placeholder.Source = "router";
      placeholder.Router.emplace();
      placeholder.Router->Warming = true;
      co_return placeholder;
    }
    edgeView view;
    std::error_code failed;
    if (!ow && wire) {
      wire->Conn->expiresAfter(readingDeadline);
      // The stream is not safe to drive from two executors: run the reading on its own.
      if (auto home = wire->Conn->executor()) {
        failed = co_await asio::co_spawn(*home, sample(view), asio::use_awaitable);
      } else {
        failed = co_await sample(view);
      }
    } else {
      failed = co_await sample(view);
    }
    if (!failed) co_return view;
    // There is no retry: a failed reading closes the session, and every later read() goes straight
    // to the lost text.
    close();
  }
  edgeView lost;
  lost.Source = "router";
  lost.Error = ow ? lostOpenWrt : lostRouterOS;
  co_return lost;
}

// The order of the tables matters. List members fill wan before addresses and ARP entries are
// sorted by interface, leases come before ARP so that host names win, and both fill macNames
// before the Wi-Fi tables look devices up. Everything is cleared first, so departed devices
// disappear.
asio::awaitable<std::error_code> routerSession::refresh() {
  self.clear();
  wan.clear();
  names.clear();
  signals.clear();
  bands.clear();
  temp.reset();
  networks.clear();
  std::map<std::string, std::string> macNames;
  static constexpr std::pair<std::string_view, std::string_view> tables[] = {
      {"/interface/list/member", "interface,list,disabled"},
      {"/ip/address", "address,interface,disabled"},
      {"/ip/dhcp-server/lease", "address,host-name,mac-address,status"},
      {"/ip/arp", "address,mac-address,interface"},
      {"/system/health", "name,value,type"},
      {"/interface/wifi/registration-table", "mac-address,signal,band"},
      {"/interface/wireless/registration-table", "mac-address,signal-strength"},
  };
  for (std::size_t t = 0; t < std::size(tables); ++t) {
    auto reply = co_await wire->run(command(tables[t].first, tables[t].second));
    // A rejected table is skipped and its data stays empty; any other error ends the refresh.
    if (reply.error == errRejected) continue;
    if (reply.error) co_return reply.error;
    for (const auto& row : reply.rows) {
      if (field(row, "disabled") == "true") continue;
      switch (t) {
        case 0:
          if (caselessEqual(field(row, "list"), "WAN")) wan.emplace(field(row, "interface"));
          break;
        case 1: {
          auto text = field(row, "address");
          auto slash = text.find('/');
          if (slash == std::string_view::npos) break;
          auto ip = dotted(text.substr(0, slash));
          auto bits = signedDecimal(text.substr(slash + 1));
          // signedDecimal() reads "-0" as zero, so the sign is tested separately. By then bits has
          // parsed, so the character after the slash exists.
          if (!ip || !bits || *bits < 0 || *bits > 32 || text[slash + 1] == '-') break;
          // Stored before the WAN and /0 checks, because those addresses belong to the router too
          // even though they describe no LAN.
          self.emplace(text.substr(0, slash));
          if (wan.count(field(row, "interface")) || *bits == 0) break;
          ipv4Prefix net{0, int(*bits)};
          net.network = *ip & (*bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> *bits));
          networks.push_back(net);
          break;
        }
        case 2:
        case 3: {
          auto ip = rosIP(field(row, "address"));
          if (ip.empty()) break;
          // Only ARP rows carry an interface here; those seen on a WAN port are upstream
          // neighbours, not devices of the LAN.
          if (auto it = row.find("interface"); it != row.end() && wan.count(it->second)) break;
          // ARP rows have no status and pass, while a lease must be bound.
          auto status = field(row, "status");
          if (!status.empty() && status != "bound") break;
          auto host = shortLabel(field(row, "host-name"));
          // The address is part of the name, so two devices with the same host name stay apart
          // when signals and bands are keyed by it.
          std::string display = !host.empty() && host != ip ? host + " · " + ip : ip;
          // An existing entry is kept, so an ARP row for a leased address adds its MAC under the
          // lease's name.
          auto stored = names.emplace(ip, std::move(display)).first;
          if (auto mac = field(row, "mac-address"); !mac.empty()) {
            macNames[upper(mac)] = stored->second;
          }
          break;
        }
        case 4: {
          auto name = field(row, "name");
          if (name != "temperature" && name != "cpu-temperature") break;
          auto text = field(row, "value");
          double v = 0;
          auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
          if (text.empty() || ec != std::errc() || p != text.data() + text.size()) break;
          // Written as a negation so that NaN, which from_chars accepts as text, fails too.
          if (!(v >= -40 && v <= 150)) break;
          temp = std::int64_t(std::trunc(v));
          break;
        }
        default: {
          auto signal = signalOf(row);
          if (!signal) break;
          auto it = macNames.find(upper(field(row, "mac-address")));
          if (it == macNames.end()) break;
          bands[it->second] = shortLabel(field(row, "band"));
          // measure() reads the number back up to the first space, so it must stay in front.
          signals[it->second] = std::to_string(*signal) + " дБм";
          break;
        }
      }
    }
  }
  co_return std::error_code{};
}

asio::awaitable<std::error_code> routerSession::sample(edgeView& view) {
  if (ow) co_return co_await ow->read(*this, view);
  if (!wire) co_return errBadResponse;
  auto now = clock::now();
  // The zero time means never read. The stamp moves only after a successful refresh.
  if (metadata == clock::time_point{} || now - metadata > metadataPeriod) {
    if (auto ec = co_await refresh()) co_return ec;
    metadata = now;
  }
  routerInfo info;
  info.Address = address;
  info.Radios = std::map<std::string, std::string>(signals.begin(), signals.end());

  auto resource = co_await wire->run(
      command("/system/resource", "cpu-load,total-memory,free-memory,board-name,uptime,version"));
  if (resource.error && resource.error != errRejected) co_return resource.error;
  const rosRow* first = resource.rows.empty() ? nullptr : &resource.rows.front();
  if (first) {
    info.Model = shortLabel(field(*first, "board-name"));
    if (auto cpu = unsignedDecimal(field(*first, "cpu-load")); cpu && *cpu <= 100) {
      info.CPU = std::int64_t(*cpu);
    }
    info.Memory = memoryPercent(*first);
  }

  auto interfaces = co_await wire->run(
      command("/interface", "name,type,running,rx-byte,tx-byte,rx-packet,tx-packet"));
  if (interfaces.error && interfaces.error != errRejected) co_return interfaces.error;

  auto connections =
      co_await wire->run(command("/ip/firewall/connection",
                                 ".id,protocol,src-address,src-port,dst-address,dst-port,"
                                 "reply-src-address,dstnat,orig-bytes,repl-bytes,"
                                 "connection-mark"));
  // Unlike the other tables this one is required, so even a rejection fails the reading.
  if (connections.error) co_return connections.error;

  // Tracking settings are asked for only when the connection table is empty, at most every 15 s.
  // The cached answers are reported only in that case too.
  if (connections.rows.empty()) {
    if (trackingChecked == clock::time_point{} || now - trackingChecked >= trackingPeriod) {
      auto reply =
          co_await wire->run(command("/ip/firewall/connection/tracking", "enabled,active-ipv4"));
      if (reply.error && reply.error != errRejected) co_return reply.error;
      trackingChecked = now;
      tracking.clear();
      activeIPv4.reset();
      gateway.clear();
      auto gateways = defaultGateways ? defaultGateways() : localGateways();
      // A gateway is reported only if there is exactly one and it is not this router under any of
      // its addresses.
      if (gateways.size() == 1 && gateways[0] != address && !self.count(gateways[0])) {
        gateway = gateways[0];
      }
      if (!reply.rows.empty()) {
        const auto& row = reply.rows.front();
        auto active = field(row, "active-ipv4");
        if (trueText(active)) activeIPv4 = true;
        if (falseText(active)) activeIPv4 = false;
        auto enabled = field(row, "enabled");
        if (trueText(enabled)) tracking = "on";
        if (falseText(enabled)) tracking = "off";
        if (enabled == "auto") tracking = "auto";
      }
    }
    info.Tracking = tracking;
    info.ActiveIPv4 = activeIPv4;
    info.Gateway = gateway;
  }

  // The clock is read again because the counters arrived after the commands, not when the reading
  // began.
  measure(clock::now(), info, interfaces.rows, connections.rows, view);
  // Filled in after measure(), which replaces view.Network as a whole.
  if (first && view.Network) {
    view.Network->Uptime = shortLabel(field(*first, "uptime"));
    view.Network->Version = shortLabel(field(*first, "version"));
  }
  co_return std::error_code{};
}

void routerSession::measure(clock::time_point now, const routerInfo& given,
                            const std::vector<rosRow>& interfaces,
                            const std::vector<rosRow>& connections, edgeView& view) {
  double x = std::chrono::duration<double>(now - last).count();
  // While warming, all rates are zero but the counters are still stored, so the next reading
  // within 10 s has a base.
  bool warming = last == clock::time_point{} || x <= 0 || x > 10;
  auto counters = std::make_unique<counterTable>();
  counters->map.reserve(connections.size() + 2 * interfaces.size());
  std::int64_t candidates = 0;
  std::int64_t readable = 0;

  // Rates in bits per second; true when the previous reading had this key.
  auto rate = [&](const std::pmr::string& key, std::string_view upText, std::string_view downText,
                  double& up, double& down) {
    up = down = 0;
    auto u = unsignedDecimal(upText);
    auto d = unsignedDecimal(downText);
    if (!u || !d) return false;
    if (key.starts_with("c|")) ++readable;
    auto before = previous->map.find(key);
    bool known = before != previous->map.end();
    // If either counter fell, both rates stay zero, as the subtraction would wrap. The lower
    // values become the new base.
    if (known && !warming && *u >= before->second.up && *d >= before->second.down) {
      up = double(*u - before->second.up) * 8 / x;
      down = double(*d - before->second.down) * 8 / x;
    }
    counters->map.insert_or_assign(key, counterPair{*u, *d});
    return known;
  };

  // One key buffer for every lookup; only new table entries copy it (into the arena).
  std::pmr::string key;
  key.reserve(128);

  routerInfo info = given;
  info.Channels.clear();
  for (const auto& row : interfaces) {
    auto name = field(row, "name");
    if (field(row, "running") != "true" || name.empty()) continue;
    bool tunnel = tunnelType(field(row, "type"));
    if (!wan.count(name) && !tunnel && field(row, "type") != "pppoe-out") continue;
    channelRate channel;
    // The prefixes keep byte, packet and connection counters of equal names apart in one table.
    key.assign("i|").append(name);
    rate(key, field(row, "tx-byte"), field(row, "rx-byte"), channel.Up, channel.Down);
    auto rxPackets = field(row, "rx-packet");
    auto txPackets = field(row, "tx-packet");
    if (!rxPackets.empty() && !txPackets.empty()) {
      double up = 0, down = 0;
      key.assign("p|").append(name);
      bool known = rate(key, txPackets, rxPackets, up, down);
      // rate() multiplies by 8, which is undone here: 20 and 10 packets in 2 s give 80 + 40, and
      // 120 / 8 is 15 packets per second.
      if (known && !warming) channel.PPS = (up + down) / 8;
    }
    channel.Name = shortLabel(tunnel ? "VPN · " + std::string(name) : std::string(name));
    channel.Key = shortLabel(name);
    channel.VPN = tunnel;
    info.Channels.push_back(std::move(channel));
  }
  std::sort(info.Channels.begin(), info.Channels.end(),
            [](const channelRate& a, const channelRate& b) { return a.Name < b.Name; });

  std::vector<edgeInfo> links;
  std::unordered_map<std::string, std::size_t> groups;
  std::unordered_map<std::string, std::string> marks;  // few distinct marks, many rows
  std::string id;
  for (const auto& row : connections) {
    auto src = rosIP(field(row, "src-address"));
    auto dst = rosIP(field(row, "dst-address"));
    if (src.empty() || dst.empty()) continue;
    std::string clientIP, remote;
    bool opened = client(src);
    if (opened) {
      clientIP = src;
      remote = dst;
    } else {
      if (self.count(src)) continue;
      // With destination NAT the row names the router's outer address; the inside device appears
      // as the source of the reply.
      if (field(row, "dstnat") == "true") dst = rosIP(field(row, "reply-src-address"));
      if (!client(dst)) continue;
      clientIP = dst;
      remote = src;
    }
    if (self.count(remote)) continue;
    ++candidates;
    key.assign("c|");
    // The endpoints are part of the key, so an .id reused for another connection does not inherit
    // the old counters.
    for (auto part : {".id", "protocol", "src-address", "src-port", "dst-address", "dst-port"}) {
      key.append(field(row, part));
      key.push_back('|');
    }
    key.append(clientIP);
    double orig = 0, reply = 0;
    rate(key, field(row, "orig-bytes"), field(row, "repl-bytes"), orig, reply);
    // Drops idle and newly seen connections, and every connection while warming.
    if (!(orig + reply > 0)) continue;
    auto named = names.find(clientIP);
    const std::string& from = named != names.end() ? named->second : clientIP;
    auto mark = field(row, "connection-mark");
    auto labelled = marks.find(std::string(mark));
    if (labelled == marks.end()) {
      labelled = marks.emplace(mark, mark == "no-mark" ? std::string() : shortLabel(mark)).first;
    }
    const std::string& via = labelled->second;
    // The zero bytes stop different triples from joining into the same text.
    id.assign(from).append(1, '\0').append(remote).append(1, '\0').append(via);
    // The map holds an index rather than a pointer, because links may reallocate as it grows.
    auto [slot, fresh] = groups.try_emplace(id, links.size());
    if (fresh) links.push_back(edgeInfo{from, std::move(remote), via});
    auto& link = links[slot->second];
    link.N += 1;
    // Up is what the client sends: the original direction if it opened the connection, the reply
    // direction otherwise.
    link.Up += opened ? orig : reply;
    link.Down += opened ? reply : orig;
  }

  info.Warming = warming;
  info.Unavailable = candidates > 0 && readable == 0;
  // Must follow the last rate() call, which still reads the old table.
  previous = std::move(counters);
  last = now;

  networkInfo network;
  network.Model = info.Model;
  network.CPU = info.CPU;
  network.Memory = info.Memory;
  network.Temp = temp;
  network.Connections = std::int64_t(connections.size());
  network.Channels = info.Channels;
  for (const auto& [ip, name] : names) {
    if (self.count(ip)) continue;
    networkDevice device;
    device.Name = name;
    device.IP = ip;
    if (auto b = bands.find(name); b != bands.end()) device.Band = b->second;
    if (auto s = signals.find(name); s != signals.end() && !s->second.empty()) {
      device.Wifi = true;
      device.Signal = signedDecimal(std::string_view(s->second).substr(0, s->second.find(' ')));
    }
    network.Devices.push_back(std::move(device));
  }

  // Largest first; ties by the joined text From + To + Via, compared without joining.
  auto joinedLess = [](const edgeInfo& a, const edgeInfo& b) {
    std::string_view pa[] = {a.From, a.To, a.Via};
    std::string_view pb[] = {b.From, b.To, b.Via};
    std::size_t ia = 0, ib = 0, oa = 0, ob = 0;
    for (;;) {
      while (ia < 3 && oa == pa[ia].size()) ++ia, oa = 0;
      while (ib < 3 && ob == pb[ib].size()) ++ib, ob = 0;
      // A text that ends first sorts first, and equal texts give false, as std::sort requires.
      if (ia == 3 || ib == 3) return ia == 3 && ib != 3;
      auto ca = static_cast<unsigned char>(pa[ia][oa++]);
      auto cb = static_cast<unsigned char>(pb[ib][ob++]);
      if (ca != cb) return ca < cb;
    }
  };
  std::sort(links.begin(), links.end(), [&](const edgeInfo& a, const edgeInfo& b) {
    double sa = a.Down + a.Up, sb = b.Down + b.Up;
    if (sa != sb) return sa > sb;
    return joinedLess(a, b);
  });
  view.Links = std::move(links);
  view.Source = "router";
  view.Total = std::int64_t(view.Links.size());
  view.Router = std::move(info);
  view.Network = std::move(network);
}

}  // namespace monitor
