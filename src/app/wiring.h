#pragma once
// Where the subsystems plug into the entry and the service. wire() in wiring.cpp fills these,
// one block per subsystem. An empty hook means that piece is absent.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ai/config_queue.h"
#include "core/context.h"
#include "core/runtime.h"
#include "core/sample.h"
#include "core/shared.h"
#include "desktop/desktop.h"
#include "disks/disks.h"
#include "flows/flows.h"
#include "flows/routes.h"
#include "history/history.h"
#include "service/hooks.h"
#include "settings/placement.h"
#include "telemetry/counters.h"

namespace monitor {

struct app;
class routerPort;

// What the process remembers, read once at start: the settings folder (nullopt when the
// environment gives none) and its window.json (nullopt when missing or unusable). Each subsystem
// is handed the part it needs; later changes reach it through the window host's messages.
struct startSettings {
  std::optional<std::filesystem::path> root;
  std::optional<placement> stored;
  bool unusable = false;               // window.json was read but is not a usable record
  std::optional<std::string> letters;  // letters.json: the drive letters given so far
};

// Reads window.json and letters.json of root; without a root there is nothing to read.
startSettings readStartSettings(const std::optional<std::filesystem::path>& root);
// The same for the settings folder of this process's environment.
startSettings readStartSettings();

// The long-lived values the subsystems share, built once by the root and handed to each by
// reference. The root declares it before the runtime: it outlives the loop, whose task frames
// may still reach it while the loop destroys them.
struct rootState {
  sharedValues shared;
  diskState disks;
  historyDB history;
  configQueue aiConfig;  // what the "ai:" page message sends to the AI monitor
};

struct wiring {
  // The sampler's GPU reader (service.newGPUReader) and game probe hand back the last answer
  // of a worker at once: a stalled driver or display never holds up a tick.
  serviceHooks service;
  gameProbe sampleGame;
  // `check`: a GPU reader and a game probe that wait for their answers on the entry thread.
  std::function<gpuReader(contextPtr)> checkGPUReader;
  gameProbe checkGame;

  // Entry: disk tasks in the server modes and `check` (once = true for `check`).
  std::function<void(contextPtr, bool once)> startDisks;
  // `check`: one AI scan with the window.json configuration.
  std::function<std::shared_ptr<const aiSnapshot>(contextPtr)> checkAI;
  // Default windowed mode: the history task.
  std::function<void(contextPtr, const app&)> startHistory;
  // Shutdown: closes the direct router session, if any.
  std::function<void()> closeDirect;
  // `check-flows`: validity of the argument, then the counts of one reading.
  std::function<bool(const std::string& source)> validSource;
  std::function<flowCounts(const std::string& source)> checkFlows;
  // Windowed modes: how the window host reaches the other subsystems under the process context.
  std::function<hostLinks(contextPtr)> desktopLinks;

  // The state the hooks above serve that holds sockets and timers of rt's loop: it goes with the
  // hooks, after the I/O threads stop and before the loop itself.
  flowState flows;
  std::shared_ptr<routerPort> direct;
};

// Fills hooks for state on rt, each subsystem with its part of settings.
void wire(wiring& hooks, rootState& state, runtime& rt, const startSettings& settings);

}  // namespace monitor
