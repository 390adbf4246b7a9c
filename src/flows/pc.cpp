#include "flows/pc.h"

#include <algorithm>
#include <cstring>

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
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> user;  // only for connections of no known process
  bool v4 = false;
  std::uint64_t high = 0, low = 0;  // the address bytes as two words: IPv4 in the first four
  std::uint16_t port = 0;
  auto operator<=>(const rawKey&) const = default;
};

rawKey keyOf(const tcpRow& r, const ip::address& remote) {
  rawKey k;
  k.pid = r.pid;
  if (r.pid == 0) k.user = r.user;
  k.port = r.remotePort;
  k.v4 = remote.is_v4();
  ip::address_v6::bytes_type b{};
  if (k.v4) {
    auto v4 = remote.to_v4().to_bytes();
    std::memcpy(b.data(), v4.data(), v4.size());
  } else {
    b = remote.to_v6().to_bytes();
  }
  std::memcpy(&k.high, b.data(), 8);
  std::memcpy(&k.low, b.data() + 8, 8);
  return k;
}

ip::address addressOf(const rawKey& k) {
  ip::address_v6::bytes_type b;
  std::memcpy(b.data(), &k.high, 8);
  std::memcpy(b.data() + 8, &k.low, 8);
  if (k.v4) return ip::address_v4({b[0], b[1], b[2], b[3]});
  return ip::address_v6(b);
}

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

void tcpGroups::add(const std::vector<tcpRow>& rows, const processNameMap& names,
                    const userNameMap& users) {
  // Rows are grouped by number and address first, so that each group's texts are made once.
  std::vector<rawKey> raw;
  raw.reserve(rows.size());
  for (const auto& r : rows) {
    if (!r.established) continue;
    ip::address remote = unmapped(r.remote);
    if (remote.is_loopback() || remote.is_unspecified()) continue;
    raw.push_back(keyOf(r, remote));
  }
  std::sort(raw.begin(), raw.end());
  for (size_t i = 0; i < raw.size();) {
    size_t end = i + 1;
    while (end < raw.size() && raw[end] == raw[i]) ++end;
    const rawKey& k = raw[i];
    tcpKey key;
    if (auto it = names.find(k.pid); it != names.end() && !it->second.empty())
      key.process = it->second;
    else if (auto u = k.user ? users.find(*k.user) : users.end(); u != users.end())
      key.process = u->second;
    else if (k.user)
      key.process = std::to_string(*k.user);
    else
      key.process = "PID " + std::to_string(k.pid);
    key.remote = endpointText(addressOf(k), k.port);
    counts.emplace_back(std::move(key), static_cast<std::int64_t>(end - i));
    i = end;
  }
}

edgeView tcpGroups::view() const {
  edgeView v;
  // By key, each key once: processes of one name to one endpoint are one link.
  std::vector<const std::pair<tcpKey, std::int64_t>*> byKey;
  byKey.reserve(counts.size());
  for (const auto& entry : counts) byKey.push_back(&entry);
  std::sort(byKey.begin(), byKey.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<std::pair<const tcpKey*, std::int64_t>> links;
  links.reserve(byKey.size());
  for (const auto* entry : byKey) {
    v.Total += entry->second;
    if (!links.empty() && *links.back().first == entry->first)
      links.back().second += entry->second;
    else
      links.emplace_back(&entry->first, entry->second);
  }
  // A stable sort on the counts alone keeps the key order among equal counts.
  std::stable_sort(links.begin(), links.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  size_t keep = std::min(links.size(), maxPCLinks);
  v.Links.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    edgeInfo e;
    e.From = links[i].first->process;
    e.To = links[i].first->remote;
    e.N = links[i].second;
    v.Links.push_back(std::move(e));
  }
  return v;
}

edgeView pcView(const std::vector<tcpRow>* v4, const std::vector<tcpRow>* v6,
                const processNameMap& names, const userNameMap& users) {
  if (!v4 && !v6) return errorView(errNoTCPTable);
  tcpGroups groups;
  if (v4) groups.add(*v4, names, users);
  if (v6) groups.add(*v6, names, users);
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
