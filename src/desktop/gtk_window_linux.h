#pragma once
// The platform window: a GTK window holding the web view, with the tray icon beside it. It is
// the windowPort of the portable host logic and turns GTK's signals into the host's events.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/startup_error.h"
#include "desktop/tray_linux.h"
#include "desktop/web_view_linux.h"
#include "desktop/window_port.h"

namespace monitor {

struct windowEvents {
  std::function<void(windowMessage, int)> message;  // a posted message, on the window thread
  std::function<void()> close;                      // before the window goes: save, closing
  std::function<bool()> minimize;                   // true: hidden to the tray instead
  std::function<void()> moved;                      // moved or resized by the user or the WM
  std::function<void()> displayChange;              // monitors added, removed or rearranged
  std::function<void()> scaleChange;
  std::function<void()> trayActivate;
  std::function<void()> trayMenu;
  std::function<void()> trayHostBack;
  std::function<void()> trayHostLost;
  std::function<void()> destroyed;  // the window is gone: end the main loop
};

class gtkWindow : public windowPort {
 public:
  // check: the window is never shown; the view draws into an off-screen window instead, which
  // the web engine counts as visible, so the page runs at full rate.
  gtkWindow(bool check, std::filesystem::path iconFile, windowEvents events);
  ~gtkWindow() override;

  // Puts the view into the window (or the off-screen window in check mode).
  void attach(std::unique_ptr<webView> view);
  webView* view() { return view_.get(); }
  // Destroys the window after the close event; the destroyed event follows.
  void close();
  bool alive() const { return window_ != nullptr; }
  // The tray's own menu (indicator trays open it themselves): rebuilt after each change.
  void setIndicatorMenu(const std::vector<menuItem>& items, std::function<void(int)> chosen);
  trayKind trayType() const { return tray_.kind(); }

  std::vector<monitor> monitors() override;
  std::optional<monitor> nearestMonitor() override;
  bool onAnyMonitor() override;
  bool visible() override;
  bool iconic() override;
  bool zoomed() override;
  std::optional<rect> windowRect() override;
  void position(const rect& r) override;
  void maximize() override;
  void unmaximize() override;
  void showNormal() override;
  void showRestored() override;
  void hide() override;
  void present() override;
  void fullScreenStyle(bool on) override;
  void setViewVisible(bool on) override;
  void fitView() override;
  void focusView() override;
  void runScript(std::string_view script) override;
  void post(windowMessage m, int argument) override;
  bool openFolder(const std::filesystem::path& folder) override;
  void showTrayMenu(const std::vector<menuItem>& items,
                    std::function<void(int id)> chosen) override;
  bool addTrayIcon() override;
  bool removeTrayIcon() override;
  void showError(std::string_view text) override;

 private:
  struct posted;
  static gboolean onPosted(gpointer data);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static gboolean onState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void onMonitorsChanged(GdkScreen*, gpointer self);
  static void onScale(GObject*, GParamSpec*, gpointer self);
  GtkWidget* buildMenu(const std::vector<menuItem>& items, std::function<void(int)> chosen,
                       GtkWidget** showItem);
  // Outer size minus the client size: the window manager's frame.
  std::pair<int, int> frameExtra();

  bool check_;
  windowEvents events_;
  GtkWidget* window_ = nullptr;
  GtkWidget* offscreen_ = nullptr;  // check mode: where the view draws
  std::unique_ptr<webView> view_;
  trayIcon tray_;
  GtkStatusIcon* checkIcon_ = nullptr;  // the self-test's icon, never shown
  GdkWindowState state_ = GdkWindowState(0);
  rect requested_{};
  bool fullStyle_ = false;
  bool closed_ = false;
  std::vector<guint> pending_;  // posted messages not yet handled
};

}  // namespace monitor
