/*
 * Feeds hand-written snapshot text to the OpenWrt decoder and checks the view, note or error that
 * comes out, without a router or a network. The fixture keeps one session and one state across
 * calls, so a second decode in a test is compared with the counters of the first; load and traffic
 * rates need such a pair. Time is passed in as an argument, so no test has to wait. Cases that
 * must not influence each other build their own session and state. The last tests check the
 * address and uptime helpers against tables of input and expected text.
 */
#include "router/openwrt.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace monitor {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// A body that is not empty must end in a line feed, or END would join its last line and the frame
// would be broken.
std::string snapshot(std::string_view body) {
  return "MONITOR-OW2\n" + std::string(body) + "END\n";
}

// The lines of a small home network behind 192.168.1.1.
constexpr std::string_view home =
    "uptime 183900\n"
    "count 3\n"
    "acct 1\n"
    "wan eth1 1000 2000 10 20\n"
    "ip br-lan 192.168.1.1/24\n"
    "ip eth1 203.0.113.5/24\n"
    "lease 192.168.1.20 AA:BB:CC:00:00:20 laptop\n"
    "lease 192.168.1.21 aa:bb:cc:00:00:21 *\n"
    "arp 192.168.1.22 aa:bb:cc:00:00:22\n"
    "arp 192.168.1.1 aa:bb:cc:00:00:01\n";

struct decodeTest : ::testing::Test {
  // Only gives the sessions an executor; it is never run, because decoding does no asynchronous
  // work here.
  asio::io_context io;
  routerSession session{io.get_executor()};
  openWrtState ow;
  // A fixed base: tests add 1, 2 or 4 s to it to set the exact interval between two readings.
  clock::time_point t0 = clock::now();

  // The home lines include an arp entry for this same address, which must not turn into a device.
  decodeTest() { session.address = "192.168.1.1"; }

  // Without ec a decode error fails the test here; with ec the error is handed to the caller to
  // judge.
  edgeView decode(std::string_view output, clock::time_point at, std::error_code* ec = nullptr) {
    edgeView v;
    auto e = decodeOpenWrt(session, ow, at, output, v);
    if (ec)
      *ec = e;
    else
      EXPECT_FALSE(e) << e.message();
    return v;
  }

  // The pointer leads into the given view, so the view must outlive it. Network must be set, as it
  // is not checked.
  static const networkDevice* device(const edgeView& v, std::string_view name) {
    for (auto& d : v.Network->Devices)
      if (d.Name == name) return &d;
    return nullptr;
  }
};

// The frame is exact: marker as the very first line, END with its line feed as the very last
// bytes. A line may have 65536 characters without its line feed; 65537 fails the whole output.
TEST_F(decodeTest, outputMustBeFramedByMarkerAndEndWithShortLines) {
  struct {
    std::string output;
    bool ok;
  } cases[] = {
      {"MONITOR-OW2\nEND\n", true},
      {snapshot("cpu 1 1\n"), true},
      {"MONITOR-OW1\nEND\n", false},
      {"\nMONITOR-OW2\nEND\n", false},
      {"MONITOR-OW2\ncpu 1 1\n", false},
      {"MONITOR-OW2\nEND", false},
      {"MONITOR-OW2\nEND\n\n", false},
      {"MONITOR-OW2\nEND\nmore\n", false},
      {snapshot(std::string(65536, 'x') + "\n"), true},
      {snapshot(std::string(65537, 'x') + "\n"), false},
      {"", false},
  };
  for (auto& c : cases) {
    std::error_code ec;
    decode(c.output, t0, &ec);
    EXPECT_EQ(!ec, c.ok) << c.output.substr(0, 40);
    if (!c.ok) {
      EXPECT_EQ(ec, errBadResponse);
    }
  }
}

TEST_F(decodeTest, gatewayFiguresUptimeAndDevices) {
  auto v = decode(snapshot(std::string(home) + "mem 1000 333\ncpu 1000 800\ncomplete\n"), t0);
  ASSERT_TRUE(v.Router && v.Network);
  EXPECT_EQ(v.Source, "router");
  EXPECT_EQ(v.Router->Platform, "OpenWrt");
  EXPECT_EQ(v.Router->Model, "OpenWrt");
  EXPECT_EQ(v.Router->Address, "192.168.1.1");
  // The second figure is the free part: (1000 - 333) / 1000 is 66.7 %, rounded to 67.
  EXPECT_EQ(v.Router->Memory, 67);
  EXPECT_FALSE(v.Router->CPU) << "the first reading has nothing to compare with";
  EXPECT_TRUE(v.Router->Warming);
  EXPECT_EQ(v.Network->Uptime, "2д 3ч 5м");
  EXPECT_EQ(v.Network->Tracked, 3);
  // Zero rather than absent, because the table was marked complete and held no rows. Tracked comes
  // from the count line instead.
  EXPECT_EQ(v.Network->Connections, 0);
  EXPECT_EQ(v.Router->Note, "");
  ASSERT_EQ(v.Network->Channels.size(), 1u);
  EXPECT_EQ(v.Network->Channels[0].Name, "eth1");

  EXPECT_TRUE(device(v, "laptop · 192.168.1.20"));
  EXPECT_TRUE(device(v, "192.168.1.21")) << "a lease named * keeps the address as name";
  EXPECT_TRUE(device(v, "192.168.1.22"));
  // Two leases and two arp entries make four, less the router itself.
  EXPECT_EQ(v.Network->Devices.size(), 3u) << "the router's own address is no device";
  EXPECT_TRUE(session.client("192.168.1.99")) << "br-lan is a LAN subnet";
  EXPECT_FALSE(session.client("203.0.113.9")) << "the WAN subnet is not";

  // Total grows by 2000 - 1000 = 1000 and idle by 1300 - 800 = 500, so half the time was busy.
  auto next = decode(snapshot("cpu 2000 1300\ncomplete\n"), t0 + 2s);
  EXPECT_EQ(next.Router->CPU, 50);
  // The total falls from 2000 to 1500, as after a restart of the counters, so there is no
  // difference to compute a load from.
  auto backwards = decode(snapshot("cpu 1500 1400\ncomplete\n"), t0 + 4s);
  EXPECT_FALSE(backwards.Router->CPU);
}

TEST_F(decodeTest, malformedValuesAreSkippedLineByLine) {
  // Each line breaks one rule: idle above total, a zero total, free memory above total, a negative
  // or non-numeric figure, a group or zero MAC, a bad address, a missing field. None of them may
  // fail the reading or leave a value behind.
  auto v = decode(snapshot("cpu 10 20\nmem 0 0\nmem 5 6\nuptime -5\ncount x\n"
                           "lease 192.168.1.30 01:00:5e:00:00:01 group\n"
                           "lease 192.168.1.31 00:00:00:00:00:00 zero\n"
                           "lease 192.168.1.300 aa:bb:cc:00:00:30 badip\n"
                           "arp 192.168.1.32\n"
                           "ip br-lan 192.168.1.1\nwan eth1 1 2 3\ncomplete extra\n"),
                  t0);
  EXPECT_FALSE(v.Router->Memory);
  EXPECT_EQ(v.Network->Uptime, "");
  EXPECT_FALSE(v.Network->Tracked);
  EXPECT_TRUE(v.Network->Devices.empty());
  EXPECT_TRUE(v.Network->Channels.empty());
  EXPECT_EQ(v.Router->Note, owText::noteNoTable) << "complete with an extra field is ignored";
  EXPECT_EQ(ow.cpu, 0u) << "a total below idle is not a reading";
}

// Two readings 2 s apart: a client's download and an inbound port forward.
TEST_F(decodeTest, connectionsBecomeLinksAndPortForwardsAreMarked) {
  // The first two rows' counters grow linearly with k, so the difference between rows(2) and
  // rows(1) equals the figures written here, such as 1000 and 5000 bytes.
  auto rows = [](int k) {
    std::string out;
    out += "c tcp 192.168.1.20 50000 198.51.100.1 443 198.51.100.1 " + std::to_string(1000 * k) +
           " " + std::to_string(5000 * k) + "\n";
    // Outside 198.51.100.7 reaches 203.0.113.5:8080, forwarded to 192.168.1.22:80.
    out += "c tcp 198.51.100.7 40000 203.0.113.5 8080 192.168.1.22 " + std::to_string(100 * k) +
           " " + std::to_string(900 * k) + "\n";
    // The router's own traffic never forms a link.
    out += "c udp 192.168.1.1 53 198.51.100.53 53 198.51.100.53 5 5\n";
    return out;
  };
  // Gives the starting counters only; the links are checked on the second reading.
  decode(snapshot(std::string(home) + rows(1) + "complete\n"), t0);
  auto v = decode(snapshot(std::string(home) + rows(2) + "complete\n"), t0 + 2s);
  ASSERT_EQ(v.Links.size(), 2u);
  EXPECT_EQ(v.Links[0].From, "laptop · 192.168.1.20");
  EXPECT_EQ(v.Links[0].To, "198.51.100.1");
  // (2000 - 1000) bytes * 8 bits / 2 s = 4000 bit/s; the download is 5000 * 8 / 2 = 20000 bit/s.
  EXPECT_DOUBLE_EQ(v.Links[0].Up, 1000 * 8 / 2.0);
  EXPECT_DOUBLE_EQ(v.Links[0].Down, 5000 * 8 / 2.0);
  // The outside host opened this connection, but the link is still told from the inside device, so
  // the reply counter becomes its upload: 900 * 8 / 2 = 3600 bit/s.
  EXPECT_EQ(v.Links[1].From, "192.168.1.22");
  EXPECT_EQ(v.Links[1].To, "198.51.100.7");
  EXPECT_DOUBLE_EQ(v.Links[1].Up, 900 * 8 / 2.0) << "the reply flows away from the inside device";
  // The router's own row is counted as a connection although it forms no link.
  EXPECT_EQ(v.Network->Connections, 3);
  EXPECT_FALSE(v.Router->Unavailable);
  EXPECT_EQ(v.Router->Note, "");
}

TEST_F(decodeTest, notesExplainMissingOrPartialTables) {
  // A dash stands where a byte counter would be: the connections are known but their traffic is
  // not, so no link can be made.
  const std::string rows =
      "c tcp 192.168.1.20 50000 198.51.100.1 443 198.51.100.1 - -\n"
      "c tcp 192.168.1.21 50001 198.51.100.2 443 198.51.100.2 - -\n";
  // A limit line wins even when complete follows. A malformed row also makes the table partial, so
  // no connection count is given. Rows without complete count as no table, while complete alone is
  // a valid empty one.
  struct {
    std::string body;
    std::string_view note;
    bool connections;  // Connections present
    bool unavailable;
  } cases[] = {
      {rows + "limit\n", owText::noteLimit, false, false},
      {rows + "limit\ncomplete\n", owText::noteLimit, false, false},
      {"acct 0\n" + rows + "complete\n", owText::noteAccounting, true, true},
      {rows + "complete\n", owText::noteUnpaired, true, true},
      {"complete\n", "", true, false},
      {rows, owText::noteNoTable, false, false},
      {"c tcp 1 2 3\ncomplete\n", owText::noteLimit, false, false},
  };
  for (auto& c : cases) {
    // Fresh for each case, so rows and counters of the case before cannot change the note.
    routerSession fresh{io.get_executor()};
    fresh.address = "192.168.1.1";
    openWrtState state;
    edgeView v;
    ASSERT_FALSE(decodeOpenWrt(fresh, state, t0, snapshot(std::string(home) + c.body), v));
    EXPECT_EQ(v.Router->Note, c.note) << c.body;
    EXPECT_EQ(v.Network->Connections.has_value(), c.connections) << c.body;
    EXPECT_EQ(v.Router->Unavailable, c.unavailable) << c.body;
    EXPECT_TRUE(v.Links.empty());
  }
}

TEST_F(decodeTest, accountingNoteClearedWhenLinksExistAfterAll) {
  // The home lines say acct 1 first and this later acct 0 replaces it. The rows still carry
  // counters, and those make a link on the second reading.
  auto body = [](int k) {
    return "acct 0\nc tcp 192.168.1.20 5 198.51.100.1 443 198.51.100.1 " + std::to_string(10 * k) +
           " " + std::to_string(20 * k) + "\ncomplete\n";
  };
  decode(snapshot(std::string(home) + body(1)), t0);
  auto v = decode(snapshot(std::string(home) + body(2)), t0 + 2s);
  EXPECT_EQ(v.Links.size(), 1u);
  // Working links prove that traffic is being counted, so the accounting note would be misleading
  // and must go.
  EXPECT_EQ(v.Router->Note, "");
}

TEST_F(decodeTest, rowAndNameCapsHold) {
  std::string body;
  // The last octet runs from 1 to 255: i = 255 would give 256 and is put back to 1, the same
  // address as i = 0. 4100 rows hold 16 full blocks of 256, so 16 addresses occur twice, which is
  // the margin allowed below.
  for (int i = 0; i < 4100; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "arp 10.%d.%d.%d 02:00:00:%02x:%02x:%02x\n", i / 65536,
                  (i / 256) % 256, i % 256 + 1 > 255 ? 1 : i % 256 + 1, (i >> 16) & 255,
                  (i >> 8) & 255, i & 255);
    body += line;
  }
  // The rows are identical, yet each one counts: the limit is on rows and not on distinct
  // connections.
  for (int i = 0; i < 16384; ++i) body += "c tcp 10.0.0.1 1 198.51.100.1 2 198.51.100.1 - -\n";
  body += "complete\n";
  auto v = decode(snapshot(body), t0);
  EXPECT_LE(session.names.size(), owMaxNames);
  EXPECT_GE(session.names.size(), owMaxNames - 16) << "duplicated addresses aside";
  EXPECT_EQ(v.Router->Note, owText::noteUnpaired) << "exactly 16,384 rows are no limit";
  EXPECT_EQ(v.Network->Connections, 16384);

  // Cuts off "complete" and its line feed, 9 characters, to put one more row before it. That makes
  // 16,385 rows, and the count is withheld because it would be too low.
  auto over = decode(snapshot(body.substr(0, body.size() - 9) +
                              "c tcp 10.0.0.1 1 198.51.100.1 2 198.51.100.1 - -\ncomplete\n"),
                     t0 + 1s);
  EXPECT_EQ(over.Router->Note, owText::noteLimit);
  EXPECT_FALSE(over.Network->Connections);
}

TEST_F(decodeTest, accessPointStationsAttachByMac) {
  // Filled by hand in place of an access point's answer. The keys are lower case while the
  // laptop's lease is in upper case, so the match depends on the lease's MAC being normalized.
  ow.radios.emplace();
  (*ow.radios)["aa:bb:cc:00:00:20"] = {-55, "5ghz-ax"};
  (*ow.radios)["aa:bb:cc:dd:ee:ff"] = {-70, "2ghz-n"};
  ow.apError = "";
  auto v = decode(snapshot(std::string(home) + "complete\n"), t0);
  ASSERT_TRUE(v.Router->Radios);
  EXPECT_EQ(v.Router->Radios->at("laptop · 192.168.1.20"), "-55 дБм");
  auto laptop = device(v, "laptop · 192.168.1.20");
  ASSERT_TRUE(laptop);
  EXPECT_TRUE(laptop->Wifi);
  EXPECT_EQ(laptop->Signal, -55);
  EXPECT_EQ(laptop->Band, "5ghz-ax");
  // A station with no known address is named after the last three parts of its MAC and has an
  // empty IP.
  auto stranger = device(v, "Wi-Fi · dd:ee:ff");
  ASSERT_TRUE(stranger);
  EXPECT_TRUE(stranger->Wifi);
  EXPECT_EQ(stranger->Signal, -70);
  EXPECT_EQ(stranger->IP, "");
  EXPECT_EQ(v.Router->WiFiNote, "") << "no access point connected";

  // The error is shown as the note even though no access point session exists, which is the
  // situation after a failed one-time login.
  ow.apError = "Нет доступа к таблицам Wi-Fi";
  EXPECT_EQ(decode(snapshot("complete\n"), t0 + 1s).Router->WiFiNote, ow.apError);
}

// An odd first octet marks a group address, so 01 and ff are refused while 02, a local single
// address, is kept. Dashes are accepted, but not mixed with colons.
TEST(normalizeMAC, formsAndRefusals) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
      {"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee:ff"},
      {"02:00:00:00:00:01", "02:00:00:00:00:01"},
      {"01:00:5e:00:00:01", ""},
      {"ff:ff:ff:ff:ff:ff", ""},
      {"00:00:00:00:00:00", ""},
      {"aa:bb:cc:dd:ee", ""},
      {"aa:bb:cc:dd:ee:ff:00", ""},
      {"aa:bb-cc:dd:ee:ff", ""},
      {"aa:bb:cc:dd:ee:fg", ""},
      {"aabb.ccdd.eeff", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(normalizeMAC(c.in), c.out) << c.in;
}

// 183900 = 2 * 86400 + 3 * 3600 + 5 * 60. Left-over seconds are cut off, not rounded: 59 s is 0
// minutes and 3599 s is 59. Days never roll over into a larger unit.
TEST(uptimeText, daysHoursMinutes) {
  EXPECT_EQ(uptimeText(183900), "2д 3ч 5м");
  EXPECT_EQ(uptimeText(59), "0д 0ч 0м");
  EXPECT_EQ(uptimeText(86400 * 400 + 3599), "400д 0ч 59м");
}

// Ports must lie between 1 and 65535, and the address must be a private one written in numbers; a
// host name is refused rather than looked up.
TEST(sshAddress, onlyPrivateAddressesWithAPort) {
  struct {
    const char* ip;
    const char* port;
    const char* out;
  } cases[] = {
      {"192.168.1.1", "22", "192.168.1.1:22"},
      {"10.0.0.1", "2222", "10.0.0.1:2222"},
      {"192.168.1.1", "", ""},
      {"192.168.1.1", "0", ""},
      {"192.168.1.1", "65536", ""},
      {"127.0.0.1", "22", ""},
      {"203.0.113.8", "22", ""},
      {"router.lan", "22", ""},
  };
  for (auto& c : cases) {
    routerLogin l;
    l.IP = c.ip;
    l.Port = c.port;
    EXPECT_EQ(sshAddress(l), c.out) << c.ip << ":" << c.port;
  }
}

}  // namespace
}  // namespace monitor
