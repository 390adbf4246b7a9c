#pragma once
// Where the subsystems plug into the entry and the service. wire() in wiring.cpp fills these,
// one block per subsystem. An empty hook means that piece is absent.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/runtime.h"
#include "core/sample.h"
#include "flows/routes.h"
#include "service/hooks.h"
#include "settings/placement.h"
#include "telemetry/counters.h"

namespace monitor {

struct app;

// What the process remembers, read once at start: the settings folder (nullopt when the
// environment gives none) and its window.json (nullopt when missing or unusable). Each subsystem
// is handed the part it needs; later changes reach it through the window host's messages.
struct startSettings {
  std::optional<std::filesystem::path> root;
  std::optional<placement> stored;
};

// Reads the settings folder and window.json of this process's environment.
startSettings readStartSettings();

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
};

void wire(wiring& hooks, runtime& rt, const startSettings& settings);

}  // namespace monitor
