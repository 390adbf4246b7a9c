#pragma once
// Small helpers for reading /proc and /sys text files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proc_file_linux.h"
#include "core/proc_pid_linux.h"
#include "telemetry/gpu.h"

namespace monitor {

// The fields of a /proc/PID/stat text that the own-usage reading takes.
struct processStat {
  char state = 0;
  std::uint32_t ppid = 0;
  std::uint64_t utime = 0, stime = 0, start = 0;  // clock ticks
};
// nullopt when the text lacks the command in parentheses or the fields after it.
std::optional<processStat> parseProcessStat(std::string_view text);
// The resident pages of a /proc/PID/statm text (0 when unreadable); nullopt without a second
// field.
std::optional<std::uint64_t> statmResident(std::string_view text);
// Private_Clean plus Private_Dirty of a smaps_rollup text, in KiB; nullopt when neither reads.
std::optional<std::uint64_t> privateKilobytes(std::string_view text);

// Counts the DRM clients of all processes (or only those in the set) under the pair's root into
// its readings; false when the root cannot be listed.
bool readDrmCounters(enginePair& pair, const processSet* only, std::uint64_t now);

}  // namespace monitor
