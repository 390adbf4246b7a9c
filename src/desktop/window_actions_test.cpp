/*
 * Drives the window actions against a fake host and checks that three records agree: the live
 * flags in d, the state and call list the fake port keeps, and the placement read back from disk.
 * In the fake monitor list DP-1 comes first and HDMI-1 second, so list[1] is the target of the
 * moves. Several cases read the file without calling save themselves, which makes saving part of
 * what the action must do. Table cases build a new fake host per row, so no state passes between
 * rows.
 */
#include "desktop/window_actions.h"

#include "desktop/fake_host_test.h"
#include "desktop/window_file.h"
#include "settings/settings_path.h"

namespace monitor {
namespace {

using WindowActions = testing::hostTest;

// Where the fake window starts: 900 - 100 = 800 wide and 700 - 100 = 600 high.
const rect normalRect{100, 100, 900, 700};

TEST(WindowActionsTable, FullScreenTwiceRestoresGeometryAndMaximisedState) {
  for (bool maximised : {false, true}) {
    testing::fakeHost f;
    ASSERT_EQ(save(f.h), saveResult::written);  // stores the normal rectangle
    if (maximised) {
      f.port.maximize();
      // The second save adds Maximized to the record and leaves the rectangle of the first, since
      // nextPlacement takes no geometry from a zoomed window.
      save(f.h);
    }
    const placement before = f.d.pos;

    fullscreen(f.h, true);
    EXPECT_TRUE(f.d.full);
    EXPECT_TRUE(f.port.fullStyle);
    EXPECT_FALSE(f.port.maximised);
    EXPECT_EQ(f.port.window, f.port.list[0].screen);  // covers the panel too
    auto during = readPlacement(f.root);
    ASSERT_TRUE(during);
    EXPECT_TRUE(during->Full);
    // While d.full is set, geometry is not read from the window, so the file still holds 100, 100,
    // 800, 600 and not the size of the screen.
    EXPECT_EQ((rect{during->X, during->Y, during->Width, during->Height}),
              (rect{before.X, before.Y, before.Width, before.Height}));
    EXPECT_EQ(during->Maximized, maximised);

    fullscreen(f.h, false);
    EXPECT_FALSE(f.d.full);
    EXPECT_FALSE(f.port.fullStyle);
    EXPECT_EQ(f.port.maximised, maximised) << maximised;
    EXPECT_EQ(f.port.normal, normalRect) << maximised;
    EXPECT_EQ(f.port.window, maximised ? f.port.list[0].work : normalRect);
    EXPECT_FALSE(f.d.changing);
    placement after = f.d.pos;
    // Comparing whole records also shows that Full went back to false on disk.
    EXPECT_EQ(after, before);
  }
}

TEST_F(WindowActions, FullScreenWaitsForReadyAndShownAndIgnoresNoChange) {
  // Three requests meet three different refusals: hidden, not ready, and already in the wanted
  // state. An empty call list shows that the port was not touched at all.
  d.hidden = true;
  fullscreen(h, true);
  d.hidden = false;
  d.ready = false;
  fullscreen(h, true);
  d.ready = true;
  fullscreen(h, false);  // already off
  EXPECT_FALSE(d.full);
  EXPECT_TRUE(port.calls.empty());
}

TEST_F(WindowActions, MovingToAnotherMonitorMaximisesThereAndResetsGeometry) {
  // Gives d.pos a real DP-1 rectangle first, so the zeros expected below prove that it was
  // dropped.
  save(h);
  toMonitor(h, port.list[1]);
  EXPECT_TRUE(port.maximised);
  EXPECT_EQ(port.window, port.list[1].work);
  // Restoring later gives the 80 % rectangle of the new monitor, not the old geometry.
  EXPECT_EQ(port.normal, place(port.list[1], placement{}));
  EXPECT_EQ(d.pos.Device, "HDMI-1");
  EXPECT_TRUE(d.pos.Maximized);
  EXPECT_EQ((rect{d.pos.X, d.pos.Y, d.pos.Width, d.pos.Height}), (rect{}));
  EXPECT_FALSE(d.changing);
}

TEST_F(WindowActions, MovingAFullScreenWindowKeepsItFullScreen) {
  fullscreen(h, true);
  toMonitor(h, port.list[1]);
  EXPECT_TRUE(d.full);
  EXPECT_TRUE(port.fullStyle);
  // The screen rectangle, not the work area, because full screen covers the panel on the new
  // monitor as well.
  EXPECT_EQ(port.window, port.list[1].screen);
  auto p = readPlacement(root);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Device, "HDMI-1");
  EXPECT_TRUE(p->Full);
}

TEST_F(WindowActions, MovingAHiddenWindowShowsItFirst) {
  hide(h);
  toMonitor(h, port.list[1]);
  EXPECT_FALSE(d.hidden);
  EXPECT_TRUE(port.shown);
  EXPECT_EQ(d.pos.Device, "HDMI-1");
}

TEST(WindowActionsTable, HidingPausesCollectorsOnlyWithRecordingOff) {
  for (bool recording : {true, false}) {
    testing::fakeHost f;
    f.d.options.Record = recording;
    f.port.viewShown = true;
    hide(f.h);
    EXPECT_TRUE(f.d.hidden);
    EXPECT_FALSE(f.port.shown);
    EXPECT_FALSE(f.port.viewShown);
    // trayIdle is an optional. Recording on must report false, which differs from reporting
    // nothing, so presence is checked before the value.
    ASSERT_TRUE(f.record.trayIdle);
    EXPECT_EQ(*f.record.trayIdle, !recording);
    // Saved while still shown: the geometry is the visible window's.
    EXPECT_EQ(f.d.pos.Width, normalRect.width());

    restore(f.h);
    EXPECT_FALSE(f.d.hidden);
    EXPECT_TRUE(f.port.shown);
    EXPECT_TRUE(f.port.viewShown);
    EXPECT_EQ(f.record.trayIdle, false);
    EXPECT_EQ(f.record.diskWakes, 1);
    EXPECT_EQ(f.port.calls.back(), "focusView");
  }
}

TEST_F(WindowActions, HidingNeedsATrayAndAReadyShownWindow) {
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (auto setup : {+[](desktop& d) { d.tray = false; }, +[](desktop& d) { d.ready = false; }}) {
    testing::fakeHost f;
    setup(f.d);
    hide(f.h);
    EXPECT_FALSE(f.d.hidden);
    EXPECT_TRUE(f.port.shown);
    EXPECT_FALSE(f.record.trayIdle);
  }
}

TEST_F(WindowActions, RestoringAShownWindowOnlyRaisesIt) {
  restore(h);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"present", "focusView"}));
  EXPECT_EQ(record.diskWakes, 0);
}

TEST_F(WindowActions, RestoringAMinimisedWindowComesBackMaximisedWhenItWas) {
  // Only the stored record says maximised here, so restore has to take the state from d.pos.
  d.pos.Maximized = true;
  port.minimised = true;
  restore(h);
  EXPECT_FALSE(port.minimised);
  EXPECT_TRUE(port.maximised);
}

TEST_F(WindowActions, AWindowHiddenOnAnUnpluggedMonitorReappearsOnAnother) {
  toMonitor(h, port.list[1]);
  // The move left the window maximised, and saving it like that would store no rectangle for
  // HDMI-1.
  port.unmaximize();
  save(h);
  hide(h);
  port.list.pop_back();  // HDMI-1 is gone
  restore(h);
  EXPECT_TRUE(port.onAnyMonitor());
  // The rectangle kept for HDMI-1 must not be reused on DP-1: the window lands where an empty
  // placement would put it, and d.pos leads to the same place.
  EXPECT_EQ(port.window, place(port.list[0], d.pos));
  EXPECT_EQ(port.window, place(port.list[0], placement{}));  // the centred default
}

TEST_F(WindowActions, RestoringAFullScreenWindowCoversItsMonitor) {
  fullscreen(h, true);
  hide(h);
  // A wrong rectangle set while hidden shows that restore fits the window to the screen again.
  port.window = {0, 0, 10, 10};
  restore(h);
  EXPECT_EQ(port.window, port.list[0].screen);
}

TEST_F(WindowActions, CurrentFallsBackToTheStoredDevice) {
  // Steps down the fallbacks of current: the monitor under the window (HDMI-1 starts at x = 1920),
  // the stored device, DP-1 for an unknown device, and a stand-by named "default" when no monitor
  // is listed.
  port.window = {2000, 0, 2100, 100};
  EXPECT_EQ(current(h).device, "HDMI-1");
  port.nearestUnknown = true;
  d.pos.Device = "HDMI-1";
  EXPECT_EQ(current(h).device, "HDMI-1");
  d.pos.Device = "gone";
  EXPECT_EQ(current(h).device, "DP-1");
  port.list.clear();
  EXPECT_EQ(current(h).device, "default");
}

}  // namespace
}  // namespace monitor
