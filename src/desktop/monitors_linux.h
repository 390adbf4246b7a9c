#pragma once
// The monitors as GDK reports them, with the output's connector name as the device name.
#include <gdk/gdk.h>

#include <vector>

#include "desktop/monitors.h"

namespace monitor {

// Every monitor of display in GDK's order, unfiltered (screensOr drops unusable ones).
std::vector<monitor> gdkMonitors(GdkDisplay* display);

// The monitor of list sharing the most area with r, else the one nearest to its centre;
// nullopt for an empty list. The same rule as the platform's "monitor nearest to a window".
std::optional<std::size_t> nearestTo(const std::vector<monitor>& list, const rect& r);

}  // namespace monitor
