/*
 * Checks the path from the source's JSON text to the view that is shown: decodePulse turns text
 * into typed data or rejects it whole, and pulseView turns that data and a server time into an
 * edgeView or an error. Most view tests start from a minimal valid document, change a few fields
 * and send it through viewOf, which serialises and decodes it again, so decoding is exercised
 * there too. The tests share no mutable state and need no network.
 */
#include "flows/pulse.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace monitor {
namespace {

// Serves as both the document's T and the default server time, so a document has age 0 unless a
// test says otherwise.
constexpr std::int64_t T0 = 1'700'000'000;

// A gtest ASSERT can't be used in a function that returns a value, so a failed decode is recorded
// with EXPECT and empty data is returned in its place.
pulseData decoded(const std::string& text) {
  auto d = decodePulse(text);
  EXPECT_TRUE(d) << text;
  return d ? *d : pulseData{};
}

edgeView viewOf(const nlohmann::json& doc, double serverTime = T0) {
  return pulseView(serverTime, decoded(doc.dump()));
}

// The least that passes as a reading: a nonzero T and both lists, which may be empty but not
// absent.
nlohmann::json minimal() {
  return {{"T", T0}, {"Devices", nlohmann::json::array()}, {"Links", nlohmann::json::array()}};
}

TEST(PulseDecode, wrongTypesAnywhereMakeTheDocumentUnusable) {
  // Each text has one flaw, and one is enough to reject the document, even inside an optional
  // section such as Ping or Hist. Integer fields refuse fractions, numbers refuse strings and
  // booleans, and the long T exceeds the 64-bit range of about 9.2e18. Text after the closing
  // brace counts as a flaw too.
  const char* bad[] = {
      R"({"T":"1700000000","Devices":[],"Links":[]})",
      R"({"T":1700000000.5,"Devices":[],"Links":[]})",
      R"({"T":1,"Devices":{},"Links":[]})",
      R"({"T":1,"Devices":[{"IP":5}],"Links":[]})",
      R"({"T":1,"Devices":[{"Signal":-40.5}],"Links":[]})",
      R"({"T":1,"Devices":[],"Links":[{"N":1.5}]})",
      R"({"T":1,"Devices":[],"Links":[{"Down":"1"}]})",
      R"({"T":1,"Devices":[],"Links":[],"Router":[]})",
      R"({"T":1,"Devices":[],"Links":[],"Router":{"CPU":"5"}})",
      R"({"T":1,"Devices":[],"Links":[],"Wan":{"wan":{"Run":1}}})",
      R"({"T":1,"Devices":[],"Links":[],"Hist":{"wan_d":[1,"2"]}})",
      R"({"T":1,"Devices":[],"Links":[],"Events":[{"T":1.25}]})",
      R"({"T":1,"Devices":[],"Links":[],"Ping":{"Inet":"3"}})",
      R"({"T":1,"Devices":[],"Links":[],"Local":[{"AB":true}]})",
      R"({"T":99999999999999999999,"Devices":[],"Links":[]})",
      R"([1,2])",
      R"({"T":1,"Devices":[],"Links":[]} trailing)",
      R"(not json)",
  };
  for (const char* text : bad) EXPECT_FALSE(decodePulse(text)) << text;
}

TEST(PulseDecode, caselessKeysUnknownKeysAndNulls) {
  // Field names match in any letter case, and unknown keys are skipped even when they hold nested
  // objects. A null Signal leaves the optional empty and doesn't spoil the device around it.
  auto d = decodePulse(R"({"t":1700000000,"devices":[{"ip":"192.168.1.10","NAME":"tv",)"
                       R"("signal":null,"Extra":{"x":[1]}}],"LINKS":null,"router":{"board":"hAP"},)"
                       R"("wan":{"wan1":{"IF":"ether1","run":true}},"Unknown":"x"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->T, T0);
  ASSERT_TRUE(d->Devices);
  EXPECT_EQ((*d->Devices)[0].Name, "tv");
  EXPECT_FALSE((*d->Devices)[0].Signal);
  EXPECT_FALSE(d->Links);  // null counts as absent
  EXPECT_EQ(d->Router.Board, "hAP");
  EXPECT_EQ(d->Wan.at("wan1").If, "ether1");
  EXPECT_TRUE(d->Wan.at("wan1").Run);
}

TEST(PulseView, emptyDocumentIsAValidEmptyNetwork) {
  edgeView v = viewOf(minimal());
  EXPECT_EQ(v.Error, "");
  ASSERT_TRUE(v.Network);
  EXPECT_TRUE(v.Network->Devices.empty());
  EXPECT_TRUE(v.Network->Channels.empty());
  EXPECT_FALSE(v.Network->Tracked);
  EXPECT_EQ(v.Total, 0);
  EXPECT_TRUE(v.Links.empty());
}

TEST(PulseView, missingDataAndAgeWindow) {
  // Takes its document by value, so each check can go on editing d.
  auto noData = [](nlohmann::json d) { return viewOf(d).Error == errPulseNoData; };
  auto d = minimal();
  d.erase("Devices");
  EXPECT_TRUE(noData(d));
  d = minimal();
  d["Links"] = nullptr;
  EXPECT_TRUE(noData(d));
  d = minimal();
  d["Err"] = "collector down";
  EXPECT_TRUE(noData(d));
  d = minimal();
  // Also far older than the age window, yet reported as missing data: a T of 0 counts as no time
  // at all.
  d["T"] = 0;
  EXPECT_TRUE(noData(d));

  // Age is the server time minus T, and -5 to 9 s passes. 9.5 is already stale, so the fraction
  // isn't cut off before the comparison; a document up to 5 s ahead of the server is accepted, one
  // 6 s ahead isn't.
  struct {
    double serverTime;
    bool stale;
  } ages[] = {{T0 + 10, true}, {T0 + 9, false}, {T0 + 9.5, true},
              {T0 - 5, false}, {T0 - 6, true},  {T0, false}};
  for (const auto& a : ages) {
    edgeView v = viewOf(minimal(), a.serverTime);
    EXPECT_EQ(v.Error == errPulseStale, a.stale) << a.serverTime - T0;
    if (a.stale) {
      // A stale reading hands out no network at all, so old figures can't pass for current ones.
      EXPECT_FALSE(v.Network);
      EXPECT_EQ(v.Total, 0);
    }
  }
}

TEST(PulseView, serverTimeHeader) {
  EXPECT_EQ(parseServerTime("1700000000.25"), 1700000000.25);
  EXPECT_EQ(parseServerTime("1700000000"), 1700000000.0);
  EXPECT_FALSE(parseServerTime(""));
  EXPECT_FALSE(parseServerTime("0"));
  EXPECT_FALSE(parseServerTime("-5"));
  EXPECT_FALSE(parseServerTime("soon"));
  // 17e8 alone would be a valid number; the trailing x makes the whole header unusable.
  EXPECT_FALSE(parseServerTime("17e8x"));
}

TEST(PulseView, deviceNamesAndLinks) {
  auto d = minimal();
  // Six devices go in and five come out, as the one without an address is dropped. The two sharing
  // the name Phone get their address appended to tell them apart, a missing name falls back to the
  // address, and runs of blanks, tabs and no-break spaces shrink to one space.
  d["Devices"] = {
      {{"IP", "192.168.1.10"},
       {"Name", "Phone"},
       {"Kind", "wifi"},
       {"Band", " 5\tGHz "},
       {"Signal", -61},
       {"Down", 10},
       {"Up", 2}},
      {{"IP", "192.168.1.11"}, {"Name", "Phone"}, {"Kind", "WiFi"}},
      {{"IP", "192.168.1.12"}, {"Name", "192.168.1.12"}},
      {{"IP", "192.168.1.13"}},
      {{"IP", "192.168.1.14"}, {"Name", "  Living\u00a0room   TV "}},
      {{"Name", "no address"}},
  };
  // Only the first and last rows survive. The others have no traffic, a negative rate, an empty
  // service or an empty address.
  d["Links"] = {
      {{"IP", "192.168.1.10"},
       {"Svc", "YouTube"},
       {"Via", "wan1"},
       {"N", 3},
       {"Down", 5e6},
       {"Up", 1e4}},
      {{"IP", "192.168.1.14"},
       {"Svc", "Netflix"},
       {"Via", "wan1"},
       {"N", 1},
       {"Down", 0},
       {"Up", 0}},
      {{"IP", "192.168.1.14"}, {"Svc", "Netflix"}, {"N", 1}, {"Down", -1}, {"Up", 5}},
      {{"IP", "192.168.1.14"}, {"Svc", ""}, {"N", 1}, {"Down", 1}},
      {{"IP", ""}, {"Svc", "x"}, {"N", 1}, {"Down", 1}},
      {{"IP", "192.168.1.99"}, {"Svc", "DNS"}, {"N", 1}, {"Up", 1}},
  };
  // A local pair is seen from A: AB of 100 becomes Up and BA of 7 becomes Down. The pair without
  // traffic and the one without B are dropped.
  d["Local"] = {
      {{"A", "192.168.1.14"}, {"B", "192.168.1.12"}, {"AB", 100}, {"BA", 7}},
      {{"A", "192.168.1.14"}, {"B", "192.168.1.12"}, {"AB", 0}, {"BA", 0}},
      {{"A", "192.168.1.14"}, {"B", ""}, {"AB", 1}},
  };
  edgeView v = viewOf(d);
  ASSERT_EQ(v.Error, "");
  const auto& dev = v.Network->Devices;
  ASSERT_EQ(dev.size(), 5u);
  EXPECT_EQ(dev[0].Name, "Phone · 192.168.1.10");
  EXPECT_TRUE(dev[0].Wifi);
  EXPECT_EQ(dev[0].Band, "5 GHz");
  EXPECT_EQ(dev[0].Signal, -61);
  EXPECT_EQ(dev[1].Name, "Phone · 192.168.1.11");
  EXPECT_FALSE(dev[1].Wifi);  // the kind is compared exactly
  EXPECT_EQ(dev[2].Name, "192.168.1.12");
  EXPECT_EQ(dev[3].Name, "192.168.1.13");
  EXPECT_EQ(dev[4].Name, "Living room TV");

  ASSERT_EQ(v.Links.size(), 3u);
  EXPECT_EQ(v.Links[0].From, "Phone · 192.168.1.10");
  EXPECT_EQ(v.Links[0].To, "YouTube");
  EXPECT_EQ(v.Links[0].Via, "wan1");
  EXPECT_EQ(v.Links[0].N, 3);
  EXPECT_EQ(v.Links[0].Down, 5e6);
  // No device has this address, so the address itself stands as the name.
  EXPECT_EQ(v.Links[1].From, "192.168.1.99");
  // The local row comes after the service rows although its 107 is more than the DNS row's 1.
  EXPECT_EQ(v.Links[2].From, "Living room TV");
  EXPECT_EQ(v.Links[2].To, "192.168.1.12");
  EXPECT_EQ(v.Links[2].Via, "lan");
  EXPECT_EQ(v.Links[2].N, 0);
  EXPECT_EQ(v.Links[2].Down, 7);
  EXPECT_EQ(v.Links[2].Up, 100);
  // Total is the number of rows here; adding up N would give 3 + 1 + 0 = 4.
  EXPECT_EQ(v.Total, 3);
  EXPECT_EQ(v.Source, "");
}

TEST(PulseView, routerChannelsHistoryAndEvents) {
  auto d = minimal();
  d["Router"] = {{"Board", "RB\t5009"}, {"Ver", "7.14"},   {"Uptime", "4д 8ч"}, {"CPU", 12},
                 {"Mem", 40},           {"Temp", nullptr}, {"Conns", 900}};
  d["Ping"] = {{"Router", 0.4}, {"Inet", 12.5}};
  // Given out of order on purpose: the active channel comes first, then the running one, then the
  // one that is down, whatever their keys.
  d["Wan"] = {
      {"wan2", {{"if", "ether2"}, {"Title", "Backup"}, {"Run", false}, {"Down", 1}, {"Up", 2}}},
      {"wan1",
       {{"if", "ether1"}, {"Title", "Main"}, {"Run", true}, {"Active", true}, {"PPS", 300}}},
      {"lte", {{"if", "lte1"}, {"Run", true}}},
  };
  // Histories are cut to their newest 300 points: of 0 to 499 the values 200 to 499 remain. The
  // 12-point one is kept whole, without padding.
  std::vector<double> long500(500), short12(12);
  for (int i = 0; i < 500; ++i) long500[i] = i;
  for (int i = 0; i < 12; ++i) short12[i] = i * 10;
  d["Hist"] = {{"wan1_d", long500}, {"wan1_u", short12}};
  nlohmann::json events = nlohmann::json::array();
  // One event over the limit of 40: the list keeps its first 40 entries, so "dev 40", the oldest,
  // falls away.
  for (int i = 0; i < 41; ++i)
    events.push_back({{"T", T0 - i}, {"K", "on"}, {"X", "dev " + std::to_string(i)}});
  d["Events"] = events;

  edgeView v = viewOf(d);
  ASSERT_EQ(v.Error, "");
  const auto& n = *v.Network;
  EXPECT_EQ(n.Model, "RB 5009");
  EXPECT_EQ(n.Uptime, "4д 8ч");
  EXPECT_EQ(n.CPU, 12);
  EXPECT_EQ(n.Memory, 40);
  EXPECT_FALSE(n.Temp);
  EXPECT_EQ(n.Connections, 900);
  EXPECT_EQ(n.Ping, 12.5);
  EXPECT_EQ(n.LocalPing, 0.4);
  ASSERT_EQ(n.Channels.size(), 3u);
  EXPECT_EQ(n.Channels[0].Key, "wan1");  // active first
  EXPECT_EQ(n.Channels[1].Key, "lte");
  EXPECT_EQ(n.Channels[2].Key, "wan2");
  EXPECT_TRUE(n.Channels[2].Offline);
  EXPECT_FALSE(n.Channels[0].Offline);
  EXPECT_EQ(n.Channels[0].Interface, "ether1");
  EXPECT_EQ(n.Channels[0].Name, "Main");
  EXPECT_EQ(n.Channels[0].PPS, 300);
  ASSERT_EQ(n.Channels[0].HistoryDown.size(), 300u);
  EXPECT_EQ(n.Channels[0].HistoryDown.front(), 200);
  EXPECT_EQ(n.Channels[0].HistoryDown.back(), 499);
  EXPECT_EQ(n.Channels[0].HistoryUp, short12);
  EXPECT_TRUE(n.Channels[1].HistoryDown.empty());
  ASSERT_EQ(n.Events.size(), 40u);
  EXPECT_EQ(n.Events[39].X, "dev 39");
}

}  // namespace
}  // namespace monitor
