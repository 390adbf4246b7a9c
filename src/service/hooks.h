#pragma once
// What the service takes from the subsystems: the routes beyond the page files and the sampler's
// readers. The composition root fills them; an empty hook means that piece is absent.
#include <chrono>
#include <functional>
#include <memory>

#include "core/context.h"
#include "core/http.h"
#include "core/sample.h"

namespace monitor {

struct gpuReader {
  std::function<std::shared_ptr<const gpuInfo>()> read;
  std::function<void()> close;
};

struct serviceHooks {
  routeTable routes;

  // Sampler: the GPU reader, then processor, clock and sensor values, then the disk fields.
  std::function<gpuReader(contextPtr)> newGPUReader;
  std::function<void(sample&)> addInstruments;
  std::function<void(systemInfo&, std::chrono::system_clock::time_point now)> addDiskFields;
};

}  // namespace monitor
