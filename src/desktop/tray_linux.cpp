/*
 * Puts an icon into the desktop's tray and turns what happens there into calls on trayEvents.
 * availableTray probes the session, add builds the matching toolkit object and connects static
 * handlers with this as their data, and those handlers cast it back and run a callback directly or
 * through hostChanged. kind_ records which object exists and hostPresent_ whether a host shows it;
 * remove resets both, so add can probe afresh. writeIcon shares no state with the class.
 */
#include "desktop/tray_linux.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>

namespace monitor {

namespace {

constexpr const char* tooltip = "MONITOR • ЛКМ открыть, ПКМ настройки";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

// No bus, a failed call or no reply within 500 ms all count as no watcher, which leaves
// availableTray to try the X11 tray.
bool watcherAnswers() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", watcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500,
      nullptr, nullptr);
  bool owned = false;
  if (reply) {
    // For "b" g_variant_get writes a gboolean, which is an int and wider than bool, so it can't
    // write into owned directly.
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

bool xembedTrayOwned() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // Each X screen has its own tray selection: screen 0 gives _NET_SYSTEM_TRAY_S0.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom selection = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, selection) != None;
}

}  // namespace

trayKind availableTray() {
  if (watcherAnswers()) return trayKind::indicator;
  if (xembedTrayOwned()) return trayKind::embedded;
  return trayKind::none;
}

trayIcon::trayIcon(std::filesystem::path iconFile, trayEvents events)
    : iconFile_(std::move(iconFile)), events_(std::move(events)) {}

trayIcon::~trayIcon() {
  remove();
}

bool trayIcon::add() {
  // A repeated call makes no second icon and only reports whether a host shows the first. If no
  // tray was found, kind_ stays none and a later call probes again.
  if (kind_ != trayKind::none) return embedded();
  kind_ = availableTray();
  if (kind_ == trayKind::indicator) {
    AppIndicator* a = app_indicator_new("kesto-monitor", iconFile_.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // Indicators show no tooltips; the title is what hosts show in its place.
    app_indicator_set_title(a, "MONITOR");
    app_indicator_set_status(a, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(a, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(onConnection), this);
    indicator_ = G_OBJECT(a);
    hostPresent_ = true;
    return true;
  }
  if (kind_ == trayKind::embedded) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_ = gtk_status_icon_new_from_file(iconFile_.c_str());
    gtk_status_icon_set_tooltip_text(status_, tooltip);
    gtk_status_icon_set_title(status_, "MONITOR");
    gtk_status_icon_set_visible(status_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(status_, "popup-menu", G_CALLBACK(onPopup), this);
    g_signal_connect(status_, "notify::embedded", G_CALLBACK(onEmbedded), this);
    // The tray embeds the icon a moment later; its owner is known now.
    hostPresent_ = true;
    return true;
  }
  return false;
}

bool trayIcon::remove() {
  if (status_) {
    // Disconnected before hiding, so a change of the embedded property can't reach hostChanged and
    // report a lost host during removal.
    g_signal_handlers_disconnect_by_data(status_, this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(status_);
    status_ = nullptr;
  }
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  kind_ = trayKind::none;
  hostPresent_ = false;
  return true;
}

bool trayIcon::embedded() const {
  return kind_ != trayKind::none && hostPresent_;
}

void trayIcon::setIndicatorMenu(GtkWidget* menu, GtkWidget* secondaryTarget) {
  // Ownership passes in even when there is no indicator to take the menu, so it is destroyed here
  // rather than leaked.
  if (!indicator_) {
    gtk_widget_destroy(menu);
    return;
  }
  gtk_widget_show_all(menu);
  // The old target let go first: the indicator would otherwise look for it in the new menu.
  app_indicator_set_secondary_activate_target(APP_INDICATOR(indicator_), nullptr);
  app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(APP_INDICATOR(indicator_), secondaryTarget);
}

void trayIcon::onActivate(GtkStatusIcon*, gpointer self) {
  auto* t = static_cast<trayIcon*>(self);
  if (t->events_.activate) t->events_.activate();
}

void trayIcon::onPopup(GtkStatusIcon*, guint, guint, gpointer self) {
  auto* t = static_cast<trayIcon*>(self);
  if (t->events_.menu) t->events_.menu();
}

void trayIcon::onEmbedded(GObject*, GParamSpec*, gpointer self) {
  auto* t = static_cast<trayIcon*>(self);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  t->hostChanged(gtk_status_icon_is_embedded(t->status_));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void trayIcon::onConnection(GObject*, gboolean connected, gpointer self) {
  static_cast<trayIcon*>(self)->hostChanged(connected);
}

// Passes on changes only. add has already set hostPresent_ to true, so a first report of true
// calls nothing; false then calls hostLost, and a following true calls hostBack. kind_ is
// untouched, so the icon object stays for the host's return.
void trayIcon::hostChanged(bool present) {
  if (present == hostPresent_) return;
  hostPresent_ = present;
  // The icon re-registers with a new host by itself; the host only learns that it is back.
  if (present && events_.hostBack) events_.hostBack();
  if (!present && events_.hostLost) events_.hostLost();
}

// If the surface can't be created, the drawing calls do nothing and the write fails, so the one
// check at the end covers that too.
bool writeIcon(const std::filesystem::path& file, int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  double c = size / 2.0;
  cairo_set_source_rgb(cr, 3 / 255.0, 7 / 255.0, 17 / 255.0);
  cairo_arc(cr, c, c, c, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.35, 0.85, 1.0);
  // For size 64, c is 32: the stroke is 8 wide around radius 19.84, so the ring runs from 15.84 to
  // 23.84, and the dot's radius is 5.76.
  cairo_set_line_width(cr, size / 8.0);
  cairo_arc(cr, c, c, c * 0.62, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_arc(cr, c, c, c * 0.18, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace monitor
