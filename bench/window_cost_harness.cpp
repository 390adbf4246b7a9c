// The window as a user runs it, under an Xvfb of its own: the cold start until the page shows its
// first sample, and the cost of the whole process tree (program and web view helpers) in the desk
// view, as the own-usage watcher computes it and as /proc tells it.
// Usage: window_cost_harness [seconds=60]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/scratch_folder.h"
#include "support/x_display.h"
#include "telemetry/procfs_linux.h"
#include "telemetry/usage.h"

using namespace std::chrono_literals;
using monitor::testing::childProcess;
using monitor::testing::scratchFolder;
using monitor::testing::xDisplay;

namespace {

// Pixels clearly brighter than the page's dark background: text, charts and cards.
long brightPixels(Display* x) {
  Window root = DefaultRootWindow(x);
  XWindowAttributes a;
  XGetWindowAttributes(x, root, &a);
  XImage* img = XGetImage(x, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  long n = 0;
  for (int y = 0; y < a.height; y += 2)
    for (int xx = 0; xx < a.width; xx += 2) {
      unsigned long p = XGetPixel(img, xx, y);
      if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 300) ++n;
    }
  XDestroyImage(img);
  return n;
}

struct treeFigures {
  double cpuSeconds = 0;
  double privateMiB = 0;
  int processes = 0;
};

// Every descendant of root through /proc parent links, with their times and private memory.
treeFigures procTree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, double> seconds;
  DIR* d = opendir("/proc");
  std::string text;
  while (auto* e = readdir(d)) {
    auto pid = monitor::parsePid(e->d_name);
    if (!pid || !monitor::readSmallFile("/proc/" + std::string(e->d_name) + "/stat", text))
      continue;
    auto stat = monitor::parseProcessStat(text);
    if (!stat) continue;
    parent[static_cast<pid_t>(*pid)] = static_cast<pid_t>(stat->ppid);
    seconds[static_cast<pid_t>(*pid)] =
        static_cast<double>(stat->utime + stat->stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  closedir(d);
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, pp] : parent)
      if (tree.count(pp) && tree.insert(pid).second) grew = true;
  }
  treeFigures t;
  for (pid_t pid : tree) {
    t.cpuSeconds += seconds[pid];
    ++t.processes;
    auto smaps = monitor::readSmallFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (auto kb = smaps ? monitor::privateKilobytes(*smaps) : std::nullopt)
      t.privateMiB += static_cast<double>(*kb) / 1024.0;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  auto x = xDisplay::xvfb("1920x1080x24");
  if (!x->ok()) {
    std::printf("Xvfb did not start\n");
    return 1;
  }
  Display* display = XOpenDisplay(x->name().c_str());
  scratchFolder folder("window-cost");
  long before = brightPixels(display);

  auto started = std::chrono::steady_clock::now();
  childProcess m(MONITOR_EXE, {},
                 {x->env(), "LOCALAPPDATA=" + (folder.path() / "appdata").string(),
                  "XDG_CONFIG_HOME=" + (folder.path() / "config").string()});
  // The screen's look every 20 ms for 8 s; the first sample is painted once the readouts are
  // there, taken as the moment the look reaches 90 % of what it settles to.
  std::vector<std::pair<double, long>> looks;
  while (std::chrono::steady_clock::now() - started < 8s) {
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    looks.emplace_back(t, brightPixels(display));
    std::this_thread::sleep_for(20ms);
  }
  long settled = looks.back().second;
  double firstShown = -1, painted = -1;
  for (auto [t, n] : looks) {
    if (firstShown < 0 && n > before) firstShown = t;
    if (painted < 0 && n >= settled * 9 / 10) painted = t;
  }
  std::printf(
      "cold start: window content first seen %.2f s, first sample painted %.2f s "
      "(goal < 1.5 s)\n",
      firstShown, painted);

  monitor::usageWatcher watcher({static_cast<std::uint32_t>(m.pid())});
  watcher.pass();
  auto from = procTree(m.pid());
  auto t0 = std::chrono::steady_clock::now();
  double watcherCPU = 0, watcherMemory = 0;
  int passes = 0;
  for (int i = 0; i < seconds / 2; ++i) {
    std::this_thread::sleep_until(t0 + (i + 1) * 2s);
    if (auto u = watcher.pass(); u && u->CPU && u->Memory) {
      watcherCPU += *u->CPU;
      watcherMemory = *u->Memory;
      ++passes;
    }
  }
  auto to = procTree(m.pid());
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  double procCPU = (to.cpuSeconds - from.cpuSeconds) / elapsed * 100.0;
  double meanWatcher = passes ? watcherCPU / passes * static_cast<double>(cores) : 0;
  std::printf("desk view for %.0f s, %d processes in the tree\n", elapsed, to.processes);
  std::printf("  /proc:              CPU %.2f %% of one core, private memory %.1f MiB\n", procCPU,
              to.privateMiB);
  std::printf("  own-usage watcher:  CPU %.2f %% of one core, memory %.1f MiB (%d passes)\n",
              meanWatcher, watcherMemory, passes);
  std::printf("  goals: under 6 %% of one core and under 250 MiB private\n");
  m.signal(SIGTERM);
  m.wait(10s);
  XCloseDisplay(display);
  return 0;
}
