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
#include <unordered_map>
#include <vector>

#include "core/sample.h"

namespace monitor {

class folderWatch;
class procFile;
class procFolder;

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

// One utilisation value of one engine in one process, the engine told by a number of the
// reader's own; the fast form of engineRow.
struct engineLoad {
  std::uint32_t engine = 0;
  double value = 0;
  std::optional<std::uint32_t> pid;
  std::string_view source;  // as engineRow's; the text outlives the load
};

// Busiest engine total (each row must lie in 0 … 100), capped at 100. With `only`, rows whose
// pid is missing or outside the set are skipped. No engine → null. The source is the busiest
// engine's own label, else the platform's.
std::shared_ptr<const gpuInfo> busiestEngine(const std::vector<engineRow>& rows,
                                             const processSet* only, const engineLabels& labels);
// The same over numbered engines, each below `engines`.
std::shared_ptr<const gpuInfo> busiestEngine(const std::vector<engineLoad>& loads,
                                             std::size_t engines, const processSet* only,
                                             const engineLabels& labels);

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
// The same into `into`, whose storage is reused; false (and `into` unspecified) when null above.
bool parseFdinfo(std::string_view text, drmClient& into);

// The DRM clients of consecutive readings and the engine loads between them. Clients and
// engines are numbered when first seen, so a reading compares a descriptor's client with the
// one it held last time and steps through counters in order, and builds or hashes a name only
// when something new appears.
class drmReadings {
 public:
  static constexpr std::uint32_t none = ~0u;

  // Starts the next reading, elapsedNs after the one before; 0 gives no loads (priming).
  void start(std::uint64_t elapsedNs);
  // Counts client, held by pid, unless this reading counted it already: a client shared by
  // several descriptors (also across processes) counts once, for the first process seen. Its
  // load per engine is 100 × busy delta ÷ (elapsed × capacity) when the reading before counted
  // it too and the counter did not go backwards; for cycle counters the elapsed time is the
  // total cycles' delta. `slot` is the caller's number for the client its descriptor held the
  // last time (none at first), updated.
  void add(const drmClient& client, std::uint32_t pid, std::uint32_t& slot);
  // Engine counters counted and loads found by this reading.
  std::size_t counted() const { return counted_; }
  const std::vector<engineLoad>& loads() const { return loads_; }
  std::shared_ptr<const gpuInfo> busiest(const processSet* only, const engineLabels& labels) const;
  void clear();

 private:
  struct counter {
    std::string name;  // the engine as the driver names it
    std::uint32_t engine = 0;
    std::uint64_t busy = 0;  // busy cycles where total is set
    std::optional<std::uint64_t> total;
    bool known = false;  // busy and total are those of the reading before
  };
  struct clientState {
    std::string device, clientId;   // empty id: a free entry
    std::vector<counter> counters;  // at the last reading that counted the client
    std::uint64_t reading = 0;
  };
  std::uint32_t clientNumber(const drmClient& client, std::uint32_t slot);
  std::uint32_t engineNumber(const std::string& device, const std::string& engine);
  void count(clientState& state, const drmClient& client, std::uint32_t pid);
  // Lays out state's counters as client's engines, keeping what is known of each.
  void renumber(clientState& state, const drmClient& client);

  std::vector<clientState> clients_;
  std::vector<std::uint32_t> free_;
  std::unordered_map<std::string, std::uint32_t> byName_;   // device, newline, client id
  std::unordered_map<std::string, std::uint32_t> engines_;  // device, newline, engine
  std::vector<counter> scratch_;
  std::vector<engineLoad> loads_;
  std::uint64_t reading_ = 0, elapsedNs_ = 0;
  std::size_t counted_ = 0;
};

// Platform: the folder of this machine's processes and the folder of its GPU devices, which
// the engine reader and the usage watcher read unless a test hands them a fixture tree.
std::string platformProcessRoot();
std::string platformDeviceRoot();

// The engine counter "query pair": closed → primed (first reading kept, result null) → open.
struct enginePair {
  bool open = false;
  drmReadings readings;
  std::uint64_t lastNs = 0;  // monotonic time of the last reading
  std::string procRoot = platformProcessRoot();
  std::shared_ptr<procFolder> root;  // procRoot kept open and listed again at each listing
  // The processes are listed at the first reading and then at most this often: listing a /proc
  // of a few hundred processes costs as much as reading a hundred clients. In between, the
  // processes of the last listing are read; one that ends reads as no client at once, and one
  // that starts is counted from the next listing on.
  std::uint64_t listingPeriodNs = 2'000'000'000;
  std::uint64_t nextListingNs = 0;
  // Without this folder the machine has no DRM device, and the process tree is not walked.
  // Empty skips the look (fixture trees).
  std::string deviceRoot = platformDeviceRoot();
  // Whether it was there at the last look, and the watch on the folder above it that tells
  // when it may have come or gone; only then is it looked for again.
  std::shared_ptr<folderWatch> deviceWatch;
  bool deviceSeen = false;
  // Per process: its DRM descriptors as last found, and when to look through all its
  // descriptors again. Between full looks only the known DRM descriptors are read, which keeps
  // a reading cheap on a desktop with hundreds of processes.
  struct drmDescriptor {
    std::string fdinfo;              // the path of its fdinfo text
    std::shared_ptr<procFile> file;  // that text kept open; null past the budget below
    // Its last text and what it read as: an idle client's text is the same at every reading.
    std::string text;
    bool read = false, isClient = false;
    drmClient client;
    std::uint32_t number = drmReadings::none;  // the readings' number of its last client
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
  std::vector<std::uint32_t> pids;  // the process ids of the last listing, ascending
  std::string buffer;               // a reading's scratch, kept for its storage
};

// Reads the engine counters (from `pair.procRoot`), returns the busiest engine since the last
// reading or null when priming or nothing is there. Implemented by the platform.
std::shared_ptr<const gpuInfo> sampleEngines(enginePair& pair, const processSet* only);
// Forgets the pair's state so the next reading primes again.
void closeEngines(enginePair& pair);

}  // namespace monitor
