#pragma once
// GPU engine utilisation: the busiest engine over all (or some) processes. The platform reader
// turns its counters into plain rows; the grouping and limits here are the same everywhere.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/sample.h"

namespace monitor {

class procFile;

using processSet = std::set<std::uint32_t>;

// One utilisation value of one engine in one process. `key` names one engine of one adapter;
// rows with the same key add up over processes.
struct engineRow {
  std::string key;
  double value = 0;
  std::optional<std::uint32_t> pid;
  std::string source;  // the label of this engine's reader where it has its own
};

// Labels of the engine reading on this platform.
struct engineLabels {
  std::string source;
  std::string name;
};
engineLabels platformEngineLabels();

// Busiest engine total (each row must lie in 0 … 100), capped at 100. With `only`, rows whose
// pid is missing or outside the set are skipped. No engine → null. The source is the busiest
// engine's own label, else the platform's.
std::shared_ptr<const gpuInfo> busiestEngine(const std::vector<engineRow>& rows,
                                             const processSet* only, const engineLabels& labels);

// Counter instance names of the form "pid_1234_luid_0x…_0x…_phys_0_eng_0_engtype_3D".
// The engine key is the text between "_luid_" and "_engtype_" when it names a physical engine.
std::optional<std::string> engineKey(std::string_view instance);
// The process id after a leading "pid_", up to the next "_".
std::optional<std::uint32_t> instancePid(std::string_view instance);
// Rows from named counter values; names without an engine key are dropped.
std::vector<engineRow> rowsFromInstances(
    const std::vector<std::pair<std::string, double>>& instances);

// --- DRM fdinfo: busy nanoseconds per client and engine, turned into rates between readings.

// One DRM client as its fdinfo text describes it.
struct drmClient {
  std::string device;    // drm-pdev, or the driver name when no pdev is given
  std::string clientId;  // drm-client-id
  std::vector<std::pair<std::string, std::uint64_t>> busy;      // engine → busy ns
  std::vector<std::pair<std::string, std::uint64_t>> capacity;  // engine → parallel engines
  // Drivers that count in the GPU's own clock (Xe): busy and total cycles per engine.
  std::vector<std::pair<std::string, std::uint64_t>> cycles, totalCycles;
  std::string driver;  // drm-driver
};
// Null when the text is not a DRM client with at least one engine counter (busy time, or
// busy cycles with their total).
std::optional<drmClient> parseFdinfo(std::string_view text);

// One client's engine counters at one reading, with the process that holds it.
struct drmCounter {
  std::string key;           // device + "/" + client id + "/" + engine
  std::string engine;        // device + "/" + engine
  std::uint64_t busyNs = 0;  // busy cycles where totalCycles is set
  std::optional<std::uint64_t> totalCycles;
  std::uint32_t capacity = 1;
  std::uint32_t pid = 0;
  std::string source;  // "Intel DRM" for Intel's drivers, else empty
};
// The counters of one reading, each client once.
struct drmCounters {
  std::vector<drmCounter> list;
  std::unordered_set<std::string> clients;  // device + "/" + client id of those listed
};
// Flattens a client held by pid into counters; a client already listed (shared descriptors,
// also across processes) counts once, for the first process seen.
void appendCounters(drmCounters& out, const drmClient& client, std::uint32_t pid);

// Rows between two readings elapsedNs apart: 100 × busy delta ÷ (elapsed × capacity) per client
// that is present in both and did not go backwards; for cycle counters the elapsed time is the
// total cycles' delta.
std::vector<engineRow> engineRates(const std::vector<drmCounter>& before,
                                   const std::vector<drmCounter>& after, std::uint64_t elapsedNs);

// Platform: the folder of this machine's processes and the folder of its GPU devices, which
// the engine reader and the usage watcher read unless a test hands them a fixture tree.
std::string platformProcessRoot();
std::string platformDeviceRoot();

// The engine counter "query pair": closed → primed (first reading kept, result null) → open.
struct enginePair {
  bool open = false;
  std::vector<drmCounter> last;
  std::uint64_t lastNs = 0;  // monotonic time of the last reading
  std::string procRoot = platformProcessRoot();
  // Without this folder the machine has no DRM device, and the process tree is not walked.
  // Empty skips the look (fixture trees).
  std::string deviceRoot = platformDeviceRoot();
  // Per process: its DRM descriptors as last found, and when to look through all its
  // descriptors again. Between full looks only the known DRM descriptors are read, which keeps
  // a reading cheap on a desktop with hundreds of processes.
  struct drmDescriptor {
    std::string fdinfo;              // the path of its fdinfo text
    std::shared_ptr<procFile> file;  // that text kept open; null past the budget below
  };
  struct processDescriptors {
    std::vector<drmDescriptor> drm;
    std::uint64_t rescanNs = 0;
  };
  std::map<std::uint32_t, processDescriptors> descriptors;
  // Descriptors of this program spent on kept fdinfo texts, and their most; past it a text is
  // opened for each reading.
  std::size_t keptFiles = 0;
  static constexpr std::size_t keptLimit = 512;
};

// Reads the engine counters (from `pair.procRoot`), returns the busiest engine since the last
// reading or null when priming or nothing is there. Implemented by the platform.
std::shared_ptr<const gpuInfo> sampleEngines(enginePair& pair, const processSet* only);
// Forgets the pair's state so the next reading primes again.
void closeEngines(enginePair& pair);

}  // namespace monitor
