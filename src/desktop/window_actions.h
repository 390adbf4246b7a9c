#pragma once
// Moving the window between shown, hidden to the tray, full screen and other monitors.
#include <vector>

#include "desktop/desktop.h"
#include "desktop/monitors.h"

namespace monitor {

// The usable monitor list (never empty).
std::vector<monitor> screens(windowPort& port);

// The monitor holding the window: the platform's nearest, else the stored device's pick.
monitor current(hostScope& h);

// Hides the window to the tray (only with a tray, once ready, when shown); saves first.
void hide(hostScope& h);

// Shows a hidden or minimised window again, back on a monitor and in full screen or maximised
// as it was; always raises it and focuses the page.
void restore(hostScope& h);

// Switches full screen on or off on the current monitor, keeping the normal geometry.
void fullscreen(hostScope& h, bool on);

// Moves the window to m and maximises it there; full screen stays on.
void toMonitor(hostScope& h, const monitor& m);

}  // namespace monitor
