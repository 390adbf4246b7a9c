#pragma once
// The window self-test: the window stays hidden, the tray icon can come and go, and a fixed
// state round-trips through window.json on every monitor.
#include "desktop/desktop.h"

namespace monitor {

// The fixed options of the round trip.
viewOptions checkOptions();
// The fixed AI ports of the round trip.
aiConfig checkAI();

// Runs the check; true when every step passed.
bool verifyWindow(hostScope& h);

}  // namespace monitor
