#pragma once
// Processor, memory and network counters: `capture` reads running totals at one moment, `measure`
// turns two captures into the rate fields of a sample.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sample.h"

namespace monitor {

struct threadTime {
  std::uint64_t idle = 0;   // 100 ns units
  std::uint64_t total = 0;  // kernel (idle included) plus user, 100 ns units
};

struct captureTime {
  std::chrono::system_clock::time_point wall{};
  std::chrono::steady_clock::time_point mono{};
  bool empty() const { return mono == std::chrono::steady_clock::time_point{}; }
};

struct counterCapture {
  std::vector<threadTime> threads;
  bool game = false;
  std::uint64_t idle = 0;
  std::uint64_t busy = 0;
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> interfaces;
  captureTime at;
};

// Forms ComputerName, Time, Game, CPU, Logical, Used, Total, RX and TX from two captures.
sample measure(const counterCapture& first, const counterCapture& second,
               const std::string& computerName);

// Whether a game holds the foreground: true, false, or no answer from the window system.
using gameProbe = std::function<bool()>;

// Reads the platform's counters. One per sampler: it keeps its sources open between captures.
// While trayIdle is set a capture leaves out the per-processor times.
class counterSource {
 public:
  // A capture's `game` is the probe's answer; false without a probe. The capture waits for the
  // probe, so the sampler hands in one that never blocks.
  static std::unique_ptr<counterSource> open(const std::atomic<bool>& trayIdle,
                                             gameProbe gameInFront = {});
  virtual ~counterSource() = default;
  virtual counterCapture capture() = 0;
  // Per logical processor times of the processors this process may run on; empty on failure.
  virtual std::vector<threadTime> threadTimes() = 0;
};

// The processors this process may run on: fixed at the first call for the life of the process.
int logicalProcessors();

// Window classes of full-screen games that take the foreground; compared case-sensitively.
bool gameClass(std::string_view windowClass);
// Asks the window system for the foreground window's class and waits for the answer, which a
// stalled display may never give. The probe owns its connection (opened at its first call) and
// serves one caller at a time. Empty without a display: there is nothing to ask.
gameProbe openGameProbe();

// --- text formats the platform layer reads, exposed for tests ---

struct procStat {
  std::uint64_t idle = 0;                        // 100 ns units, iowait included
  std::uint64_t total = 0;                       // 100 ns units
  std::vector<std::pair<int, threadTime>> cpus;  // by processor number, ascending
  bool valid = false;
};
// The `cpu` and `cpuN` lines of /proc/stat; ticks are turned into 100 ns units. The kernel lists
// the processors in ascending order; a line that breaks the order is left out.
procStat parseProcStat(std::string_view text, long ticksPerSecond);
// The same into `out`, whose list keeps its room from one capture to the next.
void parseProcStat(std::string_view text, long ticksPerSecond, procStat& out);

struct memInfo {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  bool valid = false;
};
memInfo parseMemInfo(std::string_view text);

struct linkInfo {
  std::uint64_t index = 0;
  unsigned type = 0;  // ARPHRD_*
  bool operUp = false;
  bool hardware = false;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
};
// Only adapters that are up, backed by hardware and neither loopback nor a tunnel are counted.
bool countedLink(const linkInfo& link);

}  // namespace monitor
