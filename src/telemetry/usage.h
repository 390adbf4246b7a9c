#pragma once
// The program's own cost: its process and its web view helper processes, every 2 s.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/sample.h"
#include "core/shared.h"
#include "telemetry/gpu.h"

namespace monitor {

// Per process, kept from one pass to the next (100 ns units).
struct processTime {
  std::uint64_t created = 0;
  std::uint64_t work = 0;
};

inline constexpr std::uint64_t privateUnavailable = ~std::uint64_t{0};

struct memoryCounters {
  std::uint64_t Working = 0;
  std::uint64_t Private = privateUnavailable;
};

struct processReading {
  processTime time;
  memoryCounters memory;
  bool ok = false;
};

struct processRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::string name;  // the executable's file name
};

struct processTree {
  processSet pids;
  bool complete = false;
};

// The web view's helper processes on this platform.
std::vector<std::string> viewProcessNames();
// Whether a process of this executable name is one of the web view's helpers: the whole name,
// letter for letter.
bool followedName(const std::string& name, const std::vector<std::string>& followed);
// The root and, breadth-first, every process of a followed name whose parent is already in the
// set.
processSet treeFrom(std::uint32_t root, const std::vector<processRow>& rows,
                    const std::vector<std::string>& followed);

// min(100, d × 10^4 ÷ (n × e)) for d in 100 ns units over e ns; null when e < 1 or n < 1.
optNumber usagePercent(std::uint64_t d, std::uint64_t elapsedNs, std::int64_t n);

// The watcher's memory between passes.
struct usageState {
  std::optional<std::map<std::uint32_t, processTime>> previous;
  std::uint64_t previousNs = 0;
};

struct usageInputs {
  std::uint32_t self = 0;
  processTree tree;
  std::function<processReading(std::uint32_t)> read;
  // The busiest engine over the given processes; null while priming.
  std::function<std::shared_ptr<const gpuInfo>(const processSet&)> gpu;
  std::int64_t nowMs = 0;    // wall clock, Unix milliseconds
  std::uint64_t monoNs = 0;  // monotonic clock
  std::int64_t processors = 1;
};

// One pass: reads every member, compares with the previous pass and advances the state.
std::shared_ptr<const appUsage> usageStep(usageState& state, usageInputs in);

// "UsageSample " + JSON, without the line feed.
std::string usageLine(const appUsage& u);

// Platform: the tree of `root` through the process folder, and one process's times and memory.
processTree viewTree(std::uint32_t root, const std::vector<std::string>& followed,
                     const std::string& procRoot = platformProcessRoot());
processReading readProcess(std::uint32_t pid, const std::string& procRoot = platformProcessRoot());

struct usageOptions {
  std::uint32_t root = 0;  // 0: this process
  std::vector<std::string> followed = viewProcessNames();
  std::string procRoot = platformProcessRoot();
};

// The watcher without its timer: each pass() is one 2 s step.
class usageWatcher {
 public:
  explicit usageWatcher(usageOptions options = {});
  std::shared_ptr<const appUsage> pass();
  // A pause: the next pass starts afresh.
  void forget() { state_ = {}; }
  void close() { closeEngines(engines_); }

 private:
  usageOptions options_;
  usageState state_;
  enginePair engines_;
};

// The watcher task: every 2 s publishes into shared.latestUsage (null while shared.trayIdle is
// set) until ctx ends; with print, writes one "UsageSample" line per pass to standard output.
// shared must outlive the task.
void watchUsage(contextPtr ctx, const asio::any_io_executor& ex, bool print, sharedValues& shared);
inline void startUsage(contextPtr ctx, const asio::any_io_executor& ex, bool print,
                       sharedValues& shared) {
  watchUsage(std::move(ctx), ex, print, shared);
}

}  // namespace monitor
