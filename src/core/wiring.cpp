#include "core/wiring.h"

#include "telemetry/instruments.h"  // telemetry
#include "telemetry/nvml.h"         // telemetry

// Each subsystem sets its hooks in its own block below and includes only its own headers.

namespace monitor {

void wire(serviceHooks& hooks, runtime& rt) {
  // --- telemetry ---
  {
    // The GPU reader and addInstruments share one engine counter pair (sampler task only).
    auto engines = std::make_shared<enginePair>();
    hooks.newGPUReader = [engines](contextPtr) {
      auto reader = std::make_shared<nvmlReader>(gpuReaderOptions{}, engines);
      return gpuReader{[reader] { return reader->read(); }, [reader] { reader->close(); }};
    };
    auto instruments = std::make_shared<instrumentState>(readProcessorName(), logicalProcessors(),
                                                         platformSources(engines));
    hooks.addInstruments = [instruments](sample& s) { instruments->add(s); };
  }
  // --- disks ---
  // --- flows ---
  // --- history ---
  // --- ai ---
  // --- router ---
}

}  // namespace monitor
