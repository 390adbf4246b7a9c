#include "flows/pc.h"

#include <algorithm>
#include <unordered_set>

namespace monitor {

namespace ip = boost::asio::ip;

namespace {

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

std::string endpointText(const ip::address& a, std::uint16_t port) {
  ip::address u = unmapped(a);
  std::string out;
  if (u.is_v4()) {
    out = u.to_v4().to_string();
  } else {
    // Scope identifiers play no part in the grouping.
    ip::address_v6 v6(u.to_v6().to_bytes());
    out = "[" + v6.to_string() + "]";
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

void tcpGroups::add(const std::vector<tcpRow>& rows, const processNameMap& names) {
  for (const auto& r : rows) {
    if (!r.established) continue;
    ip::address remote = unmapped(r.remote);
    if (remote.is_loopback() || remote.is_unspecified()) continue;
    tcpKey key;
    if (auto it = names.find(r.pid); it != names.end() && !it->second.empty())
      key.process = it->second;
    else
      key.process = "PID " + std::to_string(r.pid);
    key.remote = endpointText(remote, r.remotePort);
    ++counts[std::move(key)];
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
  // The map already orders keys by process, then remote text; equal counts keep that order.
  auto larger = [](const auto* a, const auto* b) {
    if (a->second != b->second) return a->second > b->second;
    return a->first < b->first;
  };
  size_t keep = std::min(order.size(), maxPCLinks);
  std::partial_sort(order.begin(), order.begin() + keep, order.end(), larger);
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
