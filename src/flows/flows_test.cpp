/*
 * Covers the source address rule, the label rule, the changes of state in flowState and the order
 * in which readFlows asks its sources. The state tests share a fixture that holds one flowState
 * and fill its hooks with lambdas, so no router or network is needed. The readFlows test drives
 * the coroutine on a local io_context through run.
 */
#include "flows/flows.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace monitor {
namespace {

namespace asio = boost::asio;

TEST(ValidSource, acceptsOnlyPrivateIPv4WithOptionalPort) {
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"192.168.1.20", true},
      {"192.168.1.20:8080", true},
      {"10.0.0.1", true},
      {"172.16.0.1:1", true},
      {"172.31.255.255:65535", true},
      {"192.168.1.20:0", false},
      {"192.168.1.20:", false},
      {"192.168.1.20:65536", false},
      {"192.168.1.20:80a", false},
      {"192.168.1.20:+80", false},
      {"192.168.1.20:80:81", false},
      {"203.0.113.8", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"100.64.0.1", false},
      {"172.32.0.1", false},
      {"fd00::1", false},
      {"[fd00::1]:80", false},
      {"::ffff:192.168.1.1", false},
      {"router.lan", false},
      {"localhost:80", false},
      {"192.168.1", false},
      {"192.168.1.256", false},
      {"192.168.01.1", false},
      {" 192.168.1.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validSource(c.text), c.valid) << "'" << c.text << "'";
}

TEST(ShortLabel, collapsesUnicodeWhiteSpaceAndCutsAt72CodePoints) {
  EXPECT_EQ(shortLabel(std::string(100, 'a')), std::string(72, 'a'));
  EXPECT_EQ(shortLabel(" \t a \t b\t "), "a b");
  // The literal is split because a hex escape takes as many hex digits as follow: "\xA0b" would be
  // read as one escape.
  EXPECT_EQ(shortLabel("a\xC2\xA0\xC2\xA0"
                       "b\xE3\x80\x80"
                       "c\r\n"),
            "a b c");  // NBSP, ideographic
  EXPECT_EQ(shortLabel("\xE2\x80\xAF"
                       "x\xE2\x80\x83y"),
            "x y");  // narrow NBSP, em space
  EXPECT_EQ(shortLabel("   "), "");
  // Cyrillic letters are two bytes each; the cut counts code points.
  std::string cyr;
  for (int i = 0; i < 80; ++i) cyr += "ж";
  // 72 code points of two bytes make 144 bytes; a cut by bytes would give a shorter label.
  EXPECT_EQ(shortLabel(cyr).size(), 72u * 2);
  // The cut comes after collapsing, so a space can end the label.
  EXPECT_EQ(shortLabel(std::string(71, 'a') + "    b"), std::string(71, 'a') + " ");
}

// A fresh state per test: no source, no router, the flag clear.
struct SourceState : ::testing::Test {
  flowState flows;
};

TEST_F(SourceState, setNetworkSourceKeepsRecentAndIgnoresInvalid) {
  flows.setNetworkSource("192.168.1.20:8080");
  EXPECT_EQ(flows.currentSource(), "192.168.1.20:8080");
  EXPECT_EQ(flows.recentSource(), "192.168.1.20:8080");
  flows.setNetworkSource("");
  EXPECT_EQ(flows.currentSource(), "");
  EXPECT_EQ(flows.recentSource(), "192.168.1.20:8080");
  flows.setNetworkSource("10.0.0.5");
  // A public address is ignored as a whole, so both the current and the recent source stay at
  // 10.0.0.5.
  flows.setNetworkSource("203.0.113.8");
  EXPECT_EQ(flows.currentSource(), "10.0.0.5");
  EXPECT_EQ(flows.recentSource(), "10.0.0.5");
  flows.setRecentSource("8.8.8.8");
  EXPECT_EQ(flows.recentSource(), "10.0.0.5");
}

TEST_F(SourceState, forgetHomeShowsThisPCAndDropsEverything) {
  int closed = 0;
  // Counts the calls, since forgetHome must close the router session exactly once.
  flows.router.closeRouter = [&] { ++closed; };
  flows.setNetworkSource("192.168.1.20");
  flows.forgetHome();
  EXPECT_TRUE(flows.FlowPC.load());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(flows.currentSource(), "");
  EXPECT_EQ(flows.recentSource(), "");
}

TEST_F(SourceState, homeSourcePrefersStoredRouterLogin) {
  EXPECT_EQ(flows.homeSource(), "");
  flows.setNetworkSource("192.168.1.20");
  EXPECT_EQ(flows.homeSource(), "192.168.1.20");
  std::string stored = "192.168.88.1";
  // Captures by reference, so clearing the variable below acts like a dropped login without
  // replacing the hook.
  flows.router.storedLogin = [&] { return stored; };
  EXPECT_EQ(flows.homeSource(), "router");
  stored.clear();
  // The private source was kept underneath the login and shows again once the login is gone.
  EXPECT_EQ(flows.homeSource(), "192.168.1.20");
}

edgeView run(asio::io_context& io, flowState& flows) {
  // The future comes first, then run works until nothing is left to do, so get returns at once or
  // rethrows what the coroutine threw. A stopped io_context needs restart before the next call.
  auto f = asio::co_spawn(io, readFlows(flows, context::background()), asio::use_future);
  io.run();
  return f.get();
}

TEST_F(SourceState, readFlowsOrder) {
  asio::io_context io;
  int direct = 0;
  // Captured by reference in directView, so each stage below changes what the router answers.
  std::optional<edgeView> routerAnswer;
  auto& hooks = flows.router;
  flows.pc = []() -> asio::awaitable<edgeView> {
    edgeView v;
    v.Source = "pc-marker";
    co_return v;
  };
  hooks.directView = [&](contextPtr) -> asio::awaitable<std::optional<edgeView>> {
    ++direct;
    co_return routerAnswer;
  };

  // The flag wins: neither the router nor the private source is asked.
  flows.FlowPC = true;
  // A private source is set as well, so the marker shows that the flag outranks it. It stays set
  // for the next stage, where the router has to win over it.
  flows.setNetworkSource("192.168.1.20");
  EXPECT_EQ(run(io, flows).Source, "pc-marker");
  EXPECT_EQ(direct, 0);

  // A router answer comes before the private source.
  flows.FlowPC = false;
  routerAnswer = edgeView{};
  routerAnswer->Source = "router";
  io.restart();
  EXPECT_EQ(run(io, flows).Source, "router");
  EXPECT_EQ(direct, 1);

  // Neither: this PC.
  routerAnswer.reset();
  flows.setNetworkSource("");
  io.restart();
  EXPECT_EQ(run(io, flows).Source, "pc-marker");
  // The router was asked again and had no answer before this PC was read.
  EXPECT_EQ(direct, 2);
}

}  // namespace
}  // namespace monitor
