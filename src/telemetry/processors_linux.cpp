/*
 * Chooses the counted processors on the first call and returns that same list from then on.
 */
#include "telemetry/processors_linux.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace monitor {

const std::vector<int>& countedProcessors() {
  static const std::vector<int> cpus = [] {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      for (int i = 0; i < CPU_SETSIZE && out.size() < 64; ++i)
        if (CPU_ISSET(i, &set)) out.push_back(i);
    }
    if (out.empty()) {
      // sysconf can return -1; the clamp still yields processor 0, so callers may use front().
      long n = sysconf(_SC_NPROCESSORS_ONLN);
      for (long i = 0; i < std::clamp(n, 1L, 64L); ++i) out.push_back(static_cast<int>(i));
    }
    return out;
  }();
  return cpus;
}

}  // namespace monitor
