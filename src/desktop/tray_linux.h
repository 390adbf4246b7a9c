#pragma once
// The tray icon: a StatusNotifier item (AppIndicator) when a watcher answers on the session bus,
// else an XEmbed icon (GtkStatusIcon) when a system tray owns its selection, else none.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

namespace monitor {

enum class trayKind { none, indicator, embedded };

// Which tray this session offers right now.
trayKind availableTray();

struct trayEvents {
  std::function<void()> activate;  // left click (embedded), middle click (indicator)
  // Right click on the embedded icon; event is the click, for placing the menu.
  std::function<void()> menu;
  std::function<void()> hostBack;  // a tray host appeared again after being gone
  std::function<void()> hostLost;  // the icon's tray host went away
};

class trayIcon {
 public:
  // iconFile: a PNG for the indicator (which takes a file), also loaded for the embedded icon.
  trayIcon(std::filesystem::path iconFile, trayEvents events);
  ~trayIcon();
  trayIcon(const trayIcon&) = delete;
  trayIcon& operator=(const trayIcon&) = delete;

  // Shows the icon in the tray the session offers; false when it offers none.
  bool add();
  bool remove();
  trayKind kind() const { return kind_; }
  // Whether a tray host shows the icon at this moment.
  bool embedded() const;
  // The indicator's menu, kept current by the host (the tray opens it itself). Takes ownership.
  void setIndicatorMenu(GtkWidget* menu, GtkWidget* secondaryTarget);

 private:
  static void onActivate(GtkStatusIcon*, gpointer self);
  static void onPopup(GtkStatusIcon*, guint button, guint time, gpointer self);
  static void onEmbedded(GObject*, GParamSpec*, gpointer self);
  static void onConnection(GObject*, gboolean connected, gpointer self);
  void hostChanged(bool present);

  std::filesystem::path iconFile_;
  trayEvents events_;
  trayKind kind_ = trayKind::none;
  GtkStatusIcon* status_ = nullptr;
  GObject* indicator_ = nullptr;
  bool hostPresent_ = false;
};

// Draws the program's icon (a bright ring on the page colour) and writes it as PNG; false on
// failure.
bool writeIcon(const std::filesystem::path& file, int size);

}  // namespace monitor
