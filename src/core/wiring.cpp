#include "core/wiring.h"

// Each subsystem sets its hooks in its own block below and includes only its own headers.

namespace monitor {

void wire(serviceHooks& hooks, runtime& rt) {
  // --- telemetry ---
  // --- disks ---
  // --- flows ---
  // --- history ---
  // --- ai ---
  // --- router ---
}

}  // namespace monitor
