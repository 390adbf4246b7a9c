#include "desktop/window_actions.h"

#include "desktop/window_file.h"

namespace monitor {

std::vector<monitor> screens(windowPort& port) {
  return screensOr(port.monitors());
}

monitor current(hostScope& h) {
  if (auto m = h.port.nearestMonitor()) return *m;
  auto list = screens(h.port);
  return list[pickMonitor(list, h.d.pos.Device)];
}

void hide(hostScope& h) {
  desktop& d = h.d;
  if (!d.tray || !d.ready || d.hidden) return;
  save(h);  // while the geometry is still that of the shown window
  d.hidden = true;
  // With recording off nothing needs the collectors while nobody looks.
  if (h.links.trayIdle) h.links.trayIdle(!d.options.Record);
  h.port.setViewVisible(false);
  h.port.hide();
}

void restore(hostScope& h) {
  desktop& d = h.d;
  if (!d.ready) return;
  if (d.hidden || h.port.iconic()) {
    d.hidden = false;
    if (h.links.trayIdle) h.links.trayIdle(false);
    if (h.links.diskWake) h.links.diskWake();
    h.port.showRestored();
    // The monitor it was hidden on may be gone.
    if (!h.port.onAnyMonitor()) {
      auto list = screens(h.port);
      h.port.position(place(list[pickMonitor(list, d.pos.Device)], d.pos));
    }
    if (d.full)
      h.port.position(current(h).screen);
    else if (d.pos.Maximized)
      h.port.maximize();
    h.port.setViewVisible(true);
    h.port.fitView();
  }
  h.port.present();
  h.port.focusView();
}

void fullscreen(hostScope& h, bool on) {
  desktop& d = h.d;
  if (on == d.full || !d.ready || d.hidden) return;
  save(h);  // the normal geometry first
  const monitor m = current(h);
  d.changing = true;
  if (on) {
    if (h.port.zoomed()) h.port.unmaximize();
    h.port.fullScreenStyle(true);
    h.port.position(m.screen);
  } else {
    h.port.fullScreenStyle(false);
    h.port.position(place(m, d.pos));
    if (d.pos.Maximized) h.port.maximize();
  }
  d.full = on;
  d.changing = false;
  h.port.fitView();
  save(h);
}

void toMonitor(hostScope& h, const monitor& m) {
  desktop& d = h.d;
  const bool wasFull = d.full;
  if (d.hidden) restore(h);
  if (wasFull) fullscreen(h, false);
  d.changing = true;
  if (h.port.zoomed()) h.port.unmaximize();
  h.port.position(place(m, d.pos));
  h.port.maximize();
  d.changing = false;
  save(h);  // the new device resets the stored geometry
  if (wasFull) fullscreen(h, true);
}

}  // namespace monitor
