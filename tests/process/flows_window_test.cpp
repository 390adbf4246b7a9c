// The flow map in the program's own window (WebKitGTK under Xvfb), driven with xdotool: the
// source switches the page posts reach the real message handler, which stores them. The program
// runs in a network namespace of its own with only loopback, so its private source (a LAN
// address) fails at once without any traffic leaving the test. In the second test the wizard logs
// in to a fake RouterOS that lives in that namespace beside the program.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "router/routeros_fake_test.h"
#include "support/child_process.h"
#include "support/folder_bytes.h"
#include "support/read_file.h"
#include "support/scratch_folder.h"
#include "support/x_display.h"

namespace monitor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The settings as a user left them: the flow scene chosen, the home network from a private source.
void writeSettings(const fs::path& settings) {
  fs::create_directories(settings);
  std::ofstream(settings / "window.json")
      << R"({"View":{"Configured":true,"Scene":2,"Mode":"desk","Masks":[0,0,0,0,0,0],)"
         R"("Palettes":[0,0,0,0,0,0],"Paused":true,"Points":false,"Record":false,"DNS":false,)"
         R"("ShowIdle":false,"Days":7},"FlowPC":false,"FlowHost":"192.168.1.20"})";
}

// The value of "FlowPC" in window.json ("false" when the program leaves the key out), or "" before
// the program has written the file itself (it writes it indented).
std::string flowPC(const fs::path& settings) {
  std::string text = readFile(settings / "window.json");
  if (text.find("\n  \"View\"") == std::string::npos) return "";
  auto at = text.find("\"FlowPC\"");
  if (at == std::string::npos) return "false";
  at = text.find_first_not_of(": ", at + 8);
  return text.substr(at, text.compare(at, 4, "true") == 0 ? 4 : 5);
}

std::string mainWindow(const xDisplay& x) {
  std::istringstream ids(x.run("xdotool search --onlyvisible --name '^MONITOR$'"));
  for (std::string id; std::getline(ids, id);) {
    if (x.run("xdotool getwindowgeometry " + id).find("Geometry: 24x") == std::string::npos)
      return id;
  }
  return {};
}

TEST(FlowMapWindow, SourceSwitchesReachTheProgram) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  auto x = xDisplay::xvfb("1600x900x24");
  ASSERT_TRUE(x->ok());
  scratchFolder folder("flow-window");
  fs::path settings = folder.path() / "appdata" / "KESTO" / "Monitor";
  writeSettings(settings);
  std::vector<std::string> env{"LOCALAPPDATA=" + (folder.path() / "appdata").string(),
                               "TMPDIR=" + folder.path().string(),
                               "XDG_CONFIG_HOME=" + (folder.path() / "config").string(), x->env()};
  childProcess m("/usr/bin/unshare",
                 {"-n", "/bin/sh", "-c", std::string("ip link set lo up && exec ") + MONITOR_EXE},
                 env);
  ASSERT_TRUE(m.started());
  std::string window;
  ASSERT_TRUE(xDisplay::waitFor([&] { return !(window = mainWindow(*x)).empty(); }, 20s));
  ASSERT_NE(x->run("xdotool getwindowgeometry " + window).find("Geometry: 1280x720"),
            std::string::npos)
      << "the fixed layout these clicks are placed for";
  // The page needs its first flows answer (the private source's error) before "ПК" does anything.
  ASSERT_TRUE(xDisplay::waitFor([&] { return flowPC(settings) == "false"; }, 10s))
      << readFile(settings / "window.json");
  std::this_thread::sleep_for(4s);
  fs::path shots = fs::path(MONITOR_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  x->run("import -window root '" + (shots / "flows-window-home.png").string() + "'");

  // "ПК" posts "flow:" with nothing: the program shows this PC and stores it.
  x->run("xdotool mousemove --window " + window + " 49 96 click 1");
  EXPECT_TRUE(xDisplay::waitFor([&] { return flowPC(settings) == "true"; }, 5s));
  std::this_thread::sleep_for(3s);
  x->run("import -window root '" + (shots / "flows-window-pc.png").string() + "'");

  // "Дом" with a home source known posts "source:home": back to the home network.
  x->run("xdotool mousemove --window " + window + " 102 96 click 1");
  EXPECT_TRUE(xDisplay::waitFor([&] { return flowPC(settings) == "false"; }, 5s));
  EXPECT_NE(readFile(settings / "window.json").find("\"FlowHost\": \"192.168.1.20\""),
            std::string::npos)
      << readFile(settings / "window.json");
  m.signal(SIGTERM);
  EXPECT_TRUE(m.wait(10s));
}

// A window's pixels as the X server shows them (binary PPM).
struct screenPixels {
  int width = 0;
  int height = 0;
  std::string rgb;

  // How much bluer than red the box is on average: the pressed source button has a cyan ground.
  double cyan(int left, int top, int w, int h) const {
    double sum = 0;
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x) {
        auto p = reinterpret_cast<const unsigned char*>(rgb.data()) + 3 * (y * width + x);
        sum += (p[1] + p[2]) / 2.0 - p[0];
      }
    return sum / (w * h);
  }
};

// The window's pixels, also kept as a PNG to be looked at.
screenPixels grab(const xDisplay& x, const std::string& window, const fs::path& shots,
                  const std::string& name) {
  x.run("import -window " + window + " '" + (shots / (name + ".png")).string() + "'");
  auto ppm = shots / (name + ".ppm");
  x.run("import -window " + window + " -depth 8 '" + ppm.string() + "'");
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int max = 0;
  screenPixels s;
  in >> magic >> s.width >> s.height >> max;
  in.get();
  s.rgb.assign(std::istreambuf_iterator<char>(in), {});
  fs::remove(ppm);
  if (magic != "P6" || max != 255 || s.rgb.size() != std::size_t(3 * s.width * s.height)) s = {};
  return s;
}

// Inside the source buttons "ПК" and "Дом" of the fixed layout, and the button that opens the
// wizard ("Подключить роутер").
constexpr int pcButton[] = {32, 87, 36, 16};
constexpr int homeButton[] = {80, 87, 46, 16};
constexpr const char* configButton = "1176 95";

double cyan(const screenPixels& s, const int (&box)[4]) {
  return s.cyan(box[0], box[1], box[2], box[3]);
}

// The wizard in the window: opened from the map's "Подключить роутер", the MikroTik target typed
// and probed, the login given with the plain-API consent and "remember" ticked. The ticket the
// page posts is adopted by the program: it stores the protected login and this PC is no longer
// the source, and the map goes on reading the router it adopted.
TEST(FlowMapWindow, WizardLoginIsAdoptedByTheProgram) {
  auto why = fake::inPrivateNetwork([] {
    fake::routerThread router;
    auto commands = [&] { return router.read([&] { return router.device.commands.size(); }); };

    auto x = xDisplay::xvfb("1600x900x24", true);
    ASSERT_TRUE(x->ok());
    scratchFolder folder("wizard-window");
    fs::path settings = folder.path() / "appdata" / "KESTO" / "Monitor";
    fs::create_directories(settings);
    std::ofstream(settings / "window.json")
        << R"({"View":{"Configured":true,"Scene":2,"Mode":"desk","Masks":[0,0,0,0,0,0],)"
           R"("Palettes":[0,0,0,0,0,0],"Paused":true,"Points":false,"Record":false,"DNS":false,)"
           R"("ShowIdle":false,"Days":7},"FlowPC":true})";
    childProcess m(
        MONITOR_EXE, {},
        {"LOCALAPPDATA=" + (folder.path() / "appdata").string(), "TMPDIR=" + folder.path().string(),
         "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
         // No session keyring: the stored login's key stays in the test's folder.
         "DBUS_SESSION_BUS_ADDRESS=", x->env()});
    ASSERT_TRUE(m.started());
    std::string window;
    ASSERT_TRUE(xDisplay::waitFor([&] { return !(window = mainWindow(*x)).empty(); }, 20s));
    ASSERT_NE(x->run("xdotool getwindowgeometry " + window).find("Geometry: 1280x720"),
              std::string::npos);
    ASSERT_TRUE(xDisplay::waitFor([&] { return flowPC(settings) == "true"; }, 10s))
        << readFile(settings / "window.json");
    std::this_thread::sleep_for(3s);
    fs::path shots = fs::path(MONITOR_BINARY_DIR) / "artifacts";
    fs::create_directories(shots);
    auto before = grab(*x, window, shots, "wizard-window-pc");
    ASSERT_GT(before.width, 0);
    EXPECT_GT(cyan(before, pcButton), cyan(before, homeButton) + 10) << "\"ПК\" is pressed";

    auto keys = [&](const std::string& k) { x->run("xdotool key --delay 60 " + k); };
    auto type = [&](const std::string& t) { x->run("xdotool type --delay 40 '" + t + "'"); };
    x->run("xdotool mousemove --window " + window + " " + configButton + " click 1");
    std::this_thread::sleep_for(1500ms);
    // The target panel has the focus on its heading; then address, port, and Enter to probe.
    keys("Tab");
    type("192.168.88.1");
    keys("Tab ctrl+a");
    type(std::to_string(router.server->port()));
    keys("Return");
    auto accepted = [&] {
      return router.read([&] { return std::size_t(router.server->accepted()); });
    };
    ASSERT_TRUE(xDisplay::waitFor([&] { return accepted() >= 1; }, 8s))
        << "the probe reached the router";
    std::this_thread::sleep_for(1500ms);
    x->run("import -window " + window + " '" + (shots / "wizard-window-login.png").string() + "'");
    // The login panel: user, password, the consent and "remember", back to the password, Enter.
    keys("Tab");
    type("monitor");
    keys("Tab");
    type("window-secret-7");
    keys("Tab space Tab space shift+Tab shift+Tab Return");
    ASSERT_TRUE(xDisplay::waitFor([&] { return flowPC(settings) == "false"; }, 15s))
        << readFile(settings / "window.json");
    std::string stored = readFile(settings / "window.json");
    EXPECT_NE(stored.find("\"RouterAccess\": \""), std::string::npos) << stored;
    EXPECT_EQ(folderBytes(settings).find("window-secret-7"), std::string::npos)
        << "the password is kept protected";
    const std::vector<std::string> login{"/login", "=name=monitor", "=password=window-secret-7"};
    EXPECT_EQ(router.read([&] {
      return std::size_t(!router.device.commands.empty() && router.device.commands[0] == login);
    }),
              1u)
        << "the typed login reached the router";
    // The map now polls the adopted session: the router keeps being read.
    auto adopted = commands();
    EXPECT_TRUE(xDisplay::waitFor([&] { return commands() > adopted; }, 6s));
    std::this_thread::sleep_for(2s);
    auto after = grab(*x, window, shots, "wizard-window-home");
    ASSERT_GT(after.width, 0);
    EXPECT_GT(cyan(after, homeButton), cyan(after, pcButton) + 10) << "\"Дом\" is pressed";

    m.signal(SIGTERM);
    EXPECT_TRUE(m.wait(10s));
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace monitor::testing
