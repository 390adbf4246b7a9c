/*
 * Checks the exact script texts, their order and the conditions under which each appears, then
 * runs the bridge in Node. The text tests fill a desktop value, call startValueScripts or
 * startScripts and compare whole strings, so a changed separator or property order fails them. The
 * Node test needs the node program on the path and is skipped without it.
 */
#include "desktop/start_scripts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "desktop/fake_host_test.h"

namespace monitor {
namespace {

viewOptions valid() {
  viewOptions v;
  v.Configured = true;
  v.Mode = "desk";
  v.Days = 7;
  return v;
}

// Each condition is met once, so six scripts come back in the fixed order. The last one appears
// through clusterColor alone, with both of its flags still false.
TEST(StartScripts, OrderAndConditions) {
  desktop d;
  d.options = valid();
  d.interfaceLabels = R"([{"Source":"local","Key":"eth0","Label":"WAN"}])";
  d.flowSphere = true;
  d.hiddenLayers = 520;
  d.clusterColor = 2;
  auto scripts = startValueScripts(d, "router", false);
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_TRUE(scripts[0].starts_with("window.startOptions={\"Configured\":true,"));
  EXPECT_TRUE(scripts[0].ends_with("\"Days\":7};"));
  EXPECT_EQ(scripts[1], "window.startInterfaceLabels=" + d.interfaceLabels + ";");
  EXPECT_EQ(scripts[2], "window.startFlowSphere=true;");
  EXPECT_EQ(scripts[3],
            "window.homeSource=\"router\";window.startHome=true;window.startDirect=true;");
  EXPECT_EQ(scripts[4], "window.startHiddenLayers=520;");
  EXPECT_EQ(scripts[5],
            "window.startInstruments=false;window.startClassic=false;window.clusterColor=2;");

  // Default values meet no condition, so nothing is sent. Options that fail valid(), here through
  // Days = 0, are left out rather than sent as they are.
  EXPECT_TRUE(startValueScripts(desktop{}, "", false).empty());
  desktop invalid;
  invalid.options = valid();
  invalid.options.Days = 0;
  EXPECT_TRUE(startValueScripts(invalid, "", false).empty());
}

TEST(StartScripts, HomeSourceAndInstrumentFlags) {
  struct row {
    const char* home;
    bool flowPC;
    const char* want;
  } rows[] = {
      {"router", true,
       "window.homeSource=\"router\";window.startHome=false;window.startDirect=false;"},
      {"192.168.1.2", false,
       "window.homeSource=\"192.168.1.2\";window.startHome=true;window.startDirect=false;"},
      {"Router", false,
       "window.homeSource=\"Router\";window.startHome=true;window.startDirect=false;"},
  };
  // A default desktop adds no script of its own, so the whole result is the one home script. The
  // rows show that flowPC clears both flags and that only the exact text "router" sets
  // startDirect.
  for (const auto& r : rows)
    EXPECT_EQ(startValueScripts(desktop{}, r.home, r.flowPC), std::vector<std::string>{r.want});
  // Either flag alone is enough to send the group, and clusterColor then goes along with its
  // default 0.
  for (auto [instruments, classic] : {std::pair{true, false}, std::pair{false, true}}) {
    desktop d;
    d.instruments = instruments;
    d.classic = classic;
    EXPECT_EQ(startValueScripts(d, "", false),
              std::vector<std::string>{std::string("window.startInstruments=") +
                                       (instruments ? "true" : "false") + ";window.startClassic=" +
                                       (classic ? "true" : "false") + ";window.clusterColor=0;"});
  }
}

TEST(StartScripts, StoredTextCannotEndTheScript) {
  desktop d;
  d.options = valid();
  d.options.Mode = "desk";
  auto scripts = startValueScripts(d, "</script><b>&", true);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1],
            "window.homeSource=\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\";"
            "window.startHome=false;window.startDirect=false;");
  for (const auto& s : scripts) {
    EXPECT_EQ(s.find('<'), std::string::npos) << s;
    EXPECT_EQ(s.find('&'), std::string::npos) << s;
  }
}

TEST(StartScripts, BridgeFirstThenStartValuesOrTheCheckScript) {
  desktop d;
  d.flowSphere = true;
  EXPECT_EQ(startScripts(d, "", false),
            (std::vector<std::string>{bridgeScript(), "window.startFlowSphere=true;"}));
  // flowSphere is still set and a home source is passed, yet neither shows up: check mode replaces
  // the start values instead of adding to them.
  d.check = true;
  EXPECT_EQ(startScripts(d, "router", false),
            (std::vector<std::string>{
                bridgeScript(), "window.startHiddenLayers=520;window.monitorWindowCheck=true;"}));
  d.panelCheck = true;
  EXPECT_EQ(startScripts(d, "", false),
            (std::vector<std::string>{
                bridgeScript(), "window.startInstruments=true;window.monitorPanelCheck=true;"}));
}

// Runs a script in Node and returns what it printed.
std::string node(const std::string& script) {
  testing::scratchFolder folder("bridge");
  auto file = folder / "bridge.js";
  // The temporary stream closes at the end of this statement, so the text is on disk before node
  // starts. The first line gives Node the window object that the scripts expect.
  std::ofstream(file) << "const window = globalThis;\n" << script;
  std::string out;
  // If the process cannot be started the result stays empty, and the caller's comparison fails.
  if (FILE* p = ::popen(("node " + file.string()).c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The bridge run for real with a stand-in for the web view's handler.
TEST(StartScripts, BridgePostsOnlyTextMessagesToTheHandler) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // Of the four messages, the object and the number 7 are dropped. Assigning null to the read-only
  // webview is ignored without an exception in a non-strict script, so the last message still
  // arrives and the object is the same as before.
  EXPECT_EQ(
      node("const sent = [];\n"
           "window.webkit = {messageHandlers: {monitor: {postMessage: (m) => sent.push(m)}}};\n" +
           bridgeScript() +
           "\nconst before = window.chrome.webview;\n"
           "window.chrome.webview.postMessage('full');\n"
           "window.chrome.webview.postMessage({a: 1});\n"
           "window.chrome.webview.postMessage(7);\n"
           "window.chrome.webview = null;\n"
           "window.chrome.webview.postMessage('view:{}');\n"
           "console.log(JSON.stringify(sent), before === window.chrome.webview);\n"),
      "[\"full\",\"view:{}\"] true\n");
  // No handler of that name: the page sees no host, as in a plain browser.
  EXPECT_EQ(node("window.webkit = {messageHandlers: {monitor: {postMessage() {}}}};\n" +
                 bridgeScript("other") + "\nconsole.log(typeof window.chrome);\n"),
            "undefined\n");
}

}  // namespace
}  // namespace monitor
