// The AI monitor task and the one-shot scan of the `check` mode.
#include <exception>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ai/llm.h"

namespace monitor {

namespace {

// Removes the monitor's wake-up from the queue when the task ends.
struct queueHook {
  configQueue* queue;
  ~queueHook() { queue->onPut({}); }
};

}  // namespace

asio::awaitable<void> monitorAI(contextPtr ctx, aiConfig config, aiMonitorDeps deps) {
  auto ex = co_await asio::this_coro::executor;
  probeClient client(deps.client);

  // One timer carries every wait. A new configuration or the end of ctx cancels the pending
  // wait; the loop then looks at the queue and the context before waiting again.
  auto timer = std::make_shared<asio::steady_timer>(ex, steadyClock::now());
  auto poke = [ex, weak = std::weak_ptr(timer)] {
    asio::post(ex, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  auto stop = ctx->onCancel(poke);
  deps.queue->onPut(poke);
  queueHook unhook{deps.queue};

  while (!ctx->cancelled()) {
    if (auto next = deps.queue->take()) {
      config = *next;
      deps.publish(configOnly(config));
    } else {
      auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (ctx->cancelled()) break;
      if (ec) continue;  // woken early: the expiry stands
    }

    if (config.Off) {
      deps.publish(configOnly(config));
      timer->expires_at(steadyClock::time_point::max());
      continue;
    }
    if (deps.paused()) {
      timer->expires_after(deps.whilePaused);
      continue;
    }
    std::shared_ptr<const aiSnapshot> snap;
    try {
      std::vector<listener> listeners;
      if (deps.blocking) {
        // Reading the system tables may take a while: keep it off the I/O threads.
        auto& lookup = deps.lookup;
        listeners = co_await runBlocking(*deps.blocking, [&lookup] { return lookup(); });
      } else {
        listeners = deps.lookup();
      }
      // Named, not passed straight on: GCC 12 mishandles some co_await temporaries.
      aiSnapshot scanned = co_await scanAI(client, ctx, config, listeners);
      snap = std::make_shared<const aiSnapshot>(std::move(scanned));
    } catch (const std::exception&) {
      snap = nullptr;  // a failed scan finds nothing; the next one tries again
    }
    if (ctx->cancelled()) break;
    if (snap) deps.publish(snap);
    bool found = snap && !snap->Servers.empty();
    timer->expires_after(found ? deps.withServers : deps.withoutServers);
  }
}

void startAIMonitor(const asio::any_io_executor& ex, contextPtr ctx, aiConfig config,
                    aiMonitorDeps deps) {
  deps.publish(configOnly(config));
  asio::co_spawn(asio::make_strand(ex), monitorAI(std::move(ctx), config, std::move(deps)),
                 [](std::exception_ptr) {});
}

void startAIMonitor(runtime& rt, contextPtr ctx, aiConfig config, configQueue& queue,
                    sharedValues& shared) {
  aiMonitorDeps deps;
  deps.queue = &queue;
  deps.publish = [&shared](std::shared_ptr<const aiSnapshot> s) {
    shared.latestAI.store(std::move(s));
  };
  deps.paused = [&shared] { return shared.trayIdle.load(); };
  deps.blocking = &rt.blocking;
  startAIMonitor(rt.io.get_executor(), std::move(ctx), config, std::move(deps));
}

std::optional<aiConfig> aiConfigFrom(const std::optional<placement>& stored, bool unusable) {
  if (unusable) return std::nullopt;
  return stored ? stored->AI : aiConfig{};
}

std::shared_ptr<const aiSnapshot> checkAI(contextPtr ctx, const std::optional<aiConfig>& config,
                                          const std::function<std::vector<listener>()>& lookup) {
  if (!config) return nullptr;
  if (config->Off) return configOnly(*config);

  std::vector<listener> listeners;
  try {
    listeners = lookup();
  } catch (const std::exception&) {
  }
  // A private loop on this thread: the scan does not depend on who else runs what.
  asio::io_context io;
  std::shared_ptr<const aiSnapshot> result;
  {
    probeClient client;
    auto scan = [](probeClient& c, contextPtr ctx, aiConfig cfg, std::vector<listener> ls,
                   std::shared_ptr<const aiSnapshot>& out) -> asio::awaitable<void> {
      aiSnapshot scanned = co_await scanAI(c, ctx, cfg, ls);
      out = std::make_shared<const aiSnapshot>(std::move(scanned));
    };
    asio::co_spawn(asio::make_strand(io), scan(client, ctx, *config, std::move(listeners), result),
                   [&io](std::exception_ptr) { io.stop(); });
    io.run();
  }
  return result ? result : configOnly(*config);
}

}  // namespace monitor
