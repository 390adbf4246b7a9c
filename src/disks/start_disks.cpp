/*
 * Starts disk monitoring: one volume source feeds the collections, and a separate query feeds the
 * rates. With once set, a single collection runs inline before the rate coroutine is spawned, and
 * no refresher follows. Otherwise a refresher repeats the collection through rt.blocking. Each
 * coroutine gets its own strand, and state is shared between them.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "disks/disks.h"

namespace monitor {

namespace {

// A failing collection must not end the refresher: that run just publishes nothing.
bool safeRefresh(diskState& state, const collectFn& collect) {
  try {
    return refresh(state, collect);
  } catch (...) {
    return false;
  }
}

}  // namespace

void startDisks(contextPtr ctx, bool once, runtime& rt, diskState& state,
                std::function<bool()> idle) {
  std::shared_ptr<volumeSource> source = newVolumeSource(state.letters);
  collectFn collect = [source](const std::string& selection, const diskSnapshot* previous) {
    return collectDisks(selection, previous, *source);
  };

  if (once) safeRefresh(state, collect);

  std::shared_ptr<rateQuery> query = newRateQuery(state.letters);
  asio::co_spawn(asio::make_strand(rt.io), runRates(ctx, state, query, idle, ratePeriod),
                 asio::detached);
  if (once) return;

  auto refreshOnce = [&rt, &state, collect]() -> asio::awaitable<void> {
    // The coroutine reaches its captures through the closure object, so that object must live
    // until this wait ends.
    co_await runBlocking(rt.blocking, [&state, &collect] { safeRefresh(state, collect); });
  };
  asio::co_spawn(asio::make_strand(rt.io),
                 runRefresher(ctx, state, refreshOnce, idle, refreshPeriod), asio::detached);
}

}  // namespace monitor
