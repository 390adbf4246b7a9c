#pragma once
// The PC's default gateways, which of them are MikroTik devices, and the PC's own address on the
// route to a chosen router.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace monitor {

// One default route as the system lists it: the interface and the gateway.
struct defaultRoute {
  std::string interfaceName;
  boost::asio::ip::address_v4 gateway;
};

// What the gateway rule needs to know of an interface.
struct interfaceState {
  int index = 0;
  bool up = false;
  bool ethernetOrWifi = false;
};

// Default routes (destination and mask 0, flags up and gateway) of a /proc/net/route text.
std::vector<defaultRoute> parseDefaultRoutes(std::string_view text);

// Private gateways of up Ethernet or Wi-Fi interfaces, each once, ordered by interface index
// and then as listed.
std::vector<std::string> pickGateways(const std::vector<defaultRoute>& routes,
                                      const std::map<std::string, interfaceState>& interfaces);

// One neighbour table row, shaped as the platform's table rows are.
struct neighbourRow {
  std::uint32_t physicalLength = 0;
  std::array<std::uint8_t, 8> physical{};
  boost::asio::ip::address_v4 address;
  std::uint32_t type = 0;  // 2 invalid, 3 dynamic, 4 static
};

// The rows of a /proc/net/arp text: complete entries dynamic, permanent ones static, the rest
// invalid.
std::vector<neighbourRow> parseArp(std::string_view text);

// The gateways that the table shows with a MikroTik manufacturer prefix, in table order, once.
std::vector<std::string> matchGateways(const std::vector<neighbourRow>& table,
                                       const std::vector<std::string>& gateways);

bool mikrotikPrefix(const std::uint8_t* first3);
bool privateV4(const boost::asio::ip::address_v4& a);

// Platform readers.
std::vector<std::string> localGateways();
std::vector<std::string> routerHints(const std::vector<std::string>& gateways);
std::string routeSource(std::string_view address);

}  // namespace monitor
