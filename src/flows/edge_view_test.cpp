/*
 * Fixes the JSON text of the flow view by comparing it with literal strings: key order, which keys
 * are left out, and where null stands for an empty list. Small views are compared whole; the
 * nested network and router parts are searched for as substrings of the full output. The last test
 * calls the record overloads directly, without encode.
 */
#include "flows/edge_view.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(EdgeViewJSON, pcViewWritesOnlyTheAlwaysPresentKeys) {
  edgeView v;
  // The values follow the member order From, To, Via, N, Down, Up. The zero rates are expected as
  // 0, without a decimal point.
  v.Links.push_back({"firefox", "203.0.113.5:443", "", 2, 0, 0});
  v.Total = 2;
  EXPECT_EQ(encode(v),
            R"({"ConfirmIP":"","ConfirmPort":"","Source":"","Error":"",)"
            R"("Links":[{"From":"firefox","To":"203.0.113.5:443","Via":"","N":2,"Down":0,"Up":0}],)"
            R"("Total":2})");
}

TEST(EdgeViewJSON, errorViewHasNullLinksAndEmptyNamesStayOut) {
  edgeView v = errorView("Таблица TCP недоступна");
  v.Names.emplace();  // present but without entries: still left out
  EXPECT_EQ(encode(v), R"({"ConfirmIP":"","ConfirmPort":"","Source":"",)"
                       R"("Error":"Таблица TCP недоступна","Links":null,"Total":0})");
}

TEST(EdgeViewJSON, namesNetworkAndRouterParts) {
  edgeView v;
  v.Names = std::map<std::string, std::string>{{"203.0.113.8:443", "example.net:443"}};
  v.Network.emplace();
  v.Network->Ping = 1.5;
  v.Network->Events.push_back({10, "on", "a<b"});
  v.Router.emplace();
  v.Router->Radios.emplace();  // present and empty: {}
  v.Router->Channels.push_back({});
  // Only one history is filled, so the same channel shows both forms: an array for HistoryDown and
  // null for HistoryUp.
  v.Router->Channels[0].HistoryDown = {1, 2.5};
  v.Source = "router";
  std::string out = encode(v);
  EXPECT_NE(out.find(R"("Names":{"203.0.113.8:443":"example.net:443"})"), std::string::npos);
  EXPECT_NE(
      out.find(R"("Network":{"Model":"","Version":"","Uptime":"","CPU":null,"Memory":null,)"
               R"("Temp":null,"Connections":null,"Ping":1.5,"LocalPing":null,)"
               R"("Channels":null,"Devices":null,"Events":[{"T":10,"K":"on","X":"a\u003cb"}]})"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("Router":{"Platform":"","Note":"","WiFiNote":"","Address":"","CPU":null,)"
                     R"("Memory":null,"Model":"","Radios":{},"Channels":[{"Interface":"","Key":"",)"
                     R"("Active":false,"Offline":false,"VPN":false,"HistoryDown":[1,2.5],)"
                     R"("HistoryUp":null,"PPS":null,"Name":"","Down":0,"Up":0}],)"
                     R"("Warming":false,"Unavailable":false})"),
            std::string::npos)
      << out;
}

TEST(EdgeViewJSON, routerTrackingDetailsAndTrackedAppearOnlyWhenSet) {
  routerInfo r;
  json::writer w1;
  writeJSON(w1, r);
  EXPECT_NE(w1.str().find(R"("Radios":null)"), std::string::npos);
  EXPECT_EQ(w1.str().find("Tracking"), std::string::npos);
  EXPECT_EQ(w1.str().find("ActiveIPv4"), std::string::npos);
  EXPECT_EQ(w1.str().find("Gateway"), std::string::npos);
  r.Tracking = "auto";
  // False on purpose: the key must appear because a value is set, whatever that value is.
  r.ActiveIPv4 = false;
  r.Gateway = "192.168.1.1";
  // A new writer, since w1 still holds the text of the first pass.
  json::writer w2;
  writeJSON(w2, r);
  EXPECT_NE(w2.str().find(R"("Unavailable":false,"Tracking":"auto","ActiveIPv4":false,)"
                          R"("Gateway":"192.168.1.1"})"),
            std::string::npos);

  networkInfo n;
  json::writer w3;
  writeJSON(w3, n);
  EXPECT_EQ(w3.str().find("Tracked"), std::string::npos);
  n.Tracked = 7;
  json::writer w4;
  writeJSON(w4, n);
  // rfind with position 0 can match only at the start, so this requires Tracked to be the first
  // key.
  EXPECT_EQ(w4.str().rfind(R"({"Tracked":7,"Model")", 0), 0u);
}

}  // namespace
}  // namespace monitor
