// The program's window as a user meets it, on X servers the tests start: the window check, the
// single running copy, and the tray icon with its menu, driven with xdotool as a person would.
#include <signal.h>

#include <chrono>
#include <cstdio>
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

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool anyCheckFolder(const fs::path& folder) {
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("MONITOR-WindowTest-")) return true;
  return false;
}

// The program with its settings in folder and its temporary files beside them.
std::unique_ptr<childProcess> startMonitor(const xDisplay* x, const fs::path& folder,
                                           std::vector<std::string> args = {}) {
  std::vector<std::string> env{"LOCALAPPDATA=" + (folder / "appdata").string(),
                               "TMPDIR=" + folder.string(),
                               "XDG_CONFIG_HOME=" + (folder / "config").string()};
  env.push_back(x ? x->env() : "DISPLAY=");
  return std::make_unique<childProcess>(MONITOR_EXE, args, env);
}

// The program's own stderr too, through a shell.
std::unique_ptr<childProcess> startMonitorWithErrors(const fs::path& folder,
                                                     const std::string& args) {
  std::string command = "env -u DISPLAY LOCALAPPDATA='" + (folder / "appdata").string() +
                        "' TMPDIR='" + folder.string() + "' " + MONITOR_EXE + " " + args + " 2>&1";
  return std::make_unique<childProcess>("/bin/sh", std::vector<std::string>{"-c", command});
}

fs::path settingsOf(const fs::path& folder) {
  return folder / "appdata" / "KESTO" / "Monitor";
}

// A top-level window titled exactly "MONITOR" that is mapped: "" when there is none.
std::string shownWindow(const xDisplay& x) {
  auto ids = lines(x.run("xdotool search --onlyvisible --name '^MONITOR$'"));
  for (auto& id : ids) {
    // The tray icon's plug carries the title too, and may not have its 24 × 22 yet when it is
    // first shown; the main window is the large one.
    auto geometry = x.run("xdotool getwindowgeometry " + id);
    std::size_t at = geometry.find("Geometry: ");
    int width = 0, height = 0;
    if (at != std::string::npos &&
        std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 &&
        width >= 200 && height >= 200)
      return id;
  }
  return {};
}

TEST(WindowCheck, PassesBesideARunningCopyAndRemovesItsFolder) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  scratchFolder folder("window-check");
  // A normal copy holds the settings folder's lock; the check takes none, so it still runs.
  auto normal = startMonitor(x.get(), folder.path());
  ASSERT_TRUE(xDisplay::waitFor(
      [&] { return fs::exists(settingsOf(folder.path()) / "window.json"); }, 20s));
  auto m = startMonitor(x.get(), folder.path(), {"-window-check"});
  std::string out = m->readAll(60s);
  auto status = m->wait(10s);
  ASSERT_TRUE(status);
  auto all = lines(out);
  ASSERT_GE(all.size(), 2u) << out;
  EXPECT_EQ(all.back(), "Windows WebView2 verified=true monitors=1") << out;
  EXPECT_TRUE(all[all.size() - 2].starts_with("Usage {")) << out;
  EXPECT_EQ(*status, 0) << out;
  EXPECT_FALSE(anyCheckFolder(folder.path()));
  EXPECT_EQ(readFile(settingsOf(folder.path()) / "window.json").find("18901"), std::string::npos)
      << "the check keeps its settings in its own folder";
  normal->signal(SIGTERM);
  EXPECT_EQ(normal->wait(10s), std::optional<int>(0));
}

TEST(StartupError, ADialogCaptionedMonitorWhenADisplayExists) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  scratchFolder folder("startup-error");
  // The settings folder cannot be made: a file stands where its parent should be.
  std::ofstream(folder.path() / "appdata") << "not a folder";
  auto m = startMonitor(x.get(), folder.path());
  std::string dialog;
  ASSERT_TRUE(xDisplay::waitFor(
      [&] { return !(dialog = x->run("xdotool search --onlyvisible --name '^MONITOR$'")).empty(); },
      20s));
  fs::path shots = fs::path(MONITOR_BINARY_DIR) / "artifacts";
  fs::create_directories(shots);
  x->run("import -window root '" + (shots / "startup-error.png").string() + "'");
  EXPECT_FALSE(m->wait(500ms)) << "the program waits until the message is read";
  // Its one button, "OK", runs along the bottom of the dialog.
  auto geometry = x->run("xdotool getwindowgeometry " + dialog);
  int w = 0, h = 0;
  std::sscanf(geometry.c_str() + geometry.find("Geometry: ") + 10, "%dx%d", &w, &h);
  x->run("xdotool mousemove --window " + dialog + " " + std::to_string(w / 2) + " " +
         std::to_string(h - 15) + " click 1");
  auto status = m->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST(PanelCheck, MeasuresForItsWholeRunAndReports) {
  auto x = xDisplay::xvfb("1920x1080x24");
  ASSERT_TRUE(x->ok());
  scratchFolder folder("panel-check");
  auto started = std::chrono::steady_clock::now();
  auto m = startMonitor(x.get(), folder.path(), {"-panel-check"});
  std::string out = m->readAll(90s);
  auto status = m->wait(10s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status);
  auto all = lines(out);
  ASSERT_GE(all.size(), 2u) << out;
  int samples = 0;
  for (auto& l : all) samples += l.starts_with("UsageSample {") ? 1 : 0;
  // One own-usage line every 2 s over the 40 s measurement at least.
  EXPECT_GE(samples, 20) << out;
  EXPECT_TRUE(all[all.size() - 2].starts_with("Usage {")) << out;
  bool verified = all.back() == "Windows WebView2 verified=true monitors=1";
  EXPECT_TRUE(verified || all.back() == "Windows WebView2 verified=false monitors=1") << out;
  EXPECT_EQ(*status, verified ? 0 : 3);
  // The page verifies after 40 s at the earliest; the host's deadline is 55 s.
  EXPECT_GE(took, 40s);
  EXPECT_LT(took, 70s);
  EXPECT_FALSE(anyCheckFolder(folder.path()));
}

TEST(WindowCheck, WithoutADisplay) {
  scratchFolder folder("window-nodisplay");
  struct row {
    std::string args;
    int status;
  } rows[] = {{"-window-check", 3}, {"", 0}};
  for (const auto& r : rows) {
    auto m = startMonitorWithErrors(folder.path(), r.args);
    std::string out = m->readAll(30s);
    auto status = m->wait(10s);
    ASSERT_TRUE(status) << r.args;
    EXPECT_EQ(*status, r.status) << r.args << ": " << out;
    EXPECT_NE(out.find("Не удалось создать окно MONITOR"), std::string::npos) << out;
    EXPECT_FALSE(anyCheckFolder(folder.path()));
  }
}

// The window lives in a module beside the program: a copy of the program without it cannot make
// its window even on a display, and says why, as it does without a display.
TEST(WindowCheck, WithoutTheWindowModule) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x);
  scratchFolder folder("window-nomodule");
  fs::create_directories(folder.path() / "bin");
  fs::copy_file(MONITOR_EXE, folder.path() / "bin" / "monitor");
  std::string command = "env " + x->env() + " LOCALAPPDATA='" +
                        (folder.path() / "appdata").string() + "' TMPDIR='" +
                        folder.path().string() + "' '" +
                        (folder.path() / "bin" / "monitor").string() + "' -window-check 2>&1";
  childProcess m("/bin/sh", {"-c", command});
  std::string out = m.readAll(30s);
  auto status = m.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3) << out;
  EXPECT_NE(out.find("monitor-window.so not found"), std::string::npos) << out;
  EXPECT_NE(out.find("Не удалось создать окно MONITOR"), std::string::npos) << out;
}

TEST(SingleInstance, ASecondCopyWakesTheFirstAndEndsQuietly) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  auto wm = x->start("/usr/bin/openbox", {});
  scratchFolder folder("single-instance");
  auto first = startMonitor(x.get(), folder.path());
  std::string window;
  ASSERT_TRUE(xDisplay::waitFor([&] { return !(window = shownWindow(*x)).empty(); }, 20s));
  ASSERT_TRUE(xDisplay::waitFor(
      [&] { return fs::exists(settingsOf(folder.path()) / "window.json"); }, 10s));
  x->run("xdotool windowminimize " + window);
  ASSERT_TRUE(xDisplay::waitFor([&] { return shownWindow(*x).empty(); }, 5s));

  auto started = std::chrono::steady_clock::now();
  auto second = startMonitor(x.get(), folder.path());
  std::string secondOut = second->readAll(5s);
  auto secondStatus = second->wait(5s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(secondStatus);
  EXPECT_EQ(*secondStatus, 0);
  EXPECT_EQ(secondOut, "") << "a second copy says nothing";
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(xDisplay::waitFor([&] { return shownWindow(*x) == window; }, 5s))
      << "the first copy's window is shown again";

  first->signal(SIGTERM);
  auto firstStatus = first->wait(10s);
  ASSERT_TRUE(firstStatus);
  EXPECT_EQ(*firstStatus, 0);
}

TEST(Tray, TheIconIsEmbeddedAndExitFromItsMenuSavesAndQuits) {
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  std::vector<std::string> trayArgs{"--edge",      "bottom",  "--align",  "right",
                                    "--widthtype", "request", "--height", "24"};
  auto tray = x->start("/usr/bin/trayer", trayArgs);
  scratchFolder folder("tray");
  // A window stored in its normal state, so a move changes what is stored.
  fs::create_directories(settingsOf(folder.path()));
  std::ofstream(settingsOf(folder.path()) / "window.json")
      << R"({"Device": "screen", "X": 100, "Y": 100, "Width": 800, "Height": 600})";
  auto m = startMonitor(x.get(), folder.path());
  std::string window;
  ASSERT_TRUE(xDisplay::waitFor([&] { return !(window = shownWindow(*x)).empty(); }, 20s));

  // The icon is embedded when its window sits inside the tray's panel window.
  auto iconOf = [&] {
    std::size_t panelIndent = std::string::npos;
    for (auto& line : lines(x->run("xwininfo -root -tree"))) {
      std::size_t indent = line.find_first_not_of(' ');
      if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
        panelIndent = indent;
      } else if (panelIndent != std::string::npos && indent <= panelIndent) {
        panelIndent = std::string::npos;
      } else if (panelIndent != std::string::npos &&
                 line.find("\"MONITOR\"") != std::string::npos) {
        return line;
      }
    }
    return std::string();
  };
  std::string icon;
  ASSERT_TRUE(xDisplay::waitFor([&] { return !(icon = iconOf()).empty(); }, 10s))
      << x->run("xwininfo -root -tree");
  // The tray host goes and comes back: the icon comes back with it.
  tray.reset();
  ASSERT_TRUE(xDisplay::waitFor([&] { return iconOf().empty(); }, 10s));
  tray = x->start("/usr/bin/trayer", trayArgs);
  ASSERT_TRUE(xDisplay::waitFor([&] { return !(icon = iconOf()).empty(); }, 10s));

  // A move the close must save: the window's new place ends up in window.json. The program may
  // still be placing the window where it was stored: move it only once it sits there, and go on
  // once the move holds.
  auto at = [&](const std::string& where) {
    return x->run("xdotool getwindowgeometry " + window).find("Position: " + where + " ") !=
           std::string::npos;
  };
  ASSERT_TRUE(xDisplay::waitFor([&] { return at("100,100"); }, 10s))
      << x->run("xdotool getwindowgeometry " + window);
  x->run("timeout 5 xdotool windowmove --sync " + window + " 40 30");
  ASSERT_TRUE(xDisplay::waitFor([&] { return at("40,30"); }, 10s))
      << x->run("xdotool getwindowgeometry " + window);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(at("40,30")) << "the move holds";
  std::string id = icon.substr(icon.find("0x"), icon.find(' ', icon.find("0x")) - icon.find("0x"));
  x->run("xdotool mousemove --window " + id + " 12 11 click 3");
  ASSERT_TRUE(xDisplay::waitFor(
      [&] {
        return x->run("xdotool search --onlyvisible --class monitor").find('\n') !=
               std::string::npos;
      },
      5s));
  // "Выход" is the menu's last item.
  x->run("xdotool key Up");
  x->run("xdotool key Return");
  auto status = m->wait(15s);
  ASSERT_TRUE(status) << "Выход ends the program";
  EXPECT_EQ(*status, 0);
  std::string saved = readFile(settingsOf(folder.path()) / "window.json");
  EXPECT_NE(saved.find("\"X\": 40"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"Y\": 30"), std::string::npos) << saved;
  EXPECT_TRUE(iconOf().empty()) << "the icon leaves with the program";
}

}  // namespace
}  // namespace monitor::testing
