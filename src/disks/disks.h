#pragma once
// The disk tasks: the drive selection, the volume snapshot refreshed every 15 s, the rate snapshot
// refreshed every 250 ms, and the rule by which the sampler copies them into a sample. Snapshots
// are immutable once published, so the sampler reads them without a lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "core/runtime.h"
#include "core/sample.h"
#include "disks/letters.h"
#include "disks/smart.h"

namespace monitor {

struct rateSnapshot {
  std::shared_ptr<const diskSnapshot> devices;  // the volume snapshot the rates belong to
  wallClock::time_point at;
  diskRateMap values;
};

// 0 to 26 upper-case letters A to Z in strictly ascending order.
bool validSelection(std::string_view letters);

// The drive letters of volumes named exactly "A:" … "Z:", in list order.
std::string volumeLetters(const std::vector<volume>& volumes);

// Both exist and list the same volumes (drive, exact size, model, disk number) for one selection.
bool sameVolumes(const diskSnapshot* a, const diskSnapshot* b);

// A rate reading as reported: null when absent, negative, not a number, or 2^63 and above.
std::optional<double> volumeValue(std::optional<double> reading);

// A queue of capacity 1 that wakes the drive refresher. Sending never blocks; a send that finds
// a wake-up pending is dropped.
class diskWake {
 public:
  // false when a wake-up was already pending.
  bool send();
  // Consumes the pending wake-up, if any.
  bool take();
  // fn runs (once, on the sender's thread) at the next send; replaces any earlier one.
  void arm(std::function<void()> fn);
  void disarm();

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::function<void()> waiter_;
};

// The disk values: selection, both snapshots and the wake-up queue. One per program, built by its
// composition root with the saved selection; the disk tasks and the sampler share it.
class diskState {
 public:
  diskState();

  std::string selection() const;
  // Stores a valid selection without waking anyone (the start-up value); false when invalid.
  bool storeSelection(std::string_view letters);
  // Stores a valid selection and wakes the refresher; anything else is ignored (false).
  bool selectDrives(std::string_view letters);

  std::shared_ptr<const diskSnapshot> volumes() const { return volumes_.load(); }
  void publish(std::shared_ptr<const diskSnapshot> snap) { volumes_.store(std::move(snap)); }
  std::shared_ptr<const rateSnapshot> rates() const { return rates_.load(); }
  void publishRates(std::shared_ptr<const rateSnapshot> r) { rates_.store(std::move(r)); }

  diskWake wake;
  // The letters given to volumes, loaded by the composition root before the disk tasks start.
  driveLetters letters;

 private:
  std::atomic<std::shared_ptr<const std::string>> selection_;
  std::atomic<std::shared_ptr<const diskSnapshot>> volumes_;
  std::atomic<std::shared_ptr<const rateSnapshot>> rates_;
};

// Fills Selection, Drives, Disks and DiskRates of a sample: disks only for the current selection
// and younger than 90 s, rates only when also younger than 1 s and made for the same or an equal
// volume snapshot. Copies pointers only.
void addDiskFields(const diskState& state, systemInfo& info, wallClock::time_point now);

using collectFn =
    std::function<diskSnapshot(const std::string& selection, const diskSnapshot* previous)>;

// One refresh: collects for the current selection and publishes unless the selection changed
// meanwhile. True when published.
bool refresh(diskState& state, const collectFn& collect);

// The performance-counter side of the rate task: one query over a set of volumes.
class rateQuery {
 public:
  virtual ~rateQuery() = default;
  // Opens counters for the letters (valid, non-empty); false when the query cannot be opened.
  // A volume whose counters cannot be set up stays in the set and reports null.
  virtual bool open(const std::string& letters) = 0;
  // Takes one reading of every counter; false on failure.
  virtual bool collect() = 0;
  // Per drive name ("C:") the bytes per second between the last two readings, raw: volumeValue
  // decides what is reported.
  virtual diskRateMap readings() = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
};

// What the rate task remembers between steps.
struct rateTask {
  std::shared_ptr<const diskSnapshot> remembered;
  std::optional<steadyClock::time_point> retry;
};

inline constexpr auto snapshotMaxAge = std::chrono::seconds(90);
inline constexpr auto rateMaxAge = std::chrono::seconds(1);
inline constexpr auto refreshPeriod = std::chrono::seconds(15);
inline constexpr auto ratePeriod = std::chrono::milliseconds(250);
inline constexpr auto openRetry = std::chrono::seconds(15);
inline constexpr auto collectRetry = std::chrono::seconds(2);

// One step of the rate task. wall stamps the snapshot; mono times the retries.
void rateStep(rateTask& task, diskState& state, rateQuery& query, bool idle,
              wallClock::time_point wall, steadyClock::time_point mono);

// The refresher: refreshes (unless idle) at start, then on every tick or wake-up, until ctx ends.
// refreshOnce performs one refresh. Run on a strand.
asio::awaitable<void> runRefresher(contextPtr ctx, diskState& state,
                                   std::function<asio::awaitable<void>()> refreshOnce,
                                   std::function<bool()> idle, steadyClock::duration period);

// The rate task: one step at once, then one per period until ctx ends; closes the query on exit.
asio::awaitable<void> runRates(contextPtr ctx, diskState& state, std::shared_ptr<rateQuery> query,
                               std::function<bool()> idle, steadyClock::duration period);

// The platform's sources (defined per platform), lettered by the book (which must outlive them).
std::unique_ptr<volumeSource> newVolumeSource(driveLetters& letters);
std::unique_ptr<rateQuery> newRateQuery(const driveLetters& letters);

// Starts the disk tasks on state with its selection: either one synchronous refresh (once) or the
// refresher, and the rate task in both cases; both rest while idle() holds. state must outlive
// the tasks.
void startDisks(contextPtr ctx, bool once, runtime& rt, diskState& state,
                std::function<bool()> idle);

}  // namespace monitor
