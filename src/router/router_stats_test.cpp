/*
 * Checks the session at two levels: measure() on hand-built rows with chosen times, and sample()
 * and read() against a scripted router, in memory or over loopback TCP. Most tests take one
 * reading as the base for counters, then change the tables or counters and look at the next view.
 * Instead of sleeping, they move the session's own timestamps back to step past the placeholder
 * gap or the 15 s caches. The socket tests cover what needs a real stream: deadlines, broken
 * replies, closing in mid-reading and two requests on different threads.
 */
#include "router/router_stats.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "flows/edge_view.h"
#include "router/routeros_fake_test.h"

namespace monitor {
namespace {

using fake::await;
using namespace std::chrono_literals;
using clock = routerSession::clock;

const std::string lost =
    "Связь с MikroTik прервана. Открой мастер подключения для повторного входа.";

// Note the order, received before transmitted. When both packet counts are zero the columns are
// left out, as from an interface without packet counters.
rosRow iface(std::string name, std::string type, std::string running, std::uint64_t rx,
             std::uint64_t tx, std::uint64_t rxp = 0, std::uint64_t txp = 0) {
  rosRow r{{"name", name},
           {"type", type},
           {"running", running},
           {"rx-byte", std::to_string(rx)},
           {"tx-byte", std::to_string(tx)}};
  if (rxp || txp) {
    r["rx-packet"] = std::to_string(rxp);
    r["tx-packet"] = std::to_string(txp);
  }
  return r;
}

// A missing optional leaves its counter column out altogether. There are no port columns, so those
// parts of the connection key are simply empty.
rosRow conn(std::string id, std::string src, std::string dst, std::optional<std::uint64_t> orig,
            std::optional<std::uint64_t> repl, std::string mark = "no-mark") {
  rosRow r{{".id", id},
           {"protocol", "tcp"},
           {"src-address", src},
           {"dst-address", dst},
           {"connection-mark", mark}};
  if (orig) r["orig-bytes"] = std::to_string(*orig);
  if (repl) r["repl-bytes"] = std::to_string(*repl);
  return r;
}

// A session that already knows its router: own addresses, WAN, LAN and two named devices.
class RouterMeasure : public ::testing::Test {
 protected:
  asio::io_context io;
  // No wire is set, as measure() works on rows alone. It is declared after io because it takes its
  // executor from there.
  routerSession s{io.get_executor()};
  clock::time_point t0 = clock::now();

  void SetUp() override {
    s.address = "192.168.88.1";
    // Holds the LAN and the outer address, so connections to either count as the router's own.
    s.self = {"192.168.88.1", "198.51.100.77"};
    s.wan = {"ether1"};
    s.networks = {ipv4Prefix{0xC0A85800u, 24}};
    // The router's address is named on purpose: client() and the device list must still leave it
    // out.
    s.names = {{"192.168.88.10", "pc · 192.168.88.10"}, {"192.168.88.1", "router"}};
  }

  // Places a measurement at an exact offset from t0, so expected rates can be compared exactly.
  // Each call replaces the stored counters and time, so the calls in a test must go forward in
  // time.
  edgeView at(double seconds, const std::vector<rosRow>& interfaces,
              const std::vector<rosRow>& connections, routerInfo info = {}) {
    edgeView v;
    s.measure(
        t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds)),
        info, interfaces, connections, v);
    return v;
  }
};

TEST(RouterAddresses, RosIP) {
  // Each bad input fails a different check: an IPv6 text cut at its colon, too few parts, a fifth
  // part, a part above 255 and a host name.
  struct {
    std::string in, out;
  } cases[] = {{"192.168.88.10:443", "192.168.88.10"},
               {"192.168.88.10", "192.168.88.10"},
               {"fe80::1", ""},
               {"", ""},
               {"1.2.3", ""},
               {"1.2.3.4.5", ""},
               {"256.1.1.1:80", ""},
               {"host:80", ""}};
  for (const auto& c : cases) EXPECT_EQ(rosIP(c.in), c.out) << c.in;
}

TEST_F(RouterMeasure, ClientRule) {
  // A public address outside every LAN network, so only the name can make it a client.
  s.names["203.0.113.9"] = "guest";
  EXPECT_TRUE(s.client("192.168.88.10"));  // named
  EXPECT_TRUE(s.client("192.168.88.99"));  // private and inside the LAN
  EXPECT_TRUE(s.client("203.0.113.9"));    // named, whatever its range
  EXPECT_FALSE(s.client("192.168.88.1"));  // the router itself
  EXPECT_FALSE(s.client("192.168.89.5"));  // private but outside every LAN
  EXPECT_FALSE(s.client("8.8.8.8"));
  EXPECT_FALSE(s.client(""));
}

TEST_F(RouterMeasure, ChannelsWarmingRatesAndPackets) {
  // All counters scale with k, so the growth between two calls is the step in k times the base:
  // from 1 to 3, ether1 receives 2000 bytes more.
  auto interfaces = [](std::uint64_t k) {
    return std::vector<rosRow>{
        iface("ether1", "ether", "true", 1000 * k, 100 * k, 10 * k, 5 * k),
        iface("ether5", "ether", "true", 5000 * k, 5000 * k),         // LAN port: not a channel
        iface("wan2", "ether", "false", 1, 1),                        // down
        iface("pppoe-out1", "pppoe-out", "true", 2000 * k, 200 * k),  // outside WAN, still listed
        iface("wg1", "wireguard", "true", 300 * k, 30 * k),
    };
  };
  // Puts wan2 on the WAN list, so that its not running is the only reason for leaving it out.
  s.wan.insert("wan2");
  auto first = at(0, interfaces(1), {});
  ASSERT_TRUE(first.Router && first.Network);
  EXPECT_TRUE(first.Router->Warming);
  ASSERT_EQ(first.Router->Channels.size(), 3u);
  // Channels sort by the bytes of their shown name, so the capital V of the tunnel prefix comes
  // before the lower-case names.
  EXPECT_EQ(first.Router->Channels[0].Name, "VPN · wg1");
  EXPECT_EQ(first.Router->Channels[1].Name, "ether1");
  EXPECT_EQ(first.Router->Channels[2].Name, "pppoe-out1");
  EXPECT_TRUE(first.Router->Channels[0].VPN);
  EXPECT_EQ(first.Router->Channels[0].Key, "wg1");
  EXPECT_FALSE(first.Router->Channels[2].VPN);
  // With no earlier counters the rates are zero, but the packet rate is absent rather than zero.
  for (const auto& c : first.Router->Channels) {
    EXPECT_EQ(c.Down, 0);
    EXPECT_EQ(c.Up, 0);
    EXPECT_FALSE(c.PPS);
  }

  auto second = at(2, interfaces(3), {});
  EXPECT_FALSE(second.Router->Warming);
  const auto& ether1 = second.Router->Channels[1];
  EXPECT_DOUBLE_EQ(ether1.Down, 2000.0 * 8 / 2);  // rx-byte went up by 2000 in 2 s
  EXPECT_DOUBLE_EQ(ether1.Up, 200.0 * 8 / 2);
  ASSERT_TRUE(ether1.PPS);
  EXPECT_DOUBLE_EQ(*ether1.PPS, (20.0 + 10.0) / 2);  // packets per second, both directions
  EXPECT_FALSE(second.Router->Channels[2].PPS);      // no packet counters
  EXPECT_EQ(second.Network->Channels.size(), 3u);
  EXPECT_EQ(second.Network->Channels[1].Down, ether1.Down);

  // Above the 10 s limit, so the old counters are not used for rates. They are still replaced,
  // which gives the next call a base one second old.
  auto late = at(14, interfaces(5), {});  // 12 s gap
  EXPECT_TRUE(late.Router->Warming);
  EXPECT_EQ(late.Router->Channels[1].Down, 0);
  EXPECT_FALSE(late.Router->Channels[1].PPS);  // no packet rate while warming
  auto resumed = at(15, interfaces(6), {});
  EXPECT_FALSE(resumed.Router->Warming);
  // The base is the late reading with k = 5, so one step adds 1000 bytes in one second.
  EXPECT_DOUBLE_EQ(resumed.Router->Channels[1].Down, 1000.0 * 8);

  // Falling counters do not mean warming: the interval is fine and only the rates stay zero.
  auto reset = at(16, interfaces(1), {});  // counters went down: router restart
  EXPECT_FALSE(reset.Router->Warming);
  EXPECT_EQ(reset.Router->Channels[1].Down, 0);
  // Measured from the lowered counters, which the reading before stored as the new base.
  auto after = at(17, interfaces(2), {});
  EXPECT_DOUBLE_EQ(after.Router->Channels[1].Down, 1000.0 * 8);
}

TEST_F(RouterMeasure, LinksFromClientAndRemoteDirection) {
  auto rows = [](std::uint64_t k) {
    // A port forward: the row's destination is the router's outer address, and only the reply
    // source names the inside device.
    auto inbound = conn("*2", "203.0.113.5:51000", "198.51.100.77:8080", 100 * k, 900 * k);
    inbound["dstnat"] = "true";
    inbound["reply-src-address"] = "192.168.88.20:80";
    return std::vector<rosRow>{
        conn("*1", "192.168.88.10:50000", "198.51.100.1:443", 50 * k, 500 * k),
        inbound,
        conn("*3", "192.168.88.1:40000", "198.51.100.1:53", 10 * k, 10 * k),   // router's own
        conn("*4", "192.168.88.10:50001", "192.168.88.1:53", 10 * k, 10 * k),  // to the router
        conn("*5", "192.168.88.10:50002", "198.51.100.1:443", 25 * k, 250 * k),
        conn("*6", "192.168.88.10:50003", "198.51.100.1:443", 1 * k, 1 * k, "via-vpn"),
        conn("*7", "fe80::1", "198.51.100.1", 1 * k, 1 * k),
    };
  };
  // Every connection is new, so none has a rate and none becomes a link.
  auto first = at(0, {}, rows(1));
  EXPECT_TRUE(first.Links.empty());
  EXPECT_EQ(first.Total, 0);
  // Counts the raw rows, including the IPv6 one and the router's own connections.
  EXPECT_EQ(first.Network->Connections, 7);

  // From k = 1 to 2 in one second the growth is 1000 bytes for the forward, 825 for *1 and *5
  // together and 2 for *6. That is also the order of the links. The other rows are dropped before
  // grouping.
  auto second = at(1, {}, rows(2));
  ASSERT_EQ(second.Links.size(), 3u);
  EXPECT_EQ(second.Total, 3);
  // Sorted by Down + Up, largest first.
  const auto& inbound = second.Links[0];
  EXPECT_EQ(inbound.From, "192.168.88.20");
  EXPECT_EQ(inbound.To, "203.0.113.5");
  EXPECT_EQ(inbound.Via, "");
  EXPECT_DOUBLE_EQ(inbound.Up, 900.0 * 8);  // the reply flows from the inside device
  EXPECT_DOUBLE_EQ(inbound.Down, 100.0 * 8);
  const auto& outbound = second.Links[1];
  // The display name replaces the bare address. The device behind the forward has no name and
  // keeps its address.
  EXPECT_EQ(outbound.From, "pc · 192.168.88.10");
  EXPECT_EQ(outbound.To, "198.51.100.1");
  EXPECT_EQ(outbound.N, 2);  // *1 and *5 share client, remote and mark
  EXPECT_DOUBLE_EQ(outbound.Up, 75.0 * 8);
  EXPECT_DOUBLE_EQ(outbound.Down, 750.0 * 8);
  // Same client and remote as the link before it; the mark alone makes it a separate link.
  EXPECT_EQ(second.Links[2].Via, "via-vpn");
  EXPECT_EQ(second.Links[2].N, 1);
  EXPECT_FALSE(second.Router->Unavailable);
}

TEST_F(RouterMeasure, TiesSortByText) {
  // Each connection grows by one byte each way, so all three links carry 16 bits per second and
  // only the text decides. The rows come in the reverse of the expected order.
  auto rows = [](std::uint64_t k) {
    return std::vector<rosRow>{conn("*1", "192.168.88.31", "198.51.100.2", k, k),
                               conn("*2", "192.168.88.30", "198.51.100.2", k, k),
                               conn("*3", "192.168.88.30", "198.51.100.1", k, k)};
  };
  // The view is ignored; this call only stores the base counters.
  at(0, {}, rows(1));
  auto v = at(1, {}, rows(2));
  ASSERT_EQ(v.Links.size(), 3u);
  EXPECT_EQ(v.Links[0].From + " " + v.Links[0].To, "192.168.88.30 198.51.100.1");
  EXPECT_EQ(v.Links[1].From + " " + v.Links[1].To, "192.168.88.30 198.51.100.2");
  EXPECT_EQ(v.Links[2].From + " " + v.Links[2].To, "192.168.88.31 198.51.100.2");
}

TEST_F(RouterMeasure, CountersGoingDownAndMissingCounters) {
  at(0, {}, {conn("*1", "192.168.88.10", "198.51.100.1", 1000, 1000)});
  // The reply counter rises by 1000, but the original one falls, and that alone zeroes both
  // directions.
  auto down = at(1, {}, {conn("*1", "192.168.88.10", "198.51.100.1", 10, 2000)});
  EXPECT_TRUE(down.Links.empty());  // one counter went back: no rate this time
  auto again = at(2, {}, {conn("*1", "192.168.88.10", "198.51.100.1", 20, 2010)});
  ASSERT_EQ(again.Links.size(), 1u);
  // The base is now 10, so 10 more bytes in one second make 80 bits.
  EXPECT_DOUBLE_EQ(again.Links[0].Up, 80);

  // The second row has one counter of two, which is still not readable. Two candidates with none
  // readable set Unavailable.
  auto none = at(3, {},
                 {conn("*8", "192.168.88.10", "198.51.100.1", std::nullopt, std::nullopt),
                  conn("*9", "192.168.88.11", "198.51.100.3", std::nullopt, 5)});
  EXPECT_TRUE(none.Router->Unavailable);
  EXPECT_TRUE(none.Links.empty());
  // Connections that never become candidates do not make the counters unavailable.
  auto own = at(4, {}, {conn("*3", "192.168.88.1", "198.51.100.1", std::nullopt, std::nullopt)});
  EXPECT_FALSE(own.Router->Unavailable);
}

TEST_F(RouterMeasure, NetworkSummaryAndDevices) {
  s.temp = 47;
  // Keyed by the full display name, not by the address, just as refresh() stores it.
  s.signals = {{"pc · 192.168.88.10", "-65 дБм"}};
  s.bands = {{"pc · 192.168.88.10", "5ghz-ax"}};
  s.names["192.168.88.30"] = "192.168.88.30";
  routerInfo info;
  info.Model = "hAP ax3";
  info.CPU = 4;
  info.Memory = 30;
  auto v = at(0, {}, {}, info);
  EXPECT_EQ(v.Source, "router");
  EXPECT_EQ(v.Network->Model, "hAP ax3");
  EXPECT_EQ(v.Network->CPU, 4);
  EXPECT_EQ(v.Network->Memory, 30);
  EXPECT_EQ(v.Network->Temp, 47);
  EXPECT_EQ(v.Network->Connections, 0);
  // Names has three entries by now, and the router's is skipped.
  ASSERT_EQ(v.Network->Devices.size(), 2u);  // the router's own name is not a device
  std::map<std::string, networkDevice> byIP;
  for (const auto& d : v.Network->Devices) byIP[d.IP] = d;
  const auto& pc = byIP.at("192.168.88.10");
  EXPECT_EQ(pc.Name, "pc · 192.168.88.10");
  EXPECT_TRUE(pc.Wifi);
  // Parsed back from the number in front of the unit text.
  EXPECT_EQ(pc.Signal, -65);
  EXPECT_EQ(pc.Band, "5ghz-ax");
  const auto& wired = byIP.at("192.168.88.30");
  EXPECT_FALSE(wired.Wifi);
  EXPECT_FALSE(wired.Signal);
  EXPECT_EQ(wired.Band, "");
}

// A scripted router behind an in-memory connection.
class RouterReading : public ::testing::Test {
 protected:
  asio::io_context io;
  fake::device router;
  // Shared so that a timer callback or another task could hold it; this fixture runs everything on
  // io.
  std::shared_ptr<routerSession> s = std::make_shared<routerSession>(io.get_executor());
  std::shared_ptr<fake::memoryConn> link;

  void SetUp() override {
    // The list name in lower case must still match, and the disabled row must not add ether9.
    router.tables["/interface/list/member"] = {
        {{"interface", "ether1"}, {"list", "wan"}},
        {{"interface", "ether9"}, {"list", "WAN"}, {"disabled", "true"}}};
    // Only the first row gives a LAN network. The others are on the WAN port, have no prefix bits,
    // do not parse or are disabled, and the second and third still count as own addresses.
    router.tables["/ip/address"] = {
        {{"address", "192.168.88.1/24"}, {"interface", "bridge"}},
        {{"address", "198.51.100.77/24"}, {"interface", "ether1"}},
        {{"address", "10.9.9.9/0"}, {"interface", "bridge"}},
        {{"address", "not-an-address/24"}, {"interface", "bridge"}},
        {{"address", "172.16.5.1/24"}, {"interface", "bridge"}, {"disabled", "true"}}};
    // A bound lease, one that is only waiting and must be ignored, and one whose host name repeats
    // its address and must not be shown twice.
    router.tables["/ip/dhcp-server/lease"] = {
        {{"address", "192.168.88.20"},
         {"host-name", "pc"},
         {"mac-address", "aa:bb:cc:00:00:20"},
         {"status", "bound"}},
        {{"address", "192.168.88.21"}, {"host-name", "old"}, {"status", "waiting"}},
        {{"address", "192.168.88.22"}, {"host-name", "192.168.88.22"}, {"status", "bound"}}};
    // The first entry gives the leased address another MAC, the second is known from ARP only, and
    // the third sits on the WAN port and is no device.
    router.tables["/ip/arp"] = {{{"address", "192.168.88.20"},
                                 {"mac-address", "AA:BB:CC:00:00:99"},
                                 {"interface", "bridge"}},
                                {{"address", "192.168.88.30"},
                                 {"mac-address", "aa:bb:cc:00:00:30"},
                                 {"interface", "bridge"}},
                                {{"address", "198.51.100.1"},
                                 {"mac-address", "aa:bb:cc:00:00:01"},
                                 {"interface", "ether1"}}};
    // The second row is out of range and must leave the 47 from the first in place; the third has
    // an unrelated name.
    router.tables["/system/health"] = {{{"name", "cpu-temperature"}, {"value", "47.9"}},
                                       {{"name", "temperature"}, {"value", "200"}},
                                       {{"name", "voltage"}, {"value", "24.1"}}};
    // The second MAC appears in no lease or ARP entry, so its signal has no device to attach to.
    router.tables["/interface/wifi/registration-table"] = {
        {{"mac-address", "aa:bb:cc:00:00:20"}, {"signal", "-58"}, {"band", "5ghz-ax"}},
        {{"mac-address", "aa:bb:cc:00:00:77"}, {"signal", "-40"}}};
    // The MAC differs in case from the ARP entry and must still match. The zero signal is out of
    // range, so it cannot overwrite the -58 from the table before.
    router.tables["/interface/wireless/registration-table"] = {
        {{"mac-address", "AA:BB:CC:00:00:30"}, {"signal-strength", "-65dBm@6Mbps"}},
        {{"mac-address", "aa:bb:cc:00:00:20"}, {"signal-strength", "0"}}};
    router.tables["/system/resource"] = {{{"cpu-load", "101"},
                                          {"total-memory", "1000"},
                                          {"free-memory", "333"},
                                          {"board-name", "  hAP   ax3 "},
                                          {"uptime", "4d8h"},
                                          {"version", "7.16 (stable)"}}};
    router.tables["/interface"] = {iface("ether1", "ether", "true", 1000, 100)};
    router.tables["/ip/firewall/connection/tracking"] = {
        {{"enabled", "auto"}, {"active-ipv4", "yes"}}};
    link = std::make_shared<fake::memoryConn>(router.asScript(), 1000);
    s->wire = std::make_unique<rosWire>(link);
    s->address = "192.168.88.1";
    // Fixed here so that the result does not depend on the machine's own network.
    s->defaultGateways = [] { return std::vector<std::string>{"192.168.1.1"}; };
  }

  // Calls sample() directly, past the lock, the placeholder gap and the closing on failure, so a
  // test sees the error code itself and can read twice in a row.
  std::pair<edgeView, std::error_code> sample() {
    edgeView v;
    auto ec = await(io, s->sample(v));
    return {std::move(v), ec};
  }

  // Counts how often a table was asked for, which shows whether a cached answer was used.
  int count(std::string_view path) {
    auto p = router.paths();
    return int(std::count(p.begin(), p.end(), std::string(path) + "/print"));
  }
};

TEST_F(RouterReading, MetadataTables) {
  auto [v, ec] = sample();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(s->wan, (std::set<std::string, std::less<>>{"ether1"}));
  EXPECT_EQ(s->self,
            (std::set<std::string, std::less<>>{"192.168.88.1", "198.51.100.77", "10.9.9.9"}));
  // Five address rows leave one network.
  ASSERT_EQ(s->networks.size(), 1u);  // WAN and /0 addresses give no LAN
  EXPECT_EQ(s->networks[0].network, 0xC0A85800u);
  EXPECT_EQ(s->networks[0].bits, 24);
  std::map<std::string, std::string, std::less<>> names{
      {"192.168.88.20", "pc · 192.168.88.20"},  // the lease wins over the later ARP entry
      {"192.168.88.22", "192.168.88.22"},       // host name equal to the address
      {"192.168.88.30", "192.168.88.30"}};
  EXPECT_EQ(s->names, names);
  EXPECT_EQ(s->temp, 47);
  std::map<std::string, std::string, std::less<>> signals{{"pc · 192.168.88.20", "-58 дБм"},
                                                          {"192.168.88.30", "-65 дБм"}};
  EXPECT_EQ(s->signals, signals);
  EXPECT_EQ(s->bands.at("pc · 192.168.88.20"), "5ghz-ax");
  // The older wireless table asks for no band, so the entry exists but is empty.
  EXPECT_EQ(s->bands.at("192.168.88.30"), "");
  ASSERT_TRUE(v.Router && v.Router->Radios);
  EXPECT_EQ(*v.Router->Radios,
            (std::map<std::string, std::string>(signals.begin(), signals.end())));
}

TEST_F(RouterReading, ResourceValuesAndTracking) {
  auto [v, ec] = sample();
  ASSERT_FALSE(ec);
  EXPECT_FALSE(v.Router->CPU);  // 101 is out of range
  // With 333 free of 1000 the used share is 66.7, rounded to 67.
  EXPECT_EQ(v.Router->Memory, 67);
  EXPECT_EQ(v.Router->Model, "hAP ax3");
  EXPECT_EQ(v.Router->Address, "192.168.88.1");
  EXPECT_EQ(v.Network->Uptime, "4d8h");
  EXPECT_EQ(v.Network->Version, "7.16 (stable)");
  EXPECT_TRUE(v.Router->Warming);
  EXPECT_EQ(v.Router->Tracking, "auto");
  EXPECT_EQ(v.Router->ActiveIPv4, true);
  EXPECT_EQ(v.Router->Gateway, "192.168.1.1");
  EXPECT_FALSE(v.Network->Devices.empty());
  EXPECT_EQ(v.Router->Channels.size(), 1u);

  // Within 15 s neither metadata nor tracking settings are asked again.
  s->last -= 1s;
  auto [again, ec2] = sample();
  ASSERT_FALSE(ec2);
  EXPECT_EQ(count("/interface/list/member"), 1);
  EXPECT_EQ(count("/ip/firewall/connection/tracking"), 1);
  EXPECT_EQ(again.Router->Tracking, "auto");

  // Both stamps are now past their period, so the metadata and the tracking settings are read
  // again.
  s->metadata -= 16s;
  s->trackingChecked -= 16s;
  // The unknown "?" must clear the earlier true instead of keeping it.
  router.tables["/ip/firewall/connection/tracking"] = {{{"enabled", "no"}, {"active-ipv4", "?"}}};
  auto [later, ec3] = sample();
  ASSERT_FALSE(ec3);
  EXPECT_EQ(count("/interface/list/member"), 2);
  EXPECT_EQ(later.Router->Tracking, "off");
  EXPECT_FALSE(later.Router->ActiveIPv4);

  // A busy connection table leaves the tracking fields out.
  router.tables["/ip/firewall/connection"] = {conn("*1", "192.168.88.20", "198.51.100.1", 1, 1)};
  // The session still holds the cached settings, but they are not copied into a view that has
  // connections.
  auto [busy, ec4] = sample();
  ASSERT_FALSE(ec4);
  EXPECT_EQ(busy.Router->Tracking, "");
  EXPECT_FALSE(busy.Router->ActiveIPv4);
  EXPECT_EQ(busy.Router->Gateway, "");
  auto json = encode(busy);
  EXPECT_EQ(json.find("\"Tracking\""), std::string::npos);
  EXPECT_EQ(json.find("\"Gateway\""), std::string::npos);
}

TEST_F(RouterReading, ResourceAndHealthRanges) {
  // The memory values sit around a half: 335 free is 66.5 and rounds to 67, while 336 free is 66.4
  // and gives 66. The last rows cover a zero total, more free than total and text that is no
  // number.
  struct {
    std::string cpu, total, free;
    std::optional<std::int64_t> CPU, Memory;
  } resources[] = {
      {"100", "1000", "333", 100, 67},         {"101", "1000", "335", std::nullopt, 67},  // 66.5 up
      {"-1", "1000", "336", std::nullopt, 66}, {"7.5", "0", "0", std::nullopt, std::nullopt},
      {"0", "1000", "1001", 0, std::nullopt},  {"", "x", "1", std::nullopt, std::nullopt},
  };
  for (const auto& r : resources) {
    router.tables["/system/resource"] = {
        {{"cpu-load", r.cpu}, {"total-memory", r.total}, {"free-memory", r.free}}};
    s->last = {};
    auto [v, ec] = sample();
    ASSERT_FALSE(ec);
    EXPECT_EQ(v.Router->CPU, r.CPU) << r.cpu;
    EXPECT_EQ(v.Router->Memory, r.Memory) << r.total << "/" << r.free;
    EXPECT_EQ(v.Network->CPU, r.CPU);
  }
  // Both limits are included, fractions are cut towards zero, and "nan" parses as a number but
  // fails the range check.
  struct {
    std::string value;
    std::optional<std::int64_t> temp;
  } health[] = {
      {"150", 150}, {"-40", -40},          {"-40.5", std::nullopt}, {"150.1", std::nullopt},
      {"-3.7", -3}, {"nan", std::nullopt}, {"47C", std::nullopt}};
  for (const auto& h : health) {
    router.tables["/system/health"] = {{{"name", "temperature"}, {"value", h.value}}};
    // The health table is read only by refresh(), so the metadata must be marked as never read.
    s->metadata = {};
    auto [v, ec] = sample();
    ASSERT_FALSE(ec);
    EXPECT_EQ(s->temp, h.temp) << h.value;
    EXPECT_EQ(v.Network->Temp, h.temp) << h.value;
  }
}

TEST_F(RouterReading, GatewayThatIsTheRouterIsNotReported) {
  // The first is the address the session was opened with; the second is known only from the
  // address table that refresh() reads.
  for (std::string gw : {"192.168.88.1", "198.51.100.77"}) {
    // Without this reset the second round would reuse the gateway cached by the first.
    s->trackingChecked = {};
    s->defaultGateways = [gw] { return std::vector<std::string>{gw}; };
    auto [v, ec] = sample();
    ASSERT_FALSE(ec);
    EXPECT_EQ(v.Router->Gateway, "") << gw;
  }
  s->trackingChecked = {};
  // With two gateways there is no single answer, so none is reported.
  s->defaultGateways = [] { return std::vector<std::string>{"192.168.1.1", "10.0.0.1"}; };
  auto [two, ec] = sample();
  EXPECT_EQ(two.Router->Gateway, "");
}

TEST_F(RouterReading, RejectedTablesAreSkippedButTheConnectionTableIsRequired) {
  // For each of these a rejection leaves its fields empty and the reading goes on.
  for (auto p :
       {"/interface/wifi/registration-table", "/interface/wireless/registration-table",
        "/system/health", "/system/resource", "/interface", "/ip/firewall/connection/tracking"}) {
    router.rejected.insert(p);
  }
  auto [v, ec] = sample();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(s->temp);
  EXPECT_TRUE(s->signals.empty());
  EXPECT_EQ(v.Router->Model, "");
  EXPECT_FALSE(v.Router->Memory);
  EXPECT_TRUE(v.Router->Channels.empty());
  EXPECT_EQ(v.Router->Tracking, "");

  router.rejected.insert("/ip/firewall/connection");
  s->last -= 1s;
  auto [failed, ec2] = sample();
  // The same rejection is fatal here, and sample() passes the code on unchanged.
  EXPECT_EQ(ec2, errRejected);
}

TEST_F(RouterReading, ABrokenMetadataReplyFailsTheReading) {
  auto script = router.asScript();
  // Breaks only the ARP reply. A fatal reply is not a rejection, so refresh() stops there instead
  // of moving on to the next table.
  link = std::make_shared<fake::memoryConn>([script](const std::vector<std::string>& words) {
    if (words[0] == "/ip/arp/print") return fake::action{fake::reply("!fatal")};
    return script(words);
  });
  s->wire = std::make_unique<rosWire>(link);
  auto [v, ec] = sample();
  EXPECT_EQ(ec, errBadResponse);
}

TEST_F(RouterReading, LockedReadingPlaceholderAndLoss) {
  auto first = await(io, s->read());
  EXPECT_EQ(first.Error, "");
  EXPECT_TRUE(first.Router->Warming);
  // Remembered so that the next checks can tell a full reading from one that sent nothing.
  auto commands = router.commands.size();

  // Comes within 500 ms of the first reading, so it gets the placeholder: no error, but no network
  // part either.
  auto soon = await(io, s->read());
  EXPECT_EQ(router.commands.size(), commands);  // nothing sent
  EXPECT_EQ(soon.Source, "router");
  ASSERT_TRUE(soon.Router);
  EXPECT_TRUE(soon.Router->Warming);
  EXPECT_FALSE(soon.Network);
  EXPECT_EQ(soon.Router->Address, "");
  EXPECT_TRUE(soon.Links.empty());

  // Two seconds is past the placeholder gap and below the 10 s limit, so this is a full reading
  // with rates.
  s->last -= 2s;
  auto second = await(io, s->read());
  EXPECT_FALSE(second.Router->Warming);
  EXPECT_GT(router.commands.size(), commands);

  // The one table whose rejection fails a reading, which makes read() close the session.
  router.rejected.insert("/ip/firewall/connection");
  s->last -= 2s;
  auto broken = await(io, s->read());
  EXPECT_EQ(broken.Source, "router");
  EXPECT_EQ(broken.Error, lost);
  EXPECT_FALSE(broken.Router);
  EXPECT_TRUE(s->isClosed());
  EXPECT_TRUE(link->closed());
  commands = router.commands.size();
  s->last -= 2s;
  // A closed session answers with the lost text without touching the wire.
  EXPECT_EQ(await(io, s->read()).Error, lost);
  EXPECT_EQ(router.commands.size(), commands);
  s->close();  // idempotent
  EXPECT_TRUE(s->isClosed());
}

// The OpenWrt side answers through the same locked reading, with its own lost text.
TEST(RouterSessionKinds, OpenWrtSideFailureAndClose) {
  struct side : openWrtSide {
    int reads = 0, closes = 0;
    std::error_code next;
    // Never calls measure(), so these readings do not move the session's last time.
    asio::awaitable<std::error_code> read(routerSession&, edgeView& view) override {
      ++reads;
      view.Source = "router";
      co_return next;
    }
    void close() override { ++closes; }
  };
  asio::io_context io;
  routerSession s(io.get_executor());
  auto ow = std::make_shared<side>();
  s.ow = ow;
  EXPECT_EQ(await(io, s.read()).Error, "");
  EXPECT_EQ(ow->reads, 1);
  ow->next = errBadResponse;
  s.last -= 1s;
  EXPECT_EQ(await(io, s.read()).Error,
            "Связь с OpenWrt прервана. Открой мастер для повторного входа.");
  // Closed once by the failed reading. The explicit close() after it must not reach the side
  // again.
  EXPECT_EQ(ow->closes, 1);
  s.close();
  EXPECT_EQ(ow->closes, 1);
}

// Over loopback TCP: hostile replies end the reading within its deadline.
class RouterReadingSocket : public ::testing::Test {
 protected:
  asio::io_context io;

  // The connect blocks and is done before io runs. It needs only a listening peer, whose accept
  // can be handled later, when await() drives io.
  std::shared_ptr<routerSession> over(const fake::server& peer) {
    beast::tcp_stream stream(io);
    stream.socket().connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()));
    auto s = std::make_shared<routerSession>(io.get_executor());
    s->wire = std::make_unique<rosWire>(plainConn(std::move(stream)));
    s->address = "192.168.88.1";
    s->defaultGateways = [] { return std::vector<std::string>{}; };
    return s;
  }
};

TEST_F(RouterReadingSocket, HostileRepliesEndInTheLostText) {
  std::string huge = fake::word("!re") + fake::lengthBytes(70000) + std::string(70000, 'x');
  std::string endless;
  // Well-formed rows with no closing reply, so the command cannot finish by itself.
  for (int i = 0; i < 20000; ++i) endless += fake::reply("!re", {{"a", "1"}});
  struct {
    const char* name;
    fake::action act;
  } cases[] = {
      {"oversized word", {huge}},
      {"too many rows", {endless}},
      {"wrong length", {std::string("\xF8", 1) + "!re"}},
      {"truncated then dropped", {fake::word("!re") + fake::word("=a"), false, true}},
      {"fatal", {fake::reply("!fatal") + fake::word("bye")}},
  };
  for (const auto& c : cases) {
    fake::device router;
    auto script = router.asScript();
    auto act = c.act;
    fake::server peer(io, "127.0.0.1", [script, act](const std::vector<std::string>& w) {
      // Only the connection table misbehaves; the metadata and the earlier commands are answered
      // normally, so the reading fails midway.
      if (w[0] == "/ip/firewall/connection/print") return act;
      return script(w);
    });
    auto s = over(peer);
    auto start = clock::now();
    auto v = await(io, s->read());
    EXPECT_EQ(v.Error, lost) << c.name;
    // One second above the reading deadline, so a reply that is never recognised as broken still
    // has to end in time.
    EXPECT_LT(clock::now() - start, 6s) << c.name;
    EXPECT_TRUE(s->isClosed()) << c.name;
  }
}

TEST_F(RouterReadingSocket, StalledRouterHitsTheFiveSecondDeadline) {
  fake::device router;
  // The replies before this one succeed, and they spend part of the same five seconds.
  router.stallOn = "/interface";
  fake::server peer(io, "127.0.0.1", router.asScript());
  auto s = over(peer);
  auto start = clock::now();
  auto v = await(io, s->read());
  auto took = clock::now() - start;
  EXPECT_EQ(v.Error, lost);
  // The lower bound shows that the deadline ended the reading and not some earlier error.
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 7s);
}

TEST_F(RouterReadingSocket, CloseFromAnotherTaskDuringAReading) {
  fake::device router;
  router.stallOn = "/ip/firewall/connection";
  fake::server peer(io, "127.0.0.1", router.asScript());
  auto s = over(peer);
  asio::steady_timer later(io, 150ms);
  // Runs on the same io while the reading is suspended. The captured pointer keeps the session
  // alive until the timer has fired.
  later.async_wait([s](boost::system::error_code) { s->close(); });
  auto start = clock::now();
  auto v = await(io, s->read());
  EXPECT_EQ(v.Error, lost);
  // Well below the five second deadline, so it was close() that ended the wait.
  EXPECT_LT(clock::now() - start, 2s);
}

TEST_F(RouterReadingSocket, CountersAdvanceBetweenReadings) {
  fake::device router;
  router.tables["/ip/address"] = {{{"address", "192.168.88.1/24"}, {"interface", "bridge"}}};
  router.tables["/interface/list/member"] = {{{"interface", "ether1"}, {"list", "WAN"}}};
  std::uint64_t step = 0;
  // sample() asks for interfaces before connections, so raising step on the first keeps both
  // tables at the same step within one reading.
  router.beforeReply = [&step](fake::device& d, const std::string& path) {
    if (path == "/interface") {
      ++step;
      d.tables["/interface"] = {iface("ether1", "ether", "true", 10000 * step, 1000 * step)};
    }
    if (path == "/ip/firewall/connection") {
      d.tables[path] = {
          conn("*1", "192.168.88.10:5000", "198.51.100.1:443", 500 * step, 4000 * step)};
    }
  };
  fake::server peer(io, "127.0.0.1", router.asScript());
  auto s = over(peer);
  auto first = await(io, s->read());
  ASSERT_EQ(first.Error, "");
  EXPECT_TRUE(first.Links.empty());
  s->last -= 1s;  // as if the page polled a second later
  auto second = await(io, s->read());
  ASSERT_EQ(second.Error, "");
  EXPECT_FALSE(second.Router->Warming);
  ASSERT_EQ(second.Links.size(), 1u);
  // No lease or ARP entry names the device; it counts as a client because its address lies in the
  // LAN network.
  EXPECT_EQ(second.Links[0].From, "192.168.88.10");
  EXPECT_GT(second.Links[0].Down, second.Links[0].Up);
  ASSERT_EQ(second.Router->Channels.size(), 1u);
  EXPECT_GT(second.Router->Channels[0].Down, 0);
  s->close();
}

// Two flow requests on different threads: the second waits for the first reading and gets the
// placeholder; commands never interleave on the wire.
TEST(RouterSessionThreads, ConcurrentReadsAreSerialised) {
  asio::io_context routerIO;
  fake::device router;
  router.tables["/ip/address"] = {{{"address", "192.168.88.1/24"}, {"interface", "bridge"}}};
  fake::server peer(routerIO, "127.0.0.1", router.asScript());
  // Keeps routerIO.run() from returning while the router has nothing to do.
  auto routerWork = asio::make_work_guard(routerIO);
  std::thread routerThread([&] { routerIO.run(); });

  asio::io_context io;
  // The stream lives on this strand while the requests below start on strands of their own, so
  // each reading has to move to the connection's executor.
  auto strand = asio::make_strand(io);
  beast::tcp_stream stream(strand);
  stream.socket().connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()));
  auto s = std::make_shared<routerSession>(strand);
  s->wire = std::make_unique<rosWire>(plainConn(std::move(stream)));
  s->defaultGateways = [] { return std::vector<std::string>{}; };

  std::vector<std::future<edgeView>> answers;
  // Both requests are queued before any thread runs io, so they compete for the lock as soon as
  // the threads start.
  for (int i = 0; i < 2; ++i) {
    answers.push_back(asio::co_spawn(asio::make_strand(io), s->read(), asio::use_future));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  int full = 0, placeholders = 0;
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    auto v = a.get();
    EXPECT_EQ(v.Error, "");
    // Only a full measurement fills the network part, which tells the two kinds of answer apart
    // whichever request came first.
    if (v.Network) ++full;
    if (!v.Network && v.Router && v.Router->Warming) ++placeholders;
  }
  EXPECT_EQ(full, 1);
  EXPECT_EQ(placeholders, 1);
  s->close();
  for (auto& t : threads) t.join();
  // The guard is released and the context stopped before the join, or the router thread would not
  // return.
  routerWork.reset();
  routerIO.stop();
  routerThread.join();
  EXPECT_EQ(router.paths().size(), 11u);  // one reading: seven tables, three commands, tracking
}

}  // namespace
}  // namespace monitor
