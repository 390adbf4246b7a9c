/*
 * Runs verifyWindow on a fake host set up as a check window, once with everything working and then
 * with one fault per row.
 */
#include "desktop/window_check.h"

#include "desktop/fake_host_test.h"
#include "settings/settings_path.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// A check host: hidden window, no tray yet.
struct checkHost : testing::fakeHost {
  checkHost() {
    d.check = true;
    d.tray = false;
    port.shown = false;
  }
};

TEST(WindowCheck, RoundTripsTheFixedStateOnEveryMonitor) {
  checkHost f;
  // Lies left of and above the origin, so negative coordinates are covered too. With the two
  // default monitors it makes the three "position" calls counted below.
  f.port.list.push_back(testing::screen("DP-2", -1280, -1024, 1280, 1024));
  ASSERT_TRUE(verifyWindow(f.h));
  auto p = readPlacement(f.root);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Device, "DP-2");  // the last monitor's round trip
  EXPECT_EQ(p->View, checkOptions());
  EXPECT_EQ(p->HiddenLayers, 520);
  EXPECT_EQ(p->AI, checkAI());
  EXPECT_EQ(p->Width, place(f.port.list[2], placement{}).width());
  EXPECT_TRUE(checkOptions().valid());
  EXPECT_EQ(std::count(f.port.calls.begin(), f.port.calls.end(), "position"), 3);
}

// Each row breaks one thing. A directory on the temporary path makes the write fail. With
// nearestUnknown, current falls back to a stored or default monitor and cannot follow the window
// to each one, so the device comparison fails.
TEST(WindowCheck, Failures) {
  struct row {
    const char* name;
    void (*spoil)(checkHost&);
  } rows[] = {
      {"window visible", [](checkHost& f) { f.port.shown = true; }},
      {"tray icon cannot be added", [](checkHost& f) { f.port.trayAddWorks = false; }},
      {"tray icon cannot be removed", [](checkHost& f) { f.port.trayRemoveWorks = false; }},
      {"window.json cannot be written",
       [](checkHost& f) { fs::create_directory(f.root / "window.json.tmp"); }},
      {"the window is on no listed monitor", [](checkHost& f) { f.port.nearestUnknown = true; }},
  };
  for (const auto& r : rows) {
    checkHost f;
    r.spoil(f);
    EXPECT_FALSE(verifyWindow(f.h)) << r.name;
  }
}

}  // namespace
}  // namespace monitor
