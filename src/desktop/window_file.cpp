/*
 * Moves the window's state between window.json, the stored record d.pos and the live fields of d.
 * Reading fills d.pos and derives the live fields from it; saving builds a new record from live
 * values and compares it with d.pos. Only a successful write replaces d.pos, so it stands for what
 * the file holds.
 */
#include "desktop/window_file.h"

#include "settings/file_replace.h"
#include "desktop/window_actions.h"
#include "settings/aliases.h"
#include "settings/settings_path.h"

namespace monitor {

namespace {

// The link's value, or fallback when the link is absent.
template <class T>
T linked(const std::function<T()>& get, const T& fallback) {
  return get ? get() : fallback;
}

}  // namespace

void read(desktop& d) {
  auto text = readWindowText(d.root);
  if (!text) return;
  auto stored = decodePlacement(*text);
  if (!stored) return;
  d.pos = *stored;
  if (d.pos.View.valid()) d.options = d.pos.View;
  d.instruments = d.pos.Instruments;
  d.classic = d.pos.Classic;
  // The live value is reduced while d.pos keeps the stored one: 5 gives 2 here, and the next save
  // sees a difference.
  d.clusterColor = d.pos.ClusterColor % 3;
  auto labels = cleanAliases(d.pos.InterfaceLabels);
  d.interfaceLabels = labels.ok ? labels.text : "";
  d.flowSphere = d.pos.FlowSphere;
  d.hiddenLayers = d.pos.HiddenLayers & 0x3FF;
}

placement nextPlacement(hostScope& h) {
  const desktop& d = h.d;
  const hostLinks& links = h.links;
  const bool live = !d.hidden && !h.port.iconic();
  const monitor m = current(h);

  placement p = d.pos;
  if (live && m.device != d.pos.Device) {
    // Clears the old monitor's rectangle and Maximized. The other values are filled in again
    // below, with d.pos rather than p as the fallback, so an absent link loses nothing.
    p = placement{};
    p.Device = m.device;
  }
  p.FlowPC = linked(links.flowPC, d.pos.FlowPC);
  p.View = d.options;
  p.Drives = linked(links.drives, d.pos.Drives);
  p.AI = d.ai;
  p.FlowHost = linked(links.flowHost, d.pos.FlowHost);
  p.RouterAccess = linked(links.savedRouter, d.pos.RouterAccess);
  p.RecentSource = linked(links.recentSource, d.pos.RecentSource);
  p.Full = d.full;
  p.Instruments = d.instruments;
  p.Classic = d.classic;
  p.ClusterColor = d.clusterColor;
  p.InterfaceLabels = d.interfaceLabels;
  p.FlowSphere = d.flowSphere;
  p.HiddenLayers = d.hiddenLayers;

  if (live && !d.full) {
    p.Maximized = h.port.zoomed();
    if (!p.Maximized) {
      if (auto r = h.port.windowRect()) {
        // Relative to the work area: a window at x = 2000 on a monitor starting at 1920 is stored
        // as 80.
        p.X = r->Left - m.work.Left;
        p.Y = r->Top - m.work.Top;
        p.Width = r->width();
        p.Height = r->height();
      }
    }
  }
  return p;
}

saveResult save(hostScope& h) {
  desktop& d = h.d;
  if (!d.ready || d.changing || d.closing) return saveResult::skipped;
  placement next = nextPlacement(h);
  if (next == d.pos) return saveResult::unchanged;
  // An error code is true on failure. Returning before d.pos changes keeps the difference alive,
  // so the next save tries again.
  if (writeWindowFile(d.root, encodePlacement(next))) {
    d.saveFailed = true;
    pageScript(h, "window.saveStatus?.(false)");
    return saveResult::failed;
  }
  d.pos = std::move(next);
  if (d.saveFailed) {
    d.saveFailed = false;
    pageScript(h, "window.saveStatus?.(true)");
  }
  return saveResult::written;
}

std::error_code writeWindowFile(const std::filesystem::path& root, std::string_view text) {
  auto target = windowFile(root);
  auto temp = target;
  // Stays in the target's folder, because a rename can replace a file only within one file system.
  temp += ".tmp";
  return replaceFile(target, temp, text, 0600);
}

}  // namespace monitor
