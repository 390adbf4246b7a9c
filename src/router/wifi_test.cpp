/*
 * Runs updateRadio against a scripted device over an in-memory connection, and checks radioSignal
 * on its own. The fixture puts one session into openWrtState, and poll drives the coroutine to its
 * end with a chosen time, so the 10 s spacing is tested without waiting. Tests set the tables and
 * rejected paths, poll, then look at radios, apError and the commands the device received.
 */
#include "router/wifi.h"

#include <gtest/gtest.h>

#include "router/openwrt.h"
#include "router/routeros_fake_test.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr const char* newer = "/interface/wifi/registration-table";
constexpr const char* older = "/interface/wireless/registration-table";

struct radioTest : ::testing::Test {
  asio::io_context io;
  fake::device ap;
  std::shared_ptr<fake::memoryConn> conn;
  openWrtState ow;
  clock::time_point t0 = clock::now();

  radioTest() {
    conn = std::make_shared<fake::memoryConn>(ap.asScript(), 7);
    ow.ap = std::make_shared<routerSession>(io.get_executor());
    ow.ap->wire = std::make_unique<rosWire>(conn);
    ow.ap->address = "192.168.1.2";
  }
  void poll(clock::time_point at) { fake::await(io, pollOnce(at)); }
  asio::awaitable<bool> pollOnce(clock::time_point at) {
    co_await updateRadio(ow, at);
    co_return true;
  }
};

TEST_F(radioTest, newerTableAloneFillsRadios) {
  ap.rejected.insert(older);
  // Two of the five rows survive. Signals 0 and -131 lie outside -130 to -1, and 01:00:5e:00:00:01
  // is a group address. The upper-case MAC is stored in lower case, and the double space in the
  // last band collapses to one.
  ap.tables[newer] = {
      {{"mac-address", "AA:BB:CC:00:00:20"}, {"signal", "-55"}, {"band", "5ghz-ax"}},
      {{"mac-address", "aa:bb:cc:00:00:21"}, {"signal", "0"}, {"band", "2ghz-n"}},
      {{"mac-address", "01:00:5e:00:00:01"}, {"signal", "-60"}, {"band", "2ghz-n"}},
      {{"mac-address", "aa:bb:cc:00:00:22"}, {"signal", "-131"}},
      {{"mac-address", "aa:bb:cc:00:00:23"}, {"signal", "-70dBm@HT20"}, {"band", "2ghz  n"}},
  };
  // An error planted beforehand shows that one answered table clears it, even though the other is
  // rejected.
  ow.apError = wifiText::noTables;
  poll(t0);
  ASSERT_TRUE(ow.radios);
  EXPECT_EQ(ow.radios->size(), 2u) << "signal 0, group and out-of-range stations are ignored";
  EXPECT_EQ(ow.radios->at("aa:bb:cc:00:00:20").signal, -55);
  EXPECT_EQ(ow.radios->at("aa:bb:cc:00:00:20").band, "5ghz-ax");
  EXPECT_EQ(ow.radios->at("aa:bb:cc:00:00:23").signal, -70);
  EXPECT_EQ(ow.radios->at("aa:bb:cc:00:00:23").band, "2ghz n");
  EXPECT_EQ(ow.apError, "");
  ASSERT_EQ(ap.commands.size(), 2u);
  EXPECT_EQ(ap.commands[0], (std::vector<std::string>{std::string(newer) + "/print",
                                                      "=.proplist=mac-address,signal,band"}));
  EXPECT_EQ(ap.commands[1], (std::vector<std::string>{std::string(older) + "/print",
                                                      "=.proplist=mac-address,signal-strength"}));
}

TEST_F(radioTest, olderTableSignalStrength) {
  ap.rejected.insert(newer);
  // The dashes in this MAC become colons in the key. The row has no band, which is stored as an
  // empty string.
  ap.tables[older] = {{{"mac-address", "aa-bb-cc-00-00-30"}, {"signal-strength", "-65dBm@6Mbps"}}};
  poll(t0);
  ASSERT_TRUE(ow.radios);
  EXPECT_EQ(ow.radios->at("aa:bb:cc:00:00:30").signal, -65);
  EXPECT_EQ(ow.radios->at("aa:bb:cc:00:00:30").band, "");
}

TEST_F(radioTest, bothTablesRejectedKeepsTheAccessPointAndAsksAgainAfterTenSeconds) {
  ap.rejected = {newer, older};
  poll(t0);
  EXPECT_EQ(ow.apError, wifiText::noTables);
  ASSERT_TRUE(ow.radios);
  EXPECT_TRUE(ow.radios->empty());
  EXPECT_FALSE(ow.ap->isClosed());
  poll(t0 + 4s);
  EXPECT_EQ(ap.commands.size(), 2u) << "a reading 4 s later does not poll";
  // Exactly 10 s counts as due, because the check is a strict less-than. The skipped reading at 4
  // s did not move lastRadio, so the interval still runs from t0.
  poll(t0 + 10s);
  EXPECT_EQ(ap.commands.size(), 4u);
}

TEST_F(radioTest, aBrokenAccessPointIsLostForGood) {
  ap.tables[newer] = {{{"mac-address", "aa:bb:cc:00:00:20"}, {"signal", "-55"}}};
  poll(t0);
  ASSERT_TRUE(ow.radios);
  ap.stallOn = older;  // the next poll runs into the deadline
  conn->close();
  poll(t0 + 11s);
  EXPECT_EQ(ow.apError, wifiText::lost);
  EXPECT_FALSE(ow.radios);
  EXPECT_TRUE(ow.ap->isClosed());
  auto sent = ap.commands.size();
  poll(t0 + 30s);
  EXPECT_EQ(ap.commands.size(), sent) << "a lost access point is not asked again";
}

TEST(radioSignal, parsesTheTwoForms) {
  EXPECT_EQ(radioSignal("-65"), -65);
  EXPECT_EQ(radioSignal("-65dBm"), -65);
  EXPECT_EQ(radioSignal("-65dBm@6Mbps"), -65);
  EXPECT_EQ(radioSignal("-1"), -1);
  EXPECT_EQ(radioSignal("-130"), -130);
  EXPECT_FALSE(radioSignal("0"));
  EXPECT_FALSE(radioSignal("-131"));
  EXPECT_FALSE(radioSignal(""));
  EXPECT_FALSE(radioSignal("-6.5"));
  // Cutting at '@' leaves an empty text here, so there is no number to read.
  EXPECT_FALSE(radioSignal("@-65"));
}

}  // namespace
}  // namespace monitor
