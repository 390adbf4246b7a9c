#pragma once
// Small helpers for reading /proc and /sys text files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proc_file_linux.h"
#include "telemetry/gpu.h"

namespace monitor {

// A directory entry name that is a process id.
std::optional<std::uint32_t> parsePid(const char* name);
// DRM engine counters of all processes (or only those in the set) under the pair's root.
std::optional<std::vector<drmCounter>> readDrmCounters(enginePair& pair, const processSet* only,
                                                       std::uint64_t now);

}  // namespace monitor
