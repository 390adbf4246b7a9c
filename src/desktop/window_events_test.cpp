/*
 * Feeds start, close, display, tray and posted-message events to a fake host and checks the flags,
 * the port's calls and the stored file. Cases on the shared fixture run as short stories in which
 * each step starts from the state the last one left, so their order matters. Where a clean start
 * is needed, a second fake host is built inside the test.
 */
#include "desktop/window_events.h"

#include "desktop/fake_host_test.h"
#include "desktop/window_actions.h"
#include "settings/settings_path.h"

namespace monitor {
namespace {

using WindowEvents = testing::hostTest;

TEST(WindowEventsTable, StartRectangle) {
  auto primary = testing::screen("P", 0, 0, 1920, 1080, true);
  auto above = testing::screen("U", 0, -1440, 2560, 1440);
  const placement stored = testing::storedAt("P", 5, 6, 700, 500);
  // The panel check ignores both the monitors and the stored placement.
  EXPECT_EQ(startRect({primary, above}, stored, true), (rect{0, 0, 1929, 1176}));
  // Stored values are position and size, while a rect holds edges: 5 + 700 = 705 and 6 + 500 =
  // 506.
  EXPECT_EQ(startRect({primary, above}, stored, false), (rect{5, 6, 705, 506}));
  // Without a stored device the pick is U, the larger monitor at 2560 by 1440, and not the primary
  // one.
  EXPECT_EQ(startRect({primary, above}, placement{}, false), place(above, placement{}));
}

TEST(WindowEventsTable, ShowingAtStart) {
  struct row {
    const char* name;
    std::string device;
    bool maximised, full, trayWorks;
    std::vector<std::string> calls;
  } rows[] = {
      {"first start", "", false, false, true, {"addTray", "maximize"}},
      {"stored normal", "DP-1", false, false, true, {"addTray", "showNormal"}},
      {"stored maximised", "DP-1", true, false, false, {"addTray", "maximize"}},
  };
  for (const auto& r : rows) {
    testing::fakeHost f;
    // Cleared so that the shown window and the tray flag can only come from showAtStart.
    f.port.shown = false;
    f.d.tray = false;
    f.d.pos.Device = r.device;
    f.d.pos.Maximized = r.maximised;
    // In the last row the icon cannot be added; the window must still be shown, with d.tray left
    // false.
    f.port.trayAddWorks = r.trayWorks;
    showAtStart(f.h);
    EXPECT_EQ(f.port.calls, r.calls) << r.name;
    EXPECT_TRUE(f.port.shown) << r.name;
    EXPECT_EQ(f.d.tray, r.trayWorks) << r.name;
    EXPECT_TRUE(readPlacement(f.root)) << r.name << ": written at once";
  }
}

TEST_F(WindowEvents, StoredFullScreenComesBackAndTheCheckWindowStaysHidden) {
  d.pos.Device = "DP-1";
  d.pos.Full = true;
  showAtStart(h);
  EXPECT_TRUE(d.full);
  EXPECT_EQ(port.window, port.list[0].screen);

  // A check window must not even ask for a tray icon, hence the empty call list.
  testing::fakeHost check;
  check.port.shown = false;
  check.d.check = true;
  showAtStart(check.h);
  EXPECT_TRUE(check.port.calls.empty());
  EXPECT_FALSE(check.port.shown);
}

TEST(WindowEventsTable, SaveTimer) {
  // The first row is the one state that allows the timer; each later row flips a single flag of
  // it, so every flag is shown to block by itself.
  struct row {
    bool ready, closing, changing, hidden, check, want;
  } rows[] = {
      {true, false, false, false, false, true}, {false, false, false, false, false, false},
      {true, true, false, false, false, false}, {true, false, true, false, false, false},
      {true, false, false, true, false, false}, {true, false, false, false, true, false},
  };
  for (const auto& r : rows) {
    desktop d;
    d.ready = r.ready;
    d.closing = r.closing;
    d.changing = r.changing;
    d.hidden = r.hidden;
    d.check = r.check;
    EXPECT_EQ(wantsSaveTimer(d), r.want);
  }
}

TEST_F(WindowEvents, MinimisingHidesOnlyWithATray) {
  EXPECT_TRUE(onMinimize(h));
  EXPECT_TRUE(d.hidden);
  // A new host, since the first window is hidden by now.
  testing::fakeHost noTray;
  noTray.d.tray = false;
  EXPECT_FALSE(onMinimize(noTray.h));  // minimises normally
  EXPECT_FALSE(noTray.d.hidden);
}

TEST_F(WindowEvents, ClosingSavesRemovesTheTrayAndStopsPageScripts) {
  // Gives the closing save a change to write, which the file can then prove.
  d.clusterColor = 2;
  onClose(h);
  EXPECT_TRUE(d.closing);
  EXPECT_FALSE(d.tray);
  EXPECT_EQ(port.calls.back(), "removeTray");
  EXPECT_EQ(readPlacement(root)->ClusterColor, 2);
  pageScript(h, "window.saveStatus?.(true)");
  EXPECT_TRUE(port.scripts.empty());
  // A further change, so that an unwanted save would show up as 1 in the file.
  d.clusterColor = 1;
  onEndSession(h);  // nothing is written once closing began
  EXPECT_EQ(readPlacement(root)->ClusterColor, 2);
}

TEST_F(WindowEvents, DisplayChanges) {
  fullscreen(h, true);
  // Full screen was entered with the old size; the window must take the new one without leaving
  // full screen.
  port.list[0].screen = {0, 0, 2560, 1440};  // the primary got a new mode
  port.list[0].work = {0, 0, 2560, 1400};
  onDisplayChange(h);
  EXPECT_EQ(port.window, port.list[0].screen);

  fullscreen(h, false);
  port.window = {5000, 5000, 5600, 5400};  // on no monitor any more
  // Names the monitor the lost window should go to, where it is then maximised.
  d.pos.Device = "HDMI-1";
  onDisplayChange(h);
  EXPECT_TRUE(port.maximised);
  EXPECT_EQ(port.window, port.list[1].work);

  // The count is taken before the window is lost again, so a single port call for the hidden
  // window would fail the test.
  const auto calls = port.calls.size();
  port.window = {5000, 5000, 5600, 5400};
  d.hidden = true;
  onDisplayChange(h);  // a hidden window is put right when it is shown
  EXPECT_EQ(port.calls.size(), calls);
}

TEST_F(WindowEvents, TrayHostComingBack) {
  hide(h);
  port.trayAddWorks = true;
  onTrayHostBack(h);
  EXPECT_TRUE(d.tray);
  EXPECT_TRUE(d.hidden);
  // The icon fails while the window is still hidden from the step above, which is the one case
  // that brings it back.
  port.trayAddWorks = false;
  onTrayHostBack(h);
  EXPECT_FALSE(d.tray);
  EXPECT_FALSE(d.hidden);  // shown, as it could not be reached otherwise
  EXPECT_TRUE(port.shown);
}

TEST_F(WindowEvents, PostedMessages) {
  // The rows run on one host and build on each other: on, on again without effect, toggled off,
  // toggled on, off through an unknown argument, and off again.
  struct row {
    windowMessage m;
    int argument;
    bool full;
  } rows[] = {
      {windowMessage::full, fullOn, true},      {windowMessage::full, fullOn, true},
      {windowMessage::full, fullToggle, false}, {windowMessage::full, fullToggle, true},
      {windowMessage::full, 7, false},          {windowMessage::full, fullOff, false},
  };
  for (const auto& r : rows) {
    onWindowMessage(h, r.m, r.argument);
    EXPECT_EQ(d.full, r.full) << r.argument;
  }
  hide(h);
  onWindowMessage(h, windowMessage::show, 0);
  EXPECT_FALSE(d.hidden);
  onWindowMessage(h, windowMessage::menu, 0);
  EXPECT_FALSE(port.menuShown.empty());
  onWindowMessage(h, windowMessage::verify, 0);  // outside check mode: nothing
  EXPECT_FALSE(d.verified);
  // A verify that ran would have posted close.
  EXPECT_TRUE(port.posted.empty());
}

}  // namespace
}  // namespace monitor
