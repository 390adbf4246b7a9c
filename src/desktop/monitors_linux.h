#pragma once
// The monitors as GDK reports them, with the output's connector name as the device name.
#include <gdk/gdk.h>

#include <vector>

#include "desktop/monitors.h"

namespace monitor {

// Every monitor of display in GDK's order, unfiltered (screensOr drops unusable ones).
std::vector<monitor> gdkMonitors(GdkDisplay* display);

}  // namespace monitor
