/*
 * Puts the hidden window on each monitor in turn, saves a fixed state, wipes the live copy and
 * reads it back, stopping at the first mismatch.
 */
#include "desktop/window_check.h"

#include "desktop/window_actions.h"
#include "desktop/window_file.h"

namespace monitor {

viewOptions checkOptions() {
  viewOptions v;
  v.Configured = true;
  v.Scene = 3;
  v.Mode = "desk";
  v.Masks = {520, 0, 0, 12, 0, 0};
  v.Palettes = {0, 0, 1, 2, 0, 0};
  v.Record = true;
  v.DNS = true;
  v.Days = 14;
  return v;
}

aiConfig checkAI() {
  return {false, 18901, 19002, 29003};
}

namespace {

// One monitor's round trip of the fixed state through window.json.
bool roundTrip(hostScope& h, const monitor& m) {
  desktop& d = h.d;
  h.port.position(place(m, placement{}));
  // The result needs no test: after a failed write d.pos does not name this monitor, so the device
  // comparison fails.
  save(h);
  const placement written = d.pos;
  // Wiped so that a match can only come from the file. d.ai stays, as read does not load it.
  d.hiddenLayers = 0;
  d.pos = placement{};
  d.options = viewOptions{};
  read(d);
  return d.options == written.View && d.hiddenLayers == 520 && d.pos.HiddenLayers == 520 &&
         d.pos.AI == d.ai && d.pos == written && d.pos.Device == m.device && d.pos.Width > 0;
}

}  // namespace

bool verifyWindow(hostScope& h) {
  desktop& d = h.d;
  if (h.port.visible() || !h.port.addTrayIcon() || !h.port.removeTrayIcon()) return false;
  d.options = checkOptions();
  // 520 is 512 + 8, inside the 0x3FF mask that read applies, so it returns unchanged.
  d.hiddenLayers = 520;
  d.ai = checkAI();
  for (const monitor& m : screens(h.port))
    if (!roundTrip(h, m)) return false;
  return true;
}

}  // namespace monitor
