/*
 * Turns window, display and tray events into window actions and saves. The flags in d decide what
 * an event may do: ready and closing bound the window's working life, tray tells whether hiding is
 * possible, and check keeps the self-test window out of sight.
 */
#include "desktop/window_events.h"

#include "desktop/tray_menu.h"
#include "desktop/window_actions.h"
#include "desktop/window_check.h"
#include "desktop/window_file.h"

namespace monitor {

rect startRect(const std::vector<monitor>& list, const placement& pos, bool panelCheck) {
  // With no monitor listed there is no index to pick, so the fixed rectangle serves here as well.
  if (panelCheck || list.empty()) return panelCheckRect;
  return place(list[pickMonitor(list, pos.Device)], pos);
}

void showAtStart(hostScope& h) {
  desktop& d = h.d;
  if (d.check) return;  // the check window is never shown
  d.tray = h.port.addTrayIcon();
  // First start (no device yet) opens maximised.
  if (d.pos.Maximized || d.pos.Device.empty())
    h.port.maximize();
  else
    h.port.showNormal();
  if (d.pos.Full) fullscreen(h, true);
  // Stores the device at once, so the next start no longer counts as a first start.
  save(h);
}

bool wantsSaveTimer(const desktop& d) {
  // The first three flags are those on which save itself would return skipped; hidden and check
  // are added here.
  return d.ready && !d.closing && !d.changing && !d.hidden && !d.check;
}

bool onMinimize(hostScope& h) {
  if (!h.d.ready || h.d.closing || !h.d.tray) return false;
  hide(h);
  return true;
}

void onClose(hostScope& h) {
  desktop& d = h.d;
  // Must come before closing is set, because save writes nothing from then on.
  save(h);
  d.closing = true;
  if (d.tray) {
    h.port.removeTrayIcon();
    d.tray = false;
  }
}

void onEndSession(hostScope& h) {
  save(h);
}

void onDisplayChange(hostScope& h) {
  desktop& d = h.d;
  if (!d.ready || d.hidden || d.check) return;
  if (d.full) {
    h.port.position(current(h).screen);
  } else if (!h.port.onAnyMonitor()) {
    auto list = screens(h.port);
    toMonitor(h, list[pickMonitor(list, d.pos.Device)]);
  }
}

void onTrayHostBack(hostScope& h) {
  desktop& d = h.d;
  if (!d.ready || d.check) return;
  d.tray = h.port.addTrayIcon();
  // Without an icon a hidden window could never be reached again.
  if (!d.tray && d.hidden) restore(h);
}

void onWindowMessage(hostScope& h, windowMessage m, int argument) {
  desktop& d = h.d;
  switch (m) {
    case windowMessage::show:
      restore(h);
      break;
    case windowMessage::menu:
      menu(h);
      break;
    case windowMessage::full:
      if (d.check) break;
      // Any argument other than fullOn and fullToggle switches full screen off; 7 does so just
      // like fullOff.
      fullscreen(h, argument == fullOn ? true : argument == fullToggle ? !d.full : false);
      break;
    case windowMessage::verify:
      if (!d.check) break;
      // The answer is kept in d because the window is told to close right afterwards.
      d.verified = verifyWindow(h);
      h.port.post(windowMessage::close);
      break;
    case windowMessage::close:
      break;  // the platform closes the window itself (onClose, then destroy)
  }
}

}  // namespace monitor
