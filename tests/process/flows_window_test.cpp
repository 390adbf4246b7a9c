// The flow map in the program's own window (WebKitGTK under Xvfb), driven with xdotool: the
// source switches the page posts reach the real message handler, which stores them. The program
// runs in a network namespace of its own with only loopback, so its private source (a LAN
// address) fails at once without any traffic leaving the test.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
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

}  // namespace
}  // namespace monitor::testing
