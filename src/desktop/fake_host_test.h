/*
 * Stands in for the real window and the other subsystems so that host logic can be tested without
 * a display. Tests set the public fields to choose the geometry, the failures and the answers, run
 * the host code, then compare the recorded calls and values. The pieces share state by reference:
 * the link functions write into a linkRecord, and fakeHost wires port, links, store and settings
 * folder into one hostScope. Member order in fakeHost therefore matters, since later members are
 * built from earlier ones.
 */
#pragma once
// A window host without a window: a port that models the window's geometry and records every
// call, a start-at-login store in memory, and links that record what reached the other
// subsystems. Tests build one hostScope over them in a temporary settings folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/startup.h"
#include "desktop/window_port.h"
#include "support/scratch_folder.h"

namespace monitor::testing {

// A monitor with a 40 px panel at its bottom.
inline monitor screen(std::string device, int left, int top, int width, int height,
                      bool primary = false) {
  // The work area is the screen minus 40 px at the bottom: a 1920 by 1080 screen at 0, 0 gets a
  // work area ending at y = 1040.
  return {std::move(device),
          {left, top, left + width, top + height},
          {left, top, left + width, top + height - 40},
          primary};
}

// A stored placement with only its geometry set.
inline placement storedAt(std::string device, int x, int y, int width, int height) {
  // The fields not set here keep the defaults of placement.
  placement p;
  p.Device = std::move(device);
  p.X = x;
  p.Y = y;
  p.Width = width;
  p.Height = height;
  return p;
}

// Models just enough of a window manager for placement tests: every change takes effect at once,
// with no event sent back to the host. The bool fields ending in Works only choose the returned
// answer; the call is recorded either way.
class fakePort : public windowPort {
 public:
  std::vector<monitor> list;
  rect window{};  // the outer rectangle now
  // Follows window while the window is not maximised and stays put while it is, so unmaximize()
  // can return to it.
  rect normal{};  // the rectangle to come back to from maximised
  bool shown = false;
  bool minimised = false;
  bool maximised = false;
  bool fullStyle = false;
  bool viewShown = false;
  bool nearestUnknown = false;
  bool trayAddWorks = true;
  bool trayRemoveWorks = true;
  bool openWorks = true;
  std::vector<std::string> scripts;
  std::vector<std::string> errors;
  // Posted messages are only stored. Nothing here delivers them, so a test that wants the effect
  // must hand them to the host itself.
  std::vector<std::pair<windowMessage, int>> posted;
  std::vector<std::filesystem::path> opened;
  std::vector<menuItem> menuShown;
  // Kept from the last showTrayMenu(); a test calls it with an item's id to play the user's
  // choice.
  std::function<void(int)> menuChosen;
  std::vector<std::string> calls;  // the actions, in order

  std::vector<monitor> monitors() override { return list; }
  std::optional<monitor> nearestMonitor() override {
    if (nearestUnknown || list.empty()) return std::nullopt;
    // The largest overlap wins, and on a tie max_element keeps the first. The default window lies
    // 800 by 600 px inside the first monitor and not at all in the second, so the first is chosen;
    // a window that overlaps none also gets the first in the list.
    auto best = std::max_element(list.begin(), list.end(), [&](auto& a, auto& b) {
      return overlapArea(a.screen, window) < overlapArea(b.screen, window);
    });
    return *best;
  }
  bool onAnyMonitor() override {
    return std::any_of(list.begin(), list.end(),
                       [&](auto& m) { return overlapArea(m.screen, window) > 0; });
  }
  bool visible() override { return shown; }
  bool iconic() override { return minimised; }
  bool zoomed() override { return maximised; }
  std::optional<rect> windowRect() override { return window; }

  void position(const rect& r) override {
    calls.push_back("position");
    window = r;
    // While maximised, a move changes only the current rectangle, and the one to come back to
    // survives.
    if (!maximised) normal = r;
  }
  void maximize() override {
    calls.push_back("maximize");
    // Saved before window is overwritten below, and only on the first call; a second maximize()
    // would otherwise store the maximised rectangle as the normal one.
    if (!maximised) normal = window;
    maximised = true;
    shown = true;
    minimised = false;
    // The monitor is picked from the old rectangle. From 100, 100, 900, 700 on the first test
    // monitor, window becomes 0, 0, 1920, 1040; without a monitor it keeps its size though
    // maximised is set.
    if (auto m = nearestMonitor()) window = m->work;
  }
  void unmaximize() override {
    calls.push_back("unmaximize");
    maximised = false;
    window = normal;
  }
  void showNormal() override {
    calls.push_back("showNormal");
    shown = true;
    minimised = false;
  }
  void showRestored() override {
    calls.push_back("showRestored");
    shown = true;
    minimised = false;
  }
  void hide() override {
    calls.push_back("hide");
    shown = false;
  }
  void present() override { calls.push_back("present"); }
  void fullScreenStyle(bool on) override {
    calls.push_back(on ? "fullStyle" : "normalStyle");
    fullStyle = on;
  }
  // Kept as state and left out of calls, so expected call lists need not mention it.
  void setViewVisible(bool on) override { viewShown = on; }
  void fitView() override { calls.push_back("fitView"); }
  void focusView() override { calls.push_back("focusView"); }
  void runScript(std::string_view script) override { scripts.emplace_back(script); }
  void post(windowMessage m, int argument) override { posted.emplace_back(m, argument); }
  bool openFolder(const std::filesystem::path& folder) override {
    opened.push_back(folder);
    return openWorks;
  }
  void showTrayMenu(const std::vector<menuItem>& items,
                    std::function<void(int id)> chosen) override {
    menuShown = items;
    menuChosen = std::move(chosen);
  }
  bool addTrayIcon() override {
    calls.push_back("addTray");
    return trayAddWorks;
  }
  bool removeTrayIcon() override {
    calls.push_back("removeTray");
    return trayRemoveWorks;
  }
  void showError(std::string_view text) override { errors.emplace_back(text); }
};

// The entry in memory. readFails makes every read fail; sticky makes writes vanish.
class memoryStartup : public startupStore {
 public:
  std::string value;
  bool readFails = false;
  bool writeFails = false;
  bool sticky = false;
  // Counts attempts to change the entry, removals and failed ones included.
  int writes = 0;

  startupValue read() override {
    if (readFails) return {"", std::make_error_code(std::errc::permission_denied)};
    return {value, {}};
  }
  std::error_code write(std::string_view v) override {
    ++writes;
    if (writeFails) return std::make_error_code(std::errc::permission_denied);
    // With sticky set the caller is told of success while the old value stays, so only reading it
    // back shows that the write did not take.
    if (!sticky) value = v;
    return {};
  }
  std::error_code remove() override {
    ++writes;
    if (writeFails) return std::make_error_code(std::errc::permission_denied);
    if (value.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (!sticky) value.clear();
    return {};
  }
};

// What reached the other subsystems.
struct linkRecord {
  std::string drives;
  std::vector<std::string> selected;
  std::string flowHost;
  std::string recent;
  bool flowPC = false;
  std::vector<bool> flowPCSet;
  std::string routerText = "protected";
  std::vector<std::string> tickets;
  int routerClosed = 0;
  int homeForgotten = 0;
  std::vector<bool> reverseNames;
  std::vector<viewOptions> history;
  std::vector<aiConfig> aiHanded;
  // Empty until the first call, so a test can tell "never called" from "called with false".
  std::optional<bool> trayIdle;
  int diskWakes = 0;
  std::string home;
  std::vector<std::string> restored;  // router access texts handed back at start
  std::vector<aiConfig> aiStarted;
};

// The functions capture r by reference, so the record must outlive the links made from it.
inline hostLinks recordingLinks(linkRecord& r) {
  hostLinks l;
  l.drives = [&r] { return r.drives; };
  l.selectDrives = [&r](const std::string& s) {
    r.drives = s;
    r.selected.push_back(s);
  };
  l.flowHost = [&r] { return r.flowHost; };
  l.setFlowHost = [&r](const std::string& s) { r.flowHost = s; };
  l.recentSource = [&r] { return r.recent; };
  l.setRecentSource = [&r](const std::string& s) { r.recent = s; };
  // Stands in for the flow source check: empty, or an address starting "192.168.".
  l.validSource = [](const std::string& s) { return s.empty() || s.starts_with("192.168."); };
  l.flowPC = [&r] { return r.flowPC; };
  l.setFlowPC = [&r](bool on) {
    r.flowPC = on;
    r.flowPCSet.push_back(on);
  };
  l.savedRouter = [&r] { return r.routerText; };
  l.useRouter = [&r](const std::string& t) {
    // Recorded before the answer, so refused texts appear too; only "good" is accepted.
    r.tickets.push_back(t);
    return t == "good";
  };
  l.closeRouter = [&r] { ++r.routerClosed; };
  l.forgetHome = [&r] { ++r.homeForgotten; };
  l.homeSource = [&r] { return r.home; };
  l.reverseNames = [&r](bool on) { r.reverseNames.push_back(on); };
  // The folder argument is dropped; only the options are recorded.
  l.configureHistory = [&r](const std::filesystem::path&, const viewOptions& v) {
    r.history.push_back(v);
  };
  l.handAI = [&r](const aiConfig& c) { r.aiHanded.push_back(c); };
  l.trayIdle = [&r](bool on) { r.trayIdle = on; };
  l.diskWake = [&r] { ++r.diskWakes; };
  l.restoreRouter = [&r](const std::string& s) { r.restored.push_back(s); };
  l.startAI = [&r](const aiConfig& c) { r.aiStarted.push_back(c); };
  return l;
}

inline const std::string testPage = "http://127.0.0.1:41234/Zq9x/";
inline const std::string testCommand = "\"/opt/monitor/monitor\"";

// A ready, shown host with a tray on two monitors (the primary and one to its right), its
// settings in a fresh temporary folder.
struct fakeHost {
  fakeHost() {
    d.root = root;
    d.ready = true;
    d.tray = true;
    // The second monitor begins at x = 1920, exactly where the first ends, so the two do not
    // overlap and a window can straddle them.
    port.list = {screen("DP-1", 0, 0, 1920, 1080, true), screen("HDMI-1", 1920, 0, 2560, 1440)};
    // Left, top, right, bottom: 800 by 600 px, wholly on the primary monitor. Both rectangles
    // start equal, as for a window never maximised.
    port.window = port.normal = {100, 100, 900, 700};
    port.shown = true;
  }
  ~fakeHost() {
    // A test may have left the folder read-only.
    std::error_code e;
    // Runs before the members are destroyed, so the scratch folder is writable again when its own
    // turn comes. The error_code overload keeps a failure from throwing out of a destructor.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, e);
  }
  // The links hold a reference to this object's record; a copy's links would write into the
  // original.
  fakeHost(const fakeHost&) = delete;

  // Members are built in this order and destroyed in reverse: root needs folder, links needs
  // record, and h needs everything above it.
  scratchFolder folder{"monitor-desktop"};
  std::filesystem::path root = folder.path();
  desktop d;
  fakePort port;
  linkRecord record;
  hostLinks links = recordingLinks(record);
  memoryStartup startup;
  hostScope h{d, port, links, startup, testCommand, testPage};
};

// GoogleTest builds a new fixture for each test, so each one starts with a fresh host and folder.
class hostTest : public ::testing::Test, public fakeHost {};

}  // namespace monitor::testing
