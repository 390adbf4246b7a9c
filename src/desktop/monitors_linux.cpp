#include "desktop/monitors_linux.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <limits>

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

std::int64_t overlap(const rect& a, const rect& b) {
  std::int64_t w = std::min(a.Right, b.Right) - std::max(a.Left, b.Left);
  std::int64_t h = std::min(a.Bottom, b.Bottom) - std::max(a.Top, b.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

std::int64_t distanceSquared(const rect& r, std::int64_t x, std::int64_t y) {
  std::int64_t dx = x < r.Left ? r.Left - x : (x >= r.Right ? x - r.Right + 1 : 0);
  std::int64_t dy = y < r.Top ? r.Top - y : (y >= r.Bottom ? y - r.Bottom + 1 : 0);
  return dx * dx + dy * dy;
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

std::optional<std::size_t> nearestTo(const std::vector<monitor>& list, const rect& r) {
  if (list.empty()) return std::nullopt;
  std::size_t best = 0;
  std::int64_t bestArea = -1;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto a = overlap(list[i].screen, r);
    if (a > bestArea) bestArea = a, best = i;
  }
  if (bestArea > 0) return best;
  std::int64_t cx = (std::int64_t{r.Left} + r.Right) / 2, cy = (std::int64_t{r.Top} + r.Bottom) / 2;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto d = distanceSquared(list[i].screen, cx, cy);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

}  // namespace monitor
