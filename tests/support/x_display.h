#pragma once
// An X server that a test starts itself, on a display number the server picks (-displayfd), so
// tests running side by side never collide: Xvfb, or Xorg with the dummy video driver for more
// than one monitor. Helpers run X tools (xdotool, xrandr, trayer) against it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wait_for.h"

namespace monitor::testing {

class xDisplay {
 public:
  // Xvfb with one screen of the given size ("1280x1024x24").
  // inPrivateNetwork: the server runs in a network namespace of its own, with its clients. It
  // then listens on its abstract socket only: display numbers are chosen per namespace, but the
  // socket files in /tmp/.X11-unix are shared, and another test's file would be replaced.
  static std::unique_ptr<xDisplay> xvfb(const std::string& screen = "1280x1024x24",
                                        bool inPrivateNetwork = false);
  // Xorg with the dummy driver and a written config; folder keeps the config and the log.
  static std::unique_ptr<xDisplay> dummyXorg(const std::filesystem::path& folder, int width,
                                             int height);
  ~xDisplay();

  bool ok() const { return !name_.empty(); }
  // ":N"
  const std::string& name() const { return name_; }
  // "DISPLAY=:N", for a child's environment.
  std::string env() const { return "DISPLAY=" + name_; }

  // Runs a shell command with DISPLAY set to this server; its standard output, trimmed.
  std::string run(const std::string& command) const;
  // Starts a long-running X client (a tray, a window manager) on this display.
  std::unique_ptr<childProcess> start(const std::string& program,
                                      const std::vector<std::string>& args) const;

  // Calls probe every 50 ms until it is true or limit passes; the last answer.
  template <class F>
  static bool waitFor(F probe, std::chrono::milliseconds limit) {
    return testing::waitFor(probe, limit, std::chrono::milliseconds(50));
  }

 private:
  std::unique_ptr<childProcess> server_;
  std::string name_;
};

}  // namespace monitor::testing
