#include "app/wiring.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "ai/llm.h"
#include "core/latest_reading.h"
#include "disks/disks.h"
#include "flows/flows.h"
#include "flows/routes.h"
#include "history/history.h"
#include "router/wizard.h"
#include "service/app.h"
#include "settings/settings_path.h"
#include "telemetry/gpu_background.h"
#include "telemetry/instruments.h"
#include "telemetry/nvml.h"

// Each subsystem sets its hooks in its own block below.

namespace monitor {

startSettings readStartSettings() {
  startSettings s;
  s.root = settingsRoot();
  if (s.root) s.stored = readPlacement(*s.root);
  return s;
}

void wire(wiring& hooks, runtime& rt, const startSettings& settings) {
  // --- telemetry ---
  {
    // The GPU reader and addInstruments share one engine counter pair (sampler task only).
    // The sampler's workers are made here, once, so that they go with the wiring on the entry
    // thread; their threads start with the first reading.
    auto engines = std::make_shared<enginePair>();
    auto gpu = std::make_shared<backgroundGPU>(nvmlDevice(gpuReaderOptions{}), engines);
    hooks.service.newGPUReader = [gpu](contextPtr) {
      return gpuReader{[gpu] { return gpu->read(); }, [gpu] { gpu->close(); }};
    };
    if (auto probe = openGameProbe()) {
      auto game = std::make_shared<latestReading<bool>>(std::move(probe));
      hooks.sampleGame = [game] { return game->get(); };
    }
    hooks.checkGPUReader = [engines](contextPtr) {
      auto reader = std::make_shared<nvmlReader>(gpuReaderOptions{}, engines);
      return gpuReader{[reader] { return reader->read(); }, [reader] { reader->close(); }};
    };
    hooks.checkGame = openGameProbe();
    auto instruments = std::make_shared<instrumentState>(readProcessorName(), logicalProcessors(),
                                                         platformSources(engines));
    hooks.service.addInstruments = [instruments](sample& s) { instruments->add(s); };
  }
  // --- disks ---
  hooks.startDisks = [&rt](contextPtr ctx, bool once) { startDisks(std::move(ctx), once, rt); };
  hooks.service.addDiskFields = [](systemInfo& info, std::chrono::system_clock::time_point now) {
    addDiskFields(disks(), info, now);
  };
  // --- flows ---
  wireFlows(rt);
  hooks.service.routes.flows = flowsRoute();
  hooks.service.routes.flowCheck = flowCheckRoute();
  hooks.service.routes.gateways = gatewaysRoute(rt);
  hooks.validSource = [](const std::string& source) { return validSource(source); };
  hooks.checkFlows = [](const std::string& source) { return countFlows(source); };
  // --- history ---
  // Until the window host configures the store, take the stored view options as it would.
  viewOptions historyOptions;
  if (settings.stored && settings.stored->View.valid()) historyOptions = settings.stored->View;
  hooks.startHistory = [&rt, root = settings.root, historyOptions](contextPtr ctx, const app& a) {
    if (root) processHistory().configure(*root, historyOptions);
    asio::co_spawn(asio::make_strand(rt.io), processHistory().run(std::move(ctx), a.current),
                   asio::detached);
  };
  hooks.service.routes.history = [&rt](const httpRequest& req,
                                       contextPtr) -> asio::awaitable<httpAnswer> {
    std::string day = req.param("day");
    // Reading a day may take a while under the store's lock: keep it off the I/O threads. The
    // job captures by reference: GCC 12 destroys a by-value coroutine argument's captures twice.
    std::string body = co_await runBlocking(rt.blocking, [&day] {
      return toJSON(processHistory().summary(day, std::chrono::system_clock::now()));
    });
    co_return httpAnswer::json(std::move(body));
  };
  // --- ai ---
  // `check`: one scan on the entry thread with window.json's configuration.
  hooks.checkAI = [](contextPtr ctx) { return checkAI(std::move(ctx)); };
  // --- router ---
  {
    auto direct = std::make_shared<directRouter>(rt.io.get_executor());
    installDirectRouter(direct);
    hooks.service.routes.router = [direct](const httpRequest& req, contextPtr ctx) {
      return direct->routerRequest(req, std::move(ctx));
    };
    hooks.service.routes.routerCheck = [direct](const httpRequest& req, contextPtr ctx) {
      return direct->wizardRequest(req, std::move(ctx));
    };
    hooks.closeDirect = [] { closeDirect(); };
    auto& flow = flowRouterHooks();
    flow.directView = [direct](contextPtr ctx) { return direct->directView(std::move(ctx)); };
    flow.closeRouter = [] { closeDirect(); };
    flow.storedLogin = [] { return savedRouter(); };
  }
}

}  // namespace monitor
