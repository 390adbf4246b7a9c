#include "flows/gateways.h"

#include <gtest/gtest.h>

#include <cstring>

namespace monitor {
namespace {

// A route line with the gateway word as this machine's kernel prints it.
std::string route(const char* iface, const char* dest, const char* gw, unsigned flags,
                  const char* mask = "00000000") {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s\t%s\t%s\t%04X\t0\t0\t0\t%s\t0\t0\t0\n", iface, dest, gw, flags,
                mask);
  return buf;
}

std::string word(const char* dotted) {
  auto b = boost::asio::ip::make_address_v4(dotted).to_bytes();
  std::uint32_t w;
  std::memcpy(&w, b.data(), 4);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", w);
  return buf;
}

TEST(Gateways, defaultRoutesOfUsableInterfacesOnce) {
  std::string text =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  text += route("wlan0", "00000000", word("192.168.1.1").c_str(), 0x3);
  text += route("eth0", "00000000", word("10.0.0.1").c_str(), 0x3);
  text += route("eth0", "0032A8C0", "00000000", 0x1, "00FFFFFF");       // not a default route
  text += route("eth1", "00000000", word("192.168.1.1").c_str(), 0x3);  // same gateway again
  text += route("eth2", "00000000", word("172.16.5.1").c_str(), 0x3);   // down
  text += route("tun0", "00000000", word("10.8.0.1").c_str(), 0x3);     // tunnel
  text += route("eth3", "00000000", word("203.0.113.1").c_str(), 0x3);  // public
  text += route("eth4", "00000000", word("192.168.2.1").c_str(), 0x1);  // no gateway flag
  text += "broken line\n";
  auto routes = parseDefaultRoutes(text);
  ASSERT_EQ(routes.size(), 6u);
  std::map<std::string, interfaceState> ifs = {
      {"eth0", {2, true, true}},  {"wlan0", {3, true, true}}, {"eth1", {4, true, true}},
      {"eth2", {5, false, true}}, {"tun0", {6, true, false}}, {"eth3", {7, true, true}},
  };
  EXPECT_EQ(pickGateways(routes, ifs), (std::vector<std::string>{"10.0.0.1", "192.168.1.1"}));
  EXPECT_TRUE(pickGateways({}, ifs).empty());
}

TEST(Gateways, arpRowsAndMikroTikMatching) {
  const char* arp =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.88.1     0x1         0x2         00:0c:42:aa:bb:cc     *        eth0\n"
      "192.168.88.1     0x1         0x2         00:0c:42:aa:bb:cc     *        wlan0\n"
      "10.0.0.1         0x1         0x0         00:0c:42:00:00:00     *        eth0\n"
      "192.168.1.1      0x1         0x6         dc:2c:6e:01:02:03     *        eth1\n"
      "192.168.2.1      0x1         0x2         11:22:33:44:55:66     *        eth2\n"
      "172.16.0.1       0x20        0x2         00:0c:42:aa:bb:cc:dd  *        ib0\n"
      "192.168.3.1      0x1         0x2         00:0c:42:aa:bb:cc     *        eth3\n";
  auto rows = parseArp(arp);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].type, 3u);
  EXPECT_EQ(rows[2].type, 2u);
  EXPECT_EQ(rows[3].type, 4u);
  EXPECT_EQ(rows[5].physicalLength, 7u);
  std::vector<std::string> gateways = {"192.168.1.1", "10.0.0.1", "192.168.88.1", "192.168.2.1",
                                       "172.16.0.1"};
  // Table order, once each; incomplete, foreign-prefix and odd-length rows never count.
  EXPECT_EQ(matchGateways(rows, gateways),
            (std::vector<std::string>{"192.168.88.1", "192.168.1.1"}));
  EXPECT_TRUE(matchGateways(rows, {}).empty());
}

TEST(Gateways, allTwentyThreePrefixes) {
  const char* prefixes[] = {"000C42", "04F41C", "085531", "18FD74", "24D976", "2CC81B",
                            "38327A", "488F5A", "48A98A", "4C5E0C", "64D154", "6C3B6B",
                            "744D28", "789A18", "B869F4", "C4AD34", "CC2DE0", "D0EA11",
                            "D401C3", "D4CA6D", "DC2C6E", "E48D8C", "F41E57"};
  for (const char* p : prefixes) {
    std::uint8_t b[3];
    for (int i = 0; i < 3; ++i)
      b[i] = static_cast<std::uint8_t>(std::stoul(std::string(p + 2 * i, 2), nullptr, 16));
    EXPECT_TRUE(mikrotikPrefix(b)) << p;
  }
  std::uint8_t other[3] = {0x00, 0x0C, 0x43};
  EXPECT_FALSE(mikrotikPrefix(other));
}

TEST(Gateways, routeSourceRefusesWhatIsNotAPrivateIPv4) {
  EXPECT_EQ(routeSource("127.0.0.1"), "");
  EXPECT_EQ(routeSource("203.0.113.8"), "");
  EXPECT_EQ(routeSource("::ffff:192.168.88.1"), "");
  EXPECT_EQ(routeSource("router.lan"), "");
}

}  // namespace
}  // namespace monitor
