// The window host for real: GTK and WebKitGTK on an X server the test starts, pages from a
// loopback server of the test, and the host's deadlines shortened through its constructor.
#include <gtest/gtest.h>

#include "support/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gdk/gdk.h>

#include "desktop/run_window.h"
#include "settings/placement.h"
#include "support/page_server.h"
#include "support/x_display.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using testing::scratchFolder;
using namespace std::chrono_literals;
using testing::xDisplay;
using pageMap = std::map<std::string, std::string>;

// GTK binds a process to one display for good, so every test of a run shares one server.
xDisplay& sharedDisplay() {
  static std::unique_ptr<xDisplay> d = xDisplay::xvfb();
  return *d;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sharedDisplay().ok()) << "Xvfb did not start";
    setenv("DISPLAY", sharedDisplay().name().c_str(), 1);
    // Check folders land here, so the test sees whether they are removed.
    setenv("TMPDIR", temp.path().c_str(), 1);
    setenv("LOCALAPPDATA", (temp.path() / "appdata").c_str(), 1);
  }
  void TearDown() override { unsetenv("TMPDIR"); }

  // Runs the host in check mode for url; the exit status and what it printed.
  std::pair<int, std::string> runCheck(const std::string& url, std::chrono::milliseconds deadline) {
    desktopHost host({}, {deadline, deadline});
    ::testing::internal::CaptureStdout();
    int status = host.run(context::background(), url, true, false);
    return {status, ::testing::internal::GetCapturedStdout()};
  }

  bool checkFolderLeft() {
    for (auto& e : fs::directory_iterator(temp.path()))
      if (e.path().filename().string().starts_with("MONITOR-WindowTest-")) return true;
    return false;
  }

  scratchFolder temp;
};

// Posts "verified" only when the bridge and the check's start script ran before the page's own
// script: the order the host promises.
const std::string verifyingPage =
    "<html><head><script>"
    "if (window.chrome && window.chrome.webview && window.startHiddenLayers === 520 &&"
    "    window.monitorWindowCheck === true) window.chrome.webview.postMessage('verified');"
    "</script></head><body>check</body></html>";

TEST_F(HostTest, CheckPassesWhenThePageVerifies) {
  testing::pageServer pages(pageMap{{"/page/", verifyingPage}});
  auto started = std::chrono::steady_clock::now();
  auto [status, out] = runCheck(pages.url("/page/"), 20s);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Windows WebView2 verified=true monitors=1\n"), std::string::npos) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s)
      << "ended by the page, not the deadline";
  EXPECT_FALSE(checkFolderLeft());
}

TEST_F(HostTest, CheckFailsWithStatus3AtTheDeadline) {
  testing::pageServer pages(pageMap{{"/page/", "<html><body>never verifies</body></html>"}});
  auto started = std::chrono::steady_clock::now();
  auto [status, out] = runCheck(pages.url("/page/"), 3s);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(status, exitCheckFailed);
  EXPECT_NE(out.find("Windows WebView2 verified=false monitors=1\n"), std::string::npos) << out;
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 15s);
  EXPECT_FALSE(checkFolderLeft());
}

TEST_F(HostTest, MessagesFromAnotherAddressAreIgnored) {
  // The page moves on to another address whose document would verify: nothing it sends counts.
  testing::pageServer pages(
      pageMap{{"/page/", "<html><body><script>location.replace('/other/')</script></body></html>"},
              {"/other/", verifyingPage}});
  auto [status, out] = runCheck(pages.url("/page/"), 4s);
  EXPECT_EQ(status, exitCheckFailed);
  EXPECT_NE(out.find("verified=false"), std::string::npos) << out;
}

TEST_F(HostTest, APageThatCannotLoadEndsWithStatus1) {
  // Nothing listens on the page's port: the web view reports the failed load.
  std::string dead;
  {
    // A port that was free a moment ago and has nobody listening now.
    testing::pageServer gone(pageMap{});
    dead = gone.url("/page/");
  }
  auto [status, out] = runCheck(dead, 20s);
  EXPECT_EQ(status, exitViewFailed);
  EXPECT_FALSE(checkFolderLeft());
}

TEST_F(HostTest, CancellingTheContextClosesAndSavesTheWindow) {
  // Normal mode: the page stores two values; the process context then ends from another
  // thread, as an interrupt would, and the window closes through its close path.
  testing::pageServer pages(pageMap{{"/page/",
                                     "<html><body><script>"
                                     "window.chrome.webview.postMessage('color2');"
                                     "window.chrome.webview.postMessage('layers:520');"
                                     "window.chrome.webview.postMessage('layers:1024');"
                                     "</script></body></html>"}});
  auto ctx = context::background();
  std::thread interrupt([ctx] {
    std::this_thread::sleep_for(4s);
    ctx->cancel();
  });
  desktopHost host({});
  int status = host.run(ctx, pages.url("/page/"), false, false);
  interrupt.join();
  EXPECT_EQ(status, 0);
  std::ifstream in(temp.path() / "appdata" / "KESTO" / "Monitor" / "window.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto stored = decodePlacement(text);
  ASSERT_TRUE(stored) << text;
  EXPECT_EQ(stored->ClusterColor, 2);
  EXPECT_EQ(stored->HiddenLayers, 520) << "1024 is out of range and must be ignored";
  EXPECT_EQ(stored->Device, "screen");
  EXPECT_GT(stored->Width, 0);
}

}  // namespace
}  // namespace monitor

namespace monitor {
namespace {

// Two monitors side by side from Xorg's dummy driver, arranged with xrandr, under a window
// manager (maximising is the window manager's to do). The page moves the window to the second
// monitor and then to full screen; screenshots of each step are kept under the build folder.
TEST(HostOnTwoMonitors, ScreenMessageMovesAndMaximisesThere) {
  if (gdk_display_get_default()) GTEST_SKIP() << "GTK is bound to another display; run alone";
  scratchFolder folder("two-monitors");
  auto x = xDisplay::dummyXorg(folder.path(), 3840, 1080);
  ASSERT_TRUE(x->ok()) << "Xorg with the dummy driver did not start";
  x->run(
      "xrandr --newmode 1920x1080_60 173.00 1920 2048 2248 2576 1080 1083 1088 1120 "
      "-hsync +vsync");
  x->run("xrandr --addmode DUMMY0 1920x1080_60");
  x->run("xrandr --addmode DUMMY1 1920x1080_60");
  x->run(
      "xrandr --output DUMMY0 --mode 1920x1080_60 --pos 0x0 --primary "
      "--output DUMMY1 --mode 1920x1080_60 --pos 1920x0");
  ASSERT_NE(x->run("xrandr --listmonitors").find("Monitors: 2"), std::string::npos);
  auto wm = x->start("/usr/bin/openbox", {});
  setenv("DISPLAY", x->name().c_str(), 1);
  setenv("LOCALAPPDATA", (folder.path() / "appdata").c_str(), 1);

  testing::pageServer pages(
      pageMap{{"/page/",
               "<html><body style='background:#030711;color:#8cf;font:48px sans-serif'>"
               "<p id=t>MONITOR test page</p><script>"
               "const post = (m) => window.chrome.webview.postMessage(m);"
               "window.windowState = (s) => { document.getElementById('t').textContent ="
               "  s.Screens.join(' | ') + ' / active ' + s.Active + (s.Full ? ' / full' : ''); };"
               "setTimeout(() => post('window:screen:1'), 2000);"
               "setTimeout(() => post('window:full'), 4500);"
               "</script></body></html>"}});
  fs::path shots = fs::path(MONITOR_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  auto ctx = context::background();
  std::string movedGeometry, movedState, afterUnplug;
  std::optional<placement> movedStored;
  auto storedNow = [&] {
    std::ifstream in(folder.path() / "appdata" / "KESTO" / "Monitor" / "window.json");
    return decodePlacement(std::string((std::istreambuf_iterator<char>(in)), {}));
  };
  std::thread observer([&] {
    auto at = std::chrono::steady_clock::now();
    auto shot = [&](std::chrono::milliseconds when, const char* name) {
      std::this_thread::sleep_until(at + when);
      x->run("import -window root '" + (shots / name).string() + "'");
    };
    shot(1500ms, "two-monitors-start.png");
    shot(4000ms, "two-monitors-moved.png");
    movedGeometry = x->run("xdotool search --onlyvisible --name '^MONITOR$' getwindowgeometry");
    movedStored = storedNow();
    movedState = x->run("xprop -id $(DISPLAY=" + x->name() +
                        " xdotool search --onlyvisible --name '^MONITOR$') _NET_WM_STATE");
    shot(6500ms, "two-monitors-full.png");
    // The second monitor goes away under the full-screen window: it is fitted to the one left.
    x->run("xrandr --output DUMMY1 --off");
    shot(8500ms, "two-monitors-unplugged.png");
    afterUnplug = x->run("xdotool search --onlyvisible --name '^MONITOR$' getwindowgeometry");
    ctx->cancel();
  });
  desktopHost host({});
  int status = host.run(ctx, pages.url("/page/"), false, false);
  observer.join();
  EXPECT_EQ(status, 0);
  EXPECT_NE(movedGeometry.find("Position: 19"), std::string::npos)
      << "on the second monitor, which starts at x = 1920: " << movedGeometry;
  EXPECT_NE(movedState.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << movedState;
  ASSERT_TRUE(movedStored);
  EXPECT_EQ(movedStored->Device, "DUMMY1");
  EXPECT_TRUE(movedStored->Maximized);

  EXPECT_NE(afterUnplug.find("Position: 0,0"), std::string::npos) << afterUnplug;
  EXPECT_NE(afterUnplug.find("Geometry: 1920x1080"), std::string::npos) << afterUnplug;

  auto stored = storedNow();
  ASSERT_TRUE(stored);
  // The last save came from the first monitor, where the window now is: another monitor's
  // geometry and maximised state are never carried over.
  EXPECT_EQ(stored->Device, "DUMMY0");
  EXPECT_FALSE(stored->Maximized);
  EXPECT_TRUE(stored->Full);
}

}  // namespace
}  // namespace monitor
