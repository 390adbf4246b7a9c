// Default routes from /proc/net/route, interface state from /sys/class/net, neighbours from
// /proc/net/arp, and the route's own address from a connected UDP socket.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "flows/gateways.h"

namespace monitor {

namespace ip = boost::asio::ip;

namespace {

std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string firstLine(const std::filesystem::path& p) {
  std::string t = readText(p);
  if (auto nl = t.find('\n'); nl != std::string::npos) t.resize(nl);
  return t;
}

constexpr int arphrdEther = 1;

std::map<std::string, interfaceState> interfaceStates(const std::vector<defaultRoute>& routes) {
  std::map<std::string, interfaceState> out;
  for (const auto& r : routes) {
    if (out.contains(r.interfaceName) || r.interfaceName.find('/') != std::string::npos) continue;
    std::filesystem::path dir = std::filesystem::path("/sys/class/net") / r.interfaceName;
    interfaceState s;
    s.up = firstLine(dir / "operstate") == "up";
    // Wired and Wi-Fi adapters both report the Ethernet hardware type.
    s.ethernetOrWifi = firstLine(dir / "type") == std::to_string(arphrdEther);
    try {
      s.index = std::stoi(firstLine(dir / "ifindex"));
    } catch (...) {
      s.up = false;
    }
    out[r.interfaceName] = s;
  }
  return out;
}

}  // namespace

std::vector<std::string> localGateways() {
  auto routes = parseDefaultRoutes(readText("/proc/net/route"));
  if (routes.empty()) return {};
  return pickGateways(routes, interfaceStates(routes));
}

std::vector<std::string> routerHints(const std::vector<std::string>& gateways) {
  if (gateways.empty()) return {};
  return matchGateways(parseArp(readText("/proc/net/arp")), gateways);
}

std::string routeSource(std::string_view address) {
  boost::system::error_code ec;
  auto target = ip::make_address_v4(std::string(address), ec);
  if (ec || !privateV4(target)) return {};
  boost::asio::io_context io;
  ip::udp::socket s(io);
  s.open(ip::udp::v4(), ec);
  if (ec) return {};
  // Connecting picks the route and the local address; nothing is sent.
  s.connect(ip::udp::endpoint(target, 8728), ec);
  if (ec) return {};
  auto local = s.local_endpoint(ec);
  if (ec) return {};
  ip::address a = local.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  if (!a.is_v4() || !privateV4(a.to_v4()) || a.to_v4() == target) return {};
  return a.to_v4().to_string();
}

}  // namespace monitor
