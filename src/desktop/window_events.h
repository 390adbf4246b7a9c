#pragma once
// What the host does on the window's events. The platform host calls these from its signal
// handlers and message dispatch; the answers are the portable part of the window procedure.
#include "desktop/desktop.h"

namespace monitor {

// The first rectangle of the window: the panel check's fixed one, else place() on the picked
// monitor.
rect startRect(const std::vector<monitor>& list, const placement& pos, bool panelCheck);

// End of a normal start: tray icon, shown maximised (first start or stored so) or normal, full
// screen when stored so, then save.
void showAtStart(hostScope& h);

// Whether a move or resize should (re)start the 450 ms save timer.
bool wantsSaveTimer(const desktop& d);

// Minimise request: hides to the tray when there is one. True when handled (the platform then
// does not minimise).
bool onMinimize(hostScope& h);

// Close: save, closing begins, the tray icon goes. The platform then destroys the window.
void onClose(hostScope& h);

// Session end: save.
void onEndSession(hostScope& h);

// Monitors changed: a full-screen window is re-fitted, a window left on no monitor moves to one.
void onDisplayChange(hostScope& h);

// The tray host came back: add the icon again; show the window when that fails while hidden.
void onTrayHostBack(hostScope& h);

// A message posted to the window (windowMessage), handled on the window thread.
void onWindowMessage(hostScope& h, windowMessage m, int argument);

}  // namespace monitor
