#pragma once
// The window host's one record and the narrow links through which it reaches the rest of the
// program. Both are owned by whoever runs the window (the composition root); nothing here is
// global. The record is touched only on the window thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/sample.h"
#include "desktop/startup.h"
#include "desktop/window_port.h"
#include "settings/placement.h"

namespace monitor {

struct desktop {
  viewOptions options;          // replaced only by a record that passes valid()
  bool saveFailed = false;      // the last write of window.json failed; the page was told
  std::string interfaceLabels;  // cleaned JSON text of the label list
  bool flowSphere = false;
  std::uint16_t hiddenLayers = 0;  // 10 bits
  std::uint8_t clusterColor = 0;   // 0, 1 or 2
  std::filesystem::path root;      // settings folder (or the check folder)
  bool ready = false;              // the web view is created and configured
  bool check = false;              // window-check or panel-check
  bool panelCheck = false;
  bool tray = false;      // the tray icon is present
  bool hidden = false;    // hidden to the tray
  bool changing = false;  // a full-screen or monitor move is under way: no saving, no refits
  bool full = false;
  bool closing = false;  // closing began: no more page scripts
  bool verified = false;
  bool instruments = false;
  bool classic = false;
  placement pos;  // as last read from or written to window.json
  aiConfig ai;
};

// How the host reaches other subsystems. An empty function means that subsystem is absent: a
// getter then yields the empty value and a setter does nothing.
struct hostLinks {
  std::function<std::string()> drives;  // current drive selection; "" = all fixed drives
  std::function<void(const std::string&)> selectDrives;
  std::function<std::string()> flowHost;  // network flow source in use
  std::function<void(const std::string&)> setFlowHost;
  std::function<std::string()> recentSource;
  std::function<void(const std::string&)> setRecentSource;
  // The flow source check (the empty source passes).
  std::function<bool(const std::string&)> validSource;
  std::function<bool()> flowPC;  // the flow view shows this PC
  std::function<void(bool)> setFlowPC;
  std::function<std::string()> savedRouter;               // protected router access text to store
  std::function<void(const std::string&)> restoreRouter;  // from the stored text at start
  std::function<bool(const std::string& ticket)> useRouter;  // adopts a staged session
  std::function<void()> closeRouter;  // closes the router session and drops its stored login
  std::function<void()> forgetHome;
  std::function<std::string()> homeSource;
  std::function<void(bool)> reverseNames;  // reverse-name cache on or off
  std::function<void(const std::filesystem::path& root, const viewOptions&)> configureHistory;
  // Hands a new AI configuration to the AI monitor (capacity one, the newest wins).
  std::function<void(const aiConfig&)> handAI;
  // Publishes a snapshot holding only this configuration and starts the AI monitor.
  std::function<void(const aiConfig&)> startAI;
  // Starts the own-usage watcher (printing its lines in check mode).
  std::function<void(bool check)> startUsage;
  // Ends the own-usage watcher, so nothing of it follows the check's result lines.
  std::function<void()> stopUsage;
  // The latest own-usage record as JSON; "" while there is none.
  std::function<std::string()> usageJSON;
  std::function<void(bool)> trayIdle;
  std::function<void()> diskWake;  // wakes the drive refresher without blocking
};

// Everything a window-thread handler works on.
struct hostScope {
  desktop& d;
  windowPort& port;
  const hostLinks& links;
  startupStore& startup;
  std::string command;  // this executable in double quotes (startupCommand); "" when unknown
  std::string pageUrl;  // messages from any other document are dropped
};

// Runs a page script unless closing began.
void pageScript(hostScope& h, std::string_view script);

// The normal start's hand-over of the stored values to their owners: AI ports, history, reverse
// names, recent source, FlowPC, the flow source or else the stored router access, the AI monitor.
void applyStoredValues(desktop& d, const hostLinks& links);

}  // namespace monitor
