#include "desktop/monitors_linux.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace monitor {

namespace {

rect fromGdk(const GdkRectangle& g) {
  return {g.x, g.y, g.x + g.width, g.y + g.height};
}

// The RandR output name ("HDMI-1", "DUMMY0"): stable across runs and unique per connector,
// unlike the model, which two identical screens share.
std::string connectorName(GdkDisplay* display, GdkMonitor* m) {
  if (!GDK_IS_X11_DISPLAY(display)) return {};
  XID output = gdk_x11_monitor_get_output(m);
  if (!output) return {};
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
  if (!res) return {};
  std::string name;
  if (XRROutputInfo* info = XRRGetOutputInfo(x, res, output)) {
    name.assign(info->name, static_cast<std::size_t>(info->nameLen));
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  return name;
}

}  // namespace

std::vector<monitor> gdkMonitors(GdkDisplay* display) {
  std::vector<monitor> out;
  if (!display) return out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    monitor entry;
    entry.device = connectorName(display, m);
    if (entry.device.empty() && gdk_monitor_get_model(m)) entry.device = gdk_monitor_get_model(m);
    if (entry.device.empty()) entry.device = "monitor" + std::to_string(i + 1);
    entry.screen = fromGdk(geometry);
    entry.work = fromGdk(work);
    entry.primary = gdk_monitor_is_primary(m);
    out.push_back(std::move(entry));
  }
  // GDK names no primary when the X server has none set; the first output stands in, as the
  // desktop treats it.
  if (!out.empty() && std::none_of(out.begin(), out.end(), [](auto& m) { return m.primary; }))
    out.front().primary = true;
  return out;
}

}  // namespace monitor
