/*
 * Checks the tray menu from both ends: which items a given state yields, and what each chosen id
 * does to the window state, the startup entry and the port. A fake host stands in for the
 * platform, so results are read from its recorded calls, scripts, posts and errors. Table tests
 * that need a host build a new one for each row, so no row sees what an earlier one left behind.
 */
#include "desktop/tray_menu.h"

#include "desktop/fake_host_test.h"

namespace monitor {
namespace {

using TrayMenu = testing::hostTest;

std::vector<int> ids(const std::vector<menuItem>& items) {
  std::vector<int> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST_F(TrayMenu, ItemsInOrderWithTheirTexts) {
  d.full = true;
  startup.value = testing::testCommand;
  port.window = {2000, 0, 2600, 600};  // on HDMI-1
  // The ids are written as numbers, so renumbering a constant in the header fails here. The
  // window's left edge at 2000 lies beyond the first screen's 1920 pixels, which is why 101
  // carries the check mark and 100 does not.
  const std::vector<menuItem> want = {
      {2, "Свернуть в трей"},
      {3, "Во весь экран     F", true},
      {6, "Локальный ИИ и порты     I"},
      {7, "Окно и запуск"},
      {0, "", false, true},
      {100, "Экран 1 · 1920 × 1080 · основной"},
      {101, "Экран 2 · 2560 × 1440", true},
      {0, "", false, true},
      {4, "Запускать при входе в Windows", true},
      {0, "", false, true},
      {5, "Выход"},
  };
  EXPECT_EQ(currentTrayMenu(h), want);
}

// A visible window without a tray gets neither item, since hide would refuse it; the rest of the
// menu must be the same in all three rows.
TEST(TrayMenuTable, ShowAndHideItemsFollowTheState) {
  struct row {
    bool hidden, tray;
    std::vector<int> head;  // the ids before "Во весь экран"
  } rows[] = {
      {true, true, {1}},
      {false, true, {2}},
      {false, false, {}},
  };
  for (const auto& r : rows) {
    desktop d;
    d.hidden = r.hidden;
    d.tray = r.tray;
    auto items = ids(trayMenu(d, {testing::screen("A", 0, 0, 800, 600, true)}, 0, false));
    std::vector<int> want = r.head;
    for (int id : {3, 6, 7, 0, 100, 0, 4, 0, 5}) want.push_back(id);
    EXPECT_EQ(items, want) << r.hidden << r.tray;
  }
}

// The last row holds this copy's own command but fails to read, so it shows that a read error
// outweighs a matching value.
TEST(TrayMenuTable, StartupIsCheckedOnlyForThisCopysEntry) {
  struct row {
    std::string entry;
    bool readFails;
    bool checked;
  } rows[] = {
      {testing::testCommand, false, true},
      {"", false, false},
      {"\"/elsewhere/monitor\"", false, false},
      {testing::testCommand, true, false},
  };
  for (const auto& r : rows) {
    testing::fakeHost f;
    f.startup.value = r.entry;
    f.startup.readFails = r.readFails;
    auto items = currentTrayMenu(f.h);
    auto it = std::find_if(items.begin(), items.end(), [](auto& i) { return i.id == menuStartup; });
    ASSERT_NE(it, items.end());
    EXPECT_EQ(it->checked, r.checked) << r.entry;
  }
}

TEST_F(TrayMenu, NoMenuInCheckModeOrBeforeReady) {
  d.check = true;
  menu(h);
  d.check = false;
  d.ready = false;
  menu(h);
  // One check covers both calls above: check mode while ready, then not ready outside check mode.
  // Either condition alone must keep the menu from the port.
  EXPECT_TRUE(port.menuShown.empty());
  d.ready = true;
  menu(h);
  ASSERT_FALSE(port.menuShown.empty());
  port.menuChosen(menuExit);  // the choice comes back through the port
  EXPECT_EQ(port.posted, (std::vector<std::pair<windowMessage, int>>{{windowMessage::close, 0}}));
}

// The steps build on each other: each starts from the state the one before left, so their order
// matters. Choosing full screen twice, for instance, must turn it on and then off again.
TEST_F(TrayMenu, ChoicesCarryOutTheirAction) {
  menuChoice(h, menuToTray);
  EXPECT_TRUE(d.hidden);
  menuChoice(h, menuShow);
  EXPECT_FALSE(d.hidden);
  menuChoice(h, menuFull);
  EXPECT_TRUE(d.full);
  menuChoice(h, menuFull);
  EXPECT_FALSE(d.full);
  menuChoice(h, menuAI);
  menuChoice(h, menuWindow);
  EXPECT_EQ(port.scripts,
            (std::vector<std::string>{"window.openAISettings()", "window.showWindowOptions()"}));
  menuChoice(h, menuMonitorBase + 1);
  EXPECT_EQ(d.pos.Device, "HDMI-1");
  const auto calls = port.calls.size();
  // These are the separator's id, the first number past the fixed ids, the last below the monitor
  // range, the first past two monitors (102) and a negative one. None may add a recorded call to
  // the port.
  for (int nothing : {0, 8, 99, menuMonitorBase + 2, -1}) menuChoice(h, nothing);
  EXPECT_EQ(port.calls.size(), calls);
  EXPECT_TRUE(port.posted.empty());
}

// A script choice must bring the window back as well, or the settings would open in a page nobody
// sees.
TEST_F(TrayMenu, AChosenItemShowsAHiddenWindowFirst) {
  hide(h);
  menuChoice(h, menuAI);
  EXPECT_FALSE(d.hidden);
  EXPECT_TRUE(port.shown);
}

// Each row gives the entry before and after one choice. In the two failing rows the entry must
// stay as it was, and the message must appear exactly once; in the others the error list must be
// empty.
TEST(TrayMenuTable, StartupItemSwitchesOrReportsFailure) {
  struct row {
    const char* name;
    std::string before;
    bool readFails;
    std::string after;
    bool error;
  } rows[] = {
      {"off to on", "", false, testing::testCommand, false},
      {"on to off", testing::testCommand, false, "", false},
      {"another copy's entry stays", "\"/x/monitor\"", false, "\"/x/monitor\"", true},
      {"unreadable", "", true, "", true},
  };
  for (const auto& r : rows) {
    testing::fakeHost f;
    f.startup.value = r.before;
    f.startup.readFails = r.readFails;
    menuChoice(f.h, menuStartup);
    EXPECT_EQ(f.startup.value, r.after) << r.name;
    EXPECT_EQ(f.port.errors, r.error ? std::vector<std::string>{std::string(startupMenuFailed)}
                                     : std::vector<std::string>{})
        << r.name;
  }
}

}  // namespace
}  // namespace monitor
