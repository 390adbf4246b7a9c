/*
 * Carries out the host's window requests through GTK and passes GTK's signals back as windowEvents
 * callbacks. Requests act on window_, which is null once the widget is destroyed, so most methods
 * start by testing it. Closing runs one way: close() fires the close event, tells the view, then
 * destroys the widget, and onDestroy clears window_ and fires destroyed. In check mode the main
 * window stays hidden and the view lives in an off-screen window. Posted messages and menu choices
 * pass through the GLib main loop, so they are handled after the current callback returns.
 */
#include "desktop/gtk_window_linux.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>

#include "desktop/monitors_linux.h"
#include "desktop/tray_menu.h"

namespace monitor {

namespace {

// Colours the window itself, which shows wherever the view does not cover it.
constexpr const char* windowCss = "window { background-color: #030711; }";

// Items with an on/off state: the two fixed ids and every id from menuMonitorBase up. Only these
// get a check mark in buildMenu().
bool checkable(int id) {
  return id == menuFull || id == menuStartup || id >= menuMonitorBase;
}

// One shown menu's choice: reported once, the item's id or 0 when dismissed.
struct menuChoiceState {
  std::function<void(int)> chosen;
  bool done = false;
  void report(int id) {
    // A click reports its id first, and the idle call to dismissed() then reports 0, which is
    // dropped here. Without a click that 0 is the first report and reaches the caller.
    if (done) return;
    done = true;
    if (chosen) chosen(id);
  }
};

void onItem(GtkMenuItem* item, gpointer state) {
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "monitor-id"));
  static_cast<menuChoiceState*>(state)->report(id);
}

gboolean dismissed(gpointer menu) {
  auto* state = static_cast<menuChoiceState*>(g_object_get_data(G_OBJECT(menu), "monitor-choice"));
  // Report before destroying the menu: the state belongs to the menu and is deleted with it.
  if (state) state->report(0);
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

void onDeactivate(GtkMenuShell* menu, gpointer) {
  // The chosen item's activation follows in the same event; decide after it.
  g_idle_add(dismissed, menu);
}

}  // namespace

// One queued message. It holds a plain pointer to the window, which is why the destructor must
// remove sources that have not run; id lets the handler take itself off pending_.
struct gtkWindow::posted {
  gtkWindow* window;
  windowMessage message;
  int argument;
  guint id;
};

// The tray callbacks look up events_ each time they run, so an unset handler is simply skipped.
// events_ is declared before tray_ and is therefore ready when the tray is built.
gtkWindow::gtkWindow(bool check, std::filesystem::path iconFile, windowEvents events)
    : check_(check),
      events_(std::move(events)),
      tray_(iconFile, {[this] {
                         if (events_.trayActivate) events_.trayActivate();
                       },
                       [this] {
                         if (events_.trayMenu) events_.trayMenu();
                       },
                       [this] {
                         if (events_.trayHostBack) events_.trayHostBack();
                       },
                       [this] {
                         if (events_.trayHostLost) events_.trayHostLost();
                       }}) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "MONITOR");
  gtk_window_set_icon_from_file(GTK_WINDOW(window_), iconFile.c_str(), nullptr);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, windowCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so ours can go.
  g_object_unref(css);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onState), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(onScale), this);
  // The screen outlives this window, so this handler does not vanish with the widget; onDestroy or
  // the destructor disconnects it by its data pointer.
  g_signal_connect(gtk_widget_get_screen(window_), "monitors-changed",
                   G_CALLBACK(onMonitorsChanged), this);
  if (check_) offscreen_ = gtk_offscreen_window_new();
}

gtkWindow::~gtkWindow() {
  // Their callbacks would otherwise run later with a pointer to a destroyed object.
  for (guint id : pending_) g_source_remove(id);
  tray_.remove();
  if (checkIcon_) g_object_unref(checkIcon_);
  // Still set only if the window was never closed. Handlers are disconnected before the destroy,
  // so onDestroy and the destroyed event do not run during destruction.
  if (window_) {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  view_.reset();
  if (offscreen_) gtk_widget_destroy(offscreen_);
}

// Call it once: both windows are single-child containers. The main window is not shown here, while
// the off-screen one is shown at once so that the view starts drawing.
void gtkWindow::attach(std::unique_ptr<webView> view) {
  view_ = std::move(view);
  gtk_container_add(GTK_CONTAINER(check_ ? offscreen_ : window_), view_->widget());
  gtk_widget_show(view_->widget());
  if (check_) gtk_widget_show(offscreen_);
}

void gtkWindow::close() {
  if (closed_ || !window_) return;
  // Set before the event, so a close() called from inside the handler returns at once. The handler
  // runs while the window still exists and its geometry can still be read.
  closed_ = true;
  if (events_.close) events_.close();
  if (view_) view_->beginClosing();
  // Emits "destroy" right away, so window_ is null and the destroyed event has fired when this
  // returns.
  gtk_widget_destroy(window_);
}

std::vector<monitor> gtkWindow::monitors() {
  return gdkMonitors(gdk_display_get_default());
}

std::optional<monitor> gtkWindow::nearestMonitor() {
  auto list = monitors();
  auto r = windowRect();
  // Empty when the window is gone or when no monitor can be found for its rectangle.
  if (!r) return std::nullopt;
  auto i = nearestTo(list, *r);
  if (!i) return std::nullopt;
  return list[*i];
}

bool gtkWindow::onAnyMonitor() {
  auto r = windowRect();
  if (!r) return false;
  auto list = monitors();
  return std::any_of(list.begin(), list.end(),
                     [&](const monitor& m) { return overlapArea(m.screen, *r) > 0; });
}

bool gtkWindow::visible() {
  return window_ && gtk_widget_get_visible(window_);
}
bool gtkWindow::iconic() {
  // Read from the last window-state event, not from the last request: after maximize() returns,
  // zoomed() stays false until the window manager's answer has been handled.
  return state_ & GDK_WINDOW_STATE_ICONIFIED;
}
bool gtkWindow::zoomed() {
  return state_ & GDK_WINDOW_STATE_MAXIMIZED;
}

std::optional<rect> gtkWindow::windowRect() {
  if (!window_) return std::nullopt;
  GdkWindow* g = gtk_widget_get_window(window_);
  // A widget has no GdkWindow until it is realised, and frame extents mean something only once it
  // is mapped.
  if (g && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(g, &frame);
    return rect{frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
  }
  // Not on screen (hidden, or the check window): where it was last put.
  return requested_;
}

// The caller must have checked window_. With an outer frame of 900 by 700 around a client area of
// 890 by 670 the result is 10, 30; an unmapped window gives 0, 0.
std::pair<int, int> gtkWindow::frameExtra() {
  GdkWindow* g = gtk_widget_get_window(window_);
  if (!g || !gtk_widget_get_mapped(window_)) return {0, 0};
  GdkRectangle frame;
  gdk_window_get_frame_extents(g, &frame);
  int w = gdk_window_get_width(g), h = gdk_window_get_height(g);
  return {std::max(0, frame.width - w), std::max(0, frame.height - h)};
}

void gtkWindow::position(const rect& r) {
  if (!window_) return;
  // Remembered even if the window is hidden, since windowRect() answers with it then.
  requested_ = r;
  // The rectangle is the outer one, but gtk_window_resize takes the client size. For a 900 by 700
  // rectangle and a frame of 10, 30 it gets 890 by 670; without the subtraction each save and
  // restore would grow the window. Full-screen style has no decorations to subtract.
  auto [dx, dy] = fullStyle_ ? std::pair{0, 0} : frameExtra();
  gtk_window_move(GTK_WINDOW(window_), r.Left, r.Top);
  // GTK accepts only sizes above zero, hence the floor of 1.
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, r.width() - dx), std::max(1, r.height() - dy));
  if (offscreen_)
    gtk_widget_set_size_request(offscreen_, std::max(1, r.width()), std::max(1, r.height()));
  if (fullStyle_) {
    // Under a window manager the full-screen state is its to give; without one the move and
    // size above already cover the monitor.
    GdkDisplay* display = gdk_display_get_default();
    // Uses the centre of the rectangle, so a shared edge cannot pick the neighbour: 1920, 0, 4480,
    // 1440 gives the point 3200, 720. The loop below then finds that monitor's index, which the
    // full-screen call wants.
    GdkMonitor* target =
        gdk_display_get_monitor_at_point(display, r.Left + r.width() / 2, r.Top + r.height() / 2);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      if (gdk_display_get_monitor(display, i) == target)
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(window_), gtk_widget_get_screen(window_), i);
    }
  }
}

void gtkWindow::maximize() {
  if (!window_) return;
  // GTK remembers the request for a window not yet shown, so it appears already maximised.
  gtk_window_maximize(GTK_WINDOW(window_));
  // Maximising shows the window too, as at the first start; the check window stays hidden.
  if (!check_ && !gtk_widget_get_visible(window_)) {
    gtk_widget_show(window_);
    present();
  }
}

void gtkWindow::unmaximize() {
  if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
}

// Shows, raises and asks for the focus; showRestored() instead undoes minimising and does not call
// present(). Both do nothing in check mode, which must never put a window on screen.
void gtkWindow::showNormal() {
  if (!window_ || check_) return;
  gtk_widget_show(window_);
  present();
}

void gtkWindow::showRestored() {
  if (!window_ || check_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
}

void gtkWindow::hide() {
  if (window_) gtk_widget_hide(window_);
}

void gtkWindow::present() {
  if (!window_ || check_) return;
  GdkWindow* g = gtk_widget_get_window(window_);
  // A request from another copy carries no user event: the server's time stands in, so the
  // window manager's focus-stealing rule lets it through.
  guint32 time = g && GDK_IS_X11_WINDOW(g) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

// Only switches the decorations and the flag when turned on; the full-screen state itself is
// requested by position(). So call this first, then position() with the monitor's rectangle.
void gtkWindow::fullScreenStyle(bool on) {
  if (!window_) return;
  fullStyle_ = on;
  gtk_window_set_decorated(GTK_WINDOW(window_), !on);
  if (!on) gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void gtkWindow::setViewVisible(bool on) {
  if (view_) gtk_widget_set_visible(view_->widget(), on);
}

void gtkWindow::fitView() {
  // The view fills its window; GTK keeps it fitted on every size change.
  if (view_) gtk_widget_queue_resize(view_->widget());
}

void gtkWindow::focusView() {
  // The off-screen view has no place in the desktop's focus order.
  if (view_ && !check_) view_->focus();
}

void gtkWindow::runScript(std::string_view script) {
  if (view_) view_->run(std::string(script));
}

void gtkWindow::post(windowMessage m, int argument) {
  auto* p = new posted{this, m, argument, 0};
  // Default priority puts the message level with ordinary events instead of behind redraws, as the
  // usual idle priority would. The callback cannot run before control returns to the main loop, so
  // the id is stored in time.
  p->id = g_idle_add_full(G_PRIORITY_DEFAULT, onPosted, p, nullptr);
  pending_.push_back(p->id);
}

gboolean gtkWindow::onPosted(gpointer data) {
  auto* p = static_cast<posted*>(data);
  gtkWindow* w = p->window;
  // This source ends when the function returns; an id left in the list would make the destructor
  // remove a source that no longer exists.
  std::erase(w->pending_, p->id);
  windowMessage m = p->message;
  int argument = p->argument;
  delete p;
  // Close is handled here and does not reach events_.message; its notice is events_.close.
  if (m == windowMessage::close) {
    w->close();
  } else if (w->events_.message) {
    w->events_.message(m, argument);
  }
  return G_SOURCE_REMOVE;
}

bool gtkWindow::openFolder(const std::filesystem::path& folder) {
  // Yields null for a path that is not absolute, and the caller then gets false.
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return false;
  // Opened by the desktop's handler for folders, never through a shell.
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  return ok;
}

// The items keep a plain pointer to the choice state, which the menu owns and frees. If showItem
// is given, it receives the item whose id is menuShow and is left untouched when there is none.
GtkWidget* gtkWindow::buildMenu(const std::vector<menuItem>& items, std::function<void(int)> chosen,
                                GtkWidget** showItem) {
  GtkWidget* menu = gtk_menu_new();
  auto* state = new menuChoiceState{std::move(chosen)};
  g_object_set_data_full(G_OBJECT(menu), "monitor-choice", state,
                         [](gpointer p) { delete static_cast<menuChoiceState*>(p); });
  for (const auto& item : items) {
    GtkWidget* w;
    if (item.separator) {
      w = gtk_separator_menu_item_new();
    } else if (checkable(item.id)) {
      w = gtk_check_menu_item_new_with_label(item.text.c_str());
      // Must come before "activate" is connected below: setting a check mark emits that signal,
      // and the menu would report a choice while still being built.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
    } else {
      w = gtk_menu_item_new_with_label(item.text.c_str());
    }
    if (!item.separator) {
      g_object_set_data(G_OBJECT(w), "monitor-id", GINT_TO_POINTER(item.id));
      g_signal_connect(w, "activate", G_CALLBACK(onItem), state);
    }
    if (showItem && item.id == menuShow) *showItem = w;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void gtkWindow::showTrayMenu(const std::vector<menuItem>& items,
                             std::function<void(int id)> chosen) {
  // No menu appears and chosen is not called.
  if (items.empty()) return;
  GtkWidget* menu = buildMenu(items, std::move(chosen), nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(onDeactivate), nullptr);
  // A copy that we must free, or null when no event is being handled.
  GdkEvent* trigger = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  if (trigger) gdk_event_free(trigger);
}

void gtkWindow::setIndicatorMenu(const std::vector<menuItem>& items,
                                 std::function<void(int)> chosen) {
  // Other tray kinds ask for a menu through the trayMenu event, so nothing is built for them.
  if (tray_.kind() != trayKind::indicator) return;
  GtkWidget* showItem = nullptr;
  GtkWidget* menu = buildMenu(items, std::move(chosen), &showItem);
  // An indicator has no left click; its middle click shows the window while it is hidden.
  tray_.setIndicatorMenu(menu, showItem);
}

bool gtkWindow::addTrayIcon() {
  if (!check_) return tray_.add();
  // The self-test asks only whether an icon can be made and taken away again; a session
  // without a tray (a bare X server) still passes, and no icon ever appears.
  if (checkIcon_) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  checkIcon_ = gtk_status_icon_new();
  // Hidden at once, so the self-test leaves nothing on the panel.
  if (checkIcon_) gtk_status_icon_set_visible(checkIcon_, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return checkIcon_ != nullptr;
}

bool gtkWindow::removeTrayIcon() {
  if (!check_) return tray_.remove();
  // Mirrors a real removal: taking away an icon that was never added, or was already removed,
  // reports failure.
  if (!checkIcon_) return false;
  g_object_unref(checkIcon_);
  checkIcon_ = nullptr;
  return true;
}

void gtkWindow::showError(std::string_view text) {
  showStartupError(text, check_);
}

// The window manager's close button takes the same path as a posted close message.
gboolean gtkWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<gtkWindow*>(self)->close();
  return TRUE;  // close() has destroyed it already
}

void gtkWindow::onDestroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<gtkWindow*>(self);
  // Needs window_ to reach the screen, so it comes before the pointer is cleared.
  g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(w->window_), w);
  w->window_ = nullptr;
  // Last, because the handler may end the main loop; alive() is already false by then.
  if (w->events_.destroyed) w->events_.destroyed();
}

gboolean gtkWindow::onState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<gtkWindow*>(self);
  // Stored first, so that iconic() is already true inside the minimize handler.
  w->state_ = e->new_window_state;
  // Both tests are needed to catch only the step into the minimised state. Maximising a window
  // that is already minimised changes another bit and does not fire the event again.
  bool iconified = (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                   (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  if (iconified && w->events_.minimize) w->events_.minimize();
  return FALSE;
}

gboolean gtkWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<gtkWindow*>(self);
  if (w->events_.moved) w->events_.moved();
  // Lets GTK's own handling of the new size go on; TRUE would stop it.
  return FALSE;
}

void gtkWindow::onMonitorsChanged(GdkScreen*, gpointer self) {
  auto* w = static_cast<gtkWindow*>(self);
  if (w->events_.displayChange) w->events_.displayChange();
}

void gtkWindow::onScale(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<gtkWindow*>(self);
  if (w->events_.scaleChange) w->events_.scaleChange();
}

// Usable before any window exists, since it initialises GTK itself. Check mode, or a session with
// no display, writes to stderr, so an unattended run does not wait for someone to press OK.
void showStartupError(std::string_view text, bool check) {
  // A string_view need not end in a zero byte, which both outputs below need.
  std::string line(text);
  if (check || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", line.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "MONITOR");
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying only queues the work; the loop below runs it, so the dialog really disappears even
  // if no main loop follows.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace monitor
