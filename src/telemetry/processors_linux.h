#pragma once
// The logical processors this program counts, fixed at start.
#include <vector>

namespace monitor {

// The first 64 of the affinity mask, else the first online ones (at least one). The per-processor
// counters and the clock average use the same set.
const std::vector<int>& countedProcessors();

}  // namespace monitor
