#pragma once
// What the portable window logic needs from the platform window. The platform host implements it
// once per window; the rules in this folder only talk to the window through it, so they run in
// tests against a fake.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/monitors.h"

namespace monitor {

// Messages the host posts to its own window, handled later on the window thread.
enum class windowMessage {
  show,    // a second copy asked for the window
  menu,    // open the tray menu
  full,    // argument 1 on, 2 toggle, anything else off
  verify,  // run the window check, then close (check mode only)
  close,   // close the window: saves and quits
};

// Full-screen arguments of windowMessage::full.
inline constexpr int fullOff = 0;
inline constexpr int fullOn = 1;
inline constexpr int fullToggle = 2;

// One entry of the tray menu; id 0 with separator set is a separator line.
struct menuItem {
  int id = 0;
  std::string text;
  bool checked = false;
  bool separator = false;
  bool operator==(const menuItem&) const = default;
};

class windowPort {
 public:
  virtual ~windowPort() = default;

  // Monitors as the platform lists them, in its order (unfiltered; see screensOr).
  virtual std::vector<monitor> monitors() = 0;
  // The monitor holding the window, or the nearest one; nullopt when the platform cannot tell.
  virtual std::optional<monitor> nearestMonitor() = 0;
  // Whether any monitor lies under the window at all.
  virtual bool onAnyMonitor() = 0;

  virtual bool visible() = 0;
  virtual bool iconic() = 0;
  virtual bool zoomed() = 0;
  // The outer window rectangle; nullopt when it cannot be read.
  virtual std::optional<rect> windowRect() = 0;

  // Moves and sizes the outer window.
  virtual void position(const rect& r) = 0;
  // Maximises the window, showing it if it was not shown.
  virtual void maximize() = 0;
  // Leaves the maximised state (keeps the window shown).
  virtual void unmaximize() = 0;
  // Shows the window in its normal (not maximised) state, as at start.
  virtual void showNormal() = 0;
  // Shows a hidden or minimised window again.
  virtual void showRestored() = 0;
  virtual void hide() = 0;
  // Raises the window and gives it the input focus.
  virtual void present() = 0;
  // Borderless style covering everything (on) or the normal decorated style (off).
  virtual void fullScreenStyle(bool on) = 0;

  virtual void setViewVisible(bool on) = 0;
  // Fits the web view to the window's client area.
  virtual void fitView() = 0;
  virtual void focusView() = 0;
  // Runs a script in the page; does nothing once closing began.
  virtual void runScript(std::string_view script) = 0;

  // Queues a message to this window, handled later on the window thread: close by the platform
  // itself (onClose, then destroying the window), the others by onWindowMessage.
  virtual void post(windowMessage m, int argument = 0) = 0;

  // Opens a folder in the file manager without a shell; false on failure.
  virtual bool openFolder(const std::filesystem::path& folder) = 0;

  // Shows the tray menu; chosen is called on the window thread with the id of the chosen item,
  // or 0 when the menu was dismissed (it may be called after this returns).
  virtual void showTrayMenu(const std::vector<menuItem>& items,
                            std::function<void(int id)> chosen) = 0;
  virtual bool addTrayIcon() = 0;
  virtual bool removeTrayIcon() = 0;

  // A start-up or action failure the user must see: a message box captioned "MONITOR" (standard
  // error in check mode and without a display). Returns when the user has read it.
  virtual void showError(std::string_view text) = 0;
};

}  // namespace monitor
