#include "flows/pc.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace monitor {

namespace ip = boost::asio::ip;

namespace {

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

namespace {

void appendDecimal(std::string& out, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out += digits[--n];
}

// A connection's group before its texts are made: owner number and remote endpoint.
struct rawKey {
  ip::address_v6::bytes_type addr{};  // IPv4 in the first four bytes
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  bool v4 = false;
  bool operator==(const rawKey&) const = default;
};

struct rawKeyHash {
  size_t operator()(const rawKey& k) const {
    std::uint64_t a, b;
    std::memcpy(&a, k.addr.data(), 8);
    std::memcpy(&b, k.addr.data() + 8, 8);
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b;
    h ^= (std::uint64_t{k.pid} << 17 | std::uint64_t{k.port} << 1 | k.v4) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ h >> 29);
  }
};

}  // namespace

std::string endpointText(const ip::address& a, std::uint16_t port) {
  ip::address u = unmapped(a);
  std::string out;
  if (u.is_v4()) {
    // By hand: the library's text goes through sprintf, which thousands of rows feel.
    out.reserve(21);
    auto b = u.to_v4().to_bytes();
    for (size_t i = 0; i < 4; ++i) {
      if (i) out += '.';
      appendDecimal(out, b[i]);
    }
  } else {
    // Scope identifiers play no part in the grouping.
    ip::address_v6 v6(u.to_v6().to_bytes());
    out = "[" + v6.to_string() + "]";
  }
  out += ':';
  appendDecimal(out, port);
  return out;
}

void tcpGroups::add(const std::vector<tcpRow>& rows, const processNameMap& names) {
  // Rows are counted by number and address first, so that each group's texts are made once.
  std::unordered_map<rawKey, std::int64_t, rawKeyHash> raw;
  raw.reserve(rows.size());
  for (const auto& r : rows) {
    if (!r.established) continue;
    ip::address remote = unmapped(r.remote);
    if (remote.is_loopback() || remote.is_unspecified()) continue;
    rawKey k;
    k.pid = r.pid;
    k.port = r.remotePort;
    k.v4 = remote.is_v4();
    if (k.v4) {
      auto b = remote.to_v4().to_bytes();
      std::memcpy(k.addr.data(), b.data(), b.size());
    } else {
      k.addr = remote.to_v6().to_bytes();
    }
    ++raw[k];
  }
  for (const auto& [k, n] : raw) {
    tcpKey key;
    if (auto it = names.find(k.pid); it != names.end() && !it->second.empty())
      key.process = it->second;
    else
      key.process = "PID " + std::to_string(k.pid);
    ip::address remote;
    if (k.v4)
      remote = ip::address_v4({k.addr[0], k.addr[1], k.addr[2], k.addr[3]});
    else
      remote = ip::address_v6(k.addr);
    key.remote = endpointText(remote, k.port);
    counts[std::move(key)] += n;
  }
}

edgeView tcpGroups::view() const {
  edgeView v;
  std::vector<const std::pair<const tcpKey, std::int64_t>*> order;
  order.reserve(counts.size());
  for (const auto& entry : counts) {
    order.push_back(&entry);
    v.Total += entry.second;
  }
  // The map orders keys by process, then remote text: a stable sort on the counts alone keeps
  // that order among equal counts.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->second > b->second; });
  size_t keep = std::min(order.size(), maxPCLinks);
  v.Links.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    edgeInfo e;
    e.From = order[i]->first.process;
    e.To = order[i]->first.remote;
    e.N = order[i]->second;
    v.Links.push_back(std::move(e));
  }
  return v;
}

edgeView pcView(const std::vector<tcpRow>* v4, const std::vector<tcpRow>* v6,
                const processNameMap& names) {
  if (!v4 && !v6) return errorView(errNoTCPTable);
  tcpGroups groups;
  if (v4) groups.add(*v4, names);
  if (v6) groups.add(*v6, names);
  return groups.view();
}

std::vector<listener> listenersFrom(const std::vector<tcpRow>& rows, const processNameMap& names,
                                    const std::vector<ip::address>& interfaceAddrs) {
  std::vector<listener> out;
  for (const auto& r : rows) {
    if (!r.listening || !r.local.is_v4()) continue;
    ip::address_v4 a = r.local.to_v4();
    bool own =
        a.is_loopback() || a.is_unspecified() ||
        std::find(interfaceAddrs.begin(), interfaceAddrs.end(), r.local) != interfaceAddrs.end();
    if (!own) continue;
    listener l;
    l.ip = a;
    l.port = r.localPort;
    if (auto it = names.find(r.pid); it != names.end()) l.name = it->second;
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace monitor
