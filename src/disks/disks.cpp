/*
 * Carries disk data from the drive selection to a sample. The refresher collects a volume snapshot
 * for the current selection and publishes it; the rate task opens a query for the volumes in that
 * snapshot and publishes rates that point back to it; addDiskFields() copies out what is still
 * fresh and belongs together. The tasks meet only in diskState, through atomically swapped
 * pointers and a one-place wake-up flag, so each step checks again that what it loaded still
 * matches the selection.
 */
#include "disks/disks.h"

#include <cmath>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace monitor {

bool validSelection(std::string_view letters) {
  if (letters.size() > 26) return false;
  char last = 0;
  for (char c : letters) {
    // Strict ascent also rules out repeats: "AC" passes, "CA" and "CC" do not. Starting last at 0
    // lets any first letter through.
    if (c < 'A' || c > 'Z' || c <= last) return false;
    last = c;
  }
  return true;
}

std::string volumeLetters(const std::vector<volume>& volumes) {
  std::string letters;
  for (const auto& v : volumes) {
    if (v.Drive.size() == 2 && v.Drive[0] >= 'A' && v.Drive[0] <= 'Z' && v.Drive[1] == ':') {
      letters += v.Drive[0];
    }
  }
  return letters;
}

// Leaves out the snapshot's time, so a later refresh that finds the same volumes counts as equal
// and rates can carry on across it.
bool sameVolumes(const diskSnapshot* a, const diskSnapshot* b) {
  if (!a || !b || a->Selection != b->Selection || a->Volumes.size() != b->Volumes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a->Volumes.size(); ++i) {
    const volume& x = a->Volumes[i];
    const volume& y = b->Volumes[i];
    if (x.Drive != y.Drive || x.Total != y.Total || x.health.Model != y.health.Model ||
        x.Number != y.Number) {
      return false;
    }
  }
  return true;
}

std::optional<double> volumeValue(std::optional<double> reading) {
  constexpr double limit = 9.223372036854776e18;  // 2^63
  if (!reading || std::isnan(*reading) || *reading < 0 || *reading >= limit) return std::nullopt;
  return reading;
}

bool diskWake::send() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (pending_) return false;
    pending_ = true;
    fn = waiter_;
  }
  // Called after the lock is released, so the callback may itself use this queue without
  // deadlocking.
  if (fn) fn();
  return true;
}

bool diskWake::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, false);
}

void diskWake::arm(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  waiter_ = std::move(fn);
}

void diskWake::disarm() {
  arm(nullptr);
}

diskState::diskState() : selection_(std::make_shared<const std::string>()) {}

std::string diskState::selection() const {
  return *selection_.load();
}

bool diskState::storeSelection(std::string_view letters) {
  if (!validSelection(letters)) return false;
  selection_.store(std::make_shared<const std::string>(letters));
  return true;
}

bool diskState::selectDrives(std::string_view letters) {
  if (!storeSelection(letters)) return false;
  // The selection is stored before the wake-up, so a refresher woken by it reads the new letters.
  wake.send();
  return true;
}

namespace {
bool younger(wallClock::time_point then, wallClock::time_point now, wallClock::duration limit) {
  // An age equal to the limit is already too old, while a time later than now gives a negative age
  // and passes.
  return now - then < limit;
}
}  // namespace

void addDiskFields(const diskState& state, systemInfo& info, wallClock::time_point now) {
  info.Selection = state.selection();
  info.Drives.clear();
  info.Disks.reset();
  info.DiskRates.reset();
  auto snap = state.volumes();
  if (!snap) return;
  info.Drives = snap->Drives;
  if (snap->Selection != info.Selection || !younger(snap->Updated, now, snapshotMaxAge)) return;
  // The pointer aims at the volume list but shares ownership of the whole snapshot, which thus
  // stays alive as long as the sample holds it.
  info.Disks = std::shared_ptr<const volumeList>(snap, &snap->Volumes);

  auto rates = state.rates();
  if (!rates || !younger(rates->at, now, rateMaxAge)) return;
  // Pointer equality is the quick case; otherwise the refresher has published since the rates were
  // made, and they still apply if the volumes are the same.
  if (rates->devices != snap && !sameVolumes(rates->devices.get(), snap.get())) return;
  info.DiskRates = std::shared_ptr<const diskRateMap>(rates, &rates->values);
}

bool refresh(diskState& state, const collectFn& collect) {
  const std::string selection = state.selection();
  const auto previous = state.volumes();
  // The selection is read once and handed to collect, so the check afterwards compares against
  // exactly what was collected for.
  auto snap = std::make_shared<const diskSnapshot>(collect(selection, previous.get()));
  // Made for a selection that has since changed: the wake-up of the new one brings another run.
  if (state.selection() != selection) return false;
  state.publish(std::move(snap));
  return true;
}

void rateStep(rateTask& task, diskState& state, rateQuery& query, bool idle,
              wallClock::time_point wall, steadyClock::time_point mono) {
  auto snap = state.volumes();
  if (idle || !snap || snap->Selection != state.selection() ||
      !younger(snap->Updated, wall, snapshotMaxAge)) {
    query.close();
    // Forgetting the snapshot makes the next active step see a change, which also clears any retry
    // delay, so the query is reopened at once.
    task.remembered.reset();
    return;
  }
  const std::string letters = volumeLetters(snap->Volumes);
  if (snap != task.remembered) {
    // A new snapshot of the same volumes keeps the query open and its counters primed, and a
    // running retry delay stays in force.
    if (!sameVolumes(task.remembered.get(), snap.get())) {
      query.close();
      task.retry.reset();
    }
    task.remembered = snap;
  }
  if (letters.empty()) return;
  if (task.retry && mono < *task.retry) return;

  const bool wasOpen = query.isOpen();
  if (!wasOpen && (!validSelection(letters) || !query.open(letters))) {
    task.retry = mono + openRetry;
    return;
  }
  if (!query.collect()) {
    query.close();
    // Closing makes the next attempt reopen and prime again, so rates return one step after the
    // first good reading.
    task.retry = mono + collectRetry;
    return;
  }
  // The first reading after opening only primes the counters.
  if (!wasOpen) return;
  auto next = std::make_shared<rateSnapshot>();
  // Stored with the rates so that addDiskFields() can tell which volumes they were measured for.
  next->devices = snap;
  next->at = wall;
  for (auto& [drive, raw] : query.readings()) {
    next->values[drive] = diskRate{volumeValue(raw.Read), volumeValue(raw.Write)};
  }
  state.publishRates(std::move(next));
}

namespace {
using timerPtr = std::shared_ptr<asio::steady_timer>;

// Cancels the timer's wait from any thread, through the timer's own executor. The timer is held
// weakly: the wake-up queue outlives the task, and must not keep the timer and its strand past
// the I/O loop they belong to.
std::function<void()> poker(const timerPtr& timer) {
  return [weak = std::weak_ptr(timer)] {
    if (auto t = weak.lock()) asio::post(t->get_executor(), [t] { t->cancel(); });
  };
}

asio::awaitable<void> waitUntil(const timerPtr& timer, steadyClock::time_point at) {
  // Receives the error of a cancelled wait instead of an exception; callers then look at their own
  // conditions to learn why they woke.
  boost::system::error_code ec;
  timer->expires_at(at);
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The next tick after now; ticks missed while busy are dropped.
steadyClock::time_point nextTick(steadyClock::time_point tick, steadyClock::time_point now,
                                 steadyClock::duration period) {
  while (tick <= now) tick += period;
  // Steps in whole periods, so the rhythm is kept: a tick of 10.00 s with a 0.25 s period and now
  // at 10.60 s gives 10.75 s.
  return tick;
}
}  // namespace

asio::awaitable<void> runRefresher(contextPtr ctx, diskState& state,
                                   std::function<asio::awaitable<void>()> refreshOnce,
                                   std::function<bool()> idle, steadyClock::duration period) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  auto poke = poker(timer);
  auto hook = ctx->onCancel(poke);
  auto tick = steadyClock::now() + period;
  bool running = true;
  while (running && !ctx->cancelled()) {
    // A wake-up taken while idle is used up without a refresh, so the new selection then waits for
    // the next tick or wake-up.
    if (!idle()) co_await refreshOnce();
    // Wait for the first of: tick, wake-up, cancellation.
    for (;;) {
      if (ctx->cancelled()) {
        running = false;
        break;
      }
      if (state.wake.take()) break;
      const auto now = steadyClock::now();
      if (now >= tick) {
        // The tick moves only when it is due; a refresh caused by a wake-up does not shift the
        // schedule.
        tick = nextTick(tick, now, period);
        break;
      }
      // From here a send posts a cancel to the timer's executor. On a strand it cannot run before
      // this coroutine suspends, so it meets a wait that has already begun.
      state.wake.arm(poke);
      if (state.wake.take()) break;  // sent before the arm took hold
      co_await waitUntil(timer, tick);
    }
  }
  // Drops the callback, so later sends only set the pending flag.
  state.wake.disarm();
}

asio::awaitable<void> runRates(contextPtr ctx, diskState& state, std::shared_ptr<rateQuery> query,
                               std::function<bool()> idle, steadyClock::duration period) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  auto hook = ctx->onCancel(poker(timer));
  rateTask task;
  auto tick = steadyClock::now();
  while (!ctx->cancelled()) {
    rateStep(task, state, *query, idle(), wallClock::now(), steadyClock::now());
    // The clock is read again after the step, so a slow step skips the ticks it overran instead of
    // running them in a burst.
    tick = nextTick(tick, steadyClock::now(), period);
    co_await waitUntil(timer, tick);
  }
  query->close();
}

}  // namespace monitor
