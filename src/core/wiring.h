#pragma once
// Where the subsystems plug into the service core. The core calls these hooks; wire() in
// wiring.cpp fills them, one block per subsystem. An empty hook means that piece is absent.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/http.h"
#include "core/runtime.h"
#include "core/sample.h"

namespace monitor {

struct app;

struct gpuReader {
  std::function<std::shared_ptr<const gpuInfo>()> read;
  std::function<void()> close;
};

struct flowCounts {
  std::int64_t Total = 0;
  std::int64_t Rows = 0;
  std::int64_t Gateways = 0;
  std::string Error;
};

struct serviceHooks {
  routeTable routes;

  // Sampler: the GPU reader, then processor, clock and sensor values, then the disk fields.
  std::function<gpuReader(contextPtr)> newGPUReader;
  std::function<void(sample&)> addInstruments;
  std::function<void(systemInfo&, std::chrono::system_clock::time_point now)> addDiskFields;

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

void wire(serviceHooks& hooks, runtime& rt);

}  // namespace monitor
