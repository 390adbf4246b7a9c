#include "app/wiring.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "ai/config_queue.h"
#include "ai/llm.h"
#include "core/latest_reading.h"
#include "core/shared.h"
#include "disks/disks.h"
#include "flows/flows.h"
#include "flows/naming.h"
#include "flows/routes.h"
#include "history/history.h"
#include "router/router_module.h"
#include "service/app.h"
#include "settings/settings_path.h"
#include "telemetry/gpu_background.h"
#include "telemetry/instruments.h"
#include "telemetry/nvml.h"
#include "telemetry/usage.h"

// Each subsystem sets its hooks in its own block below.

namespace monitor {

startSettings readStartSettings(const std::optional<std::filesystem::path>& root) {
  startSettings s;
  s.root = root;
  if (!root) return s;
  if (auto text = readWindowText(*root)) {
    s.stored = decodePlacement(*text);
    s.unusable = !s.stored;
  }
  s.letters = readSettingsText(lettersFile(*root), maxLettersFile);
  return s;
}

startSettings readStartSettings() {
  return readStartSettings(settingsRoot());
}

void wire(wiring& hooks, rootState& state, runtime& rt, const startSettings& settings) {
  // --- telemetry ---
  {
    // The GPU reader and addInstruments share one engine counter pair (sampler task only).
    // The sampler's workers are made here, once, so that they go with the wiring on the entry
    // thread; their threads start with the first reading.
    auto engines = std::make_shared<enginePair>();
    auto gpu = std::make_shared<backgroundGPU>(
        firstAnswering(nvmlDevice(gpuReaderOptions{}), platformGPUDevice()), engines);
    hooks.service.newGPUReader = [gpu](contextPtr) {
      return gpuReader{[gpu] { return gpu->read(); }, [gpu] { gpu->close(); }};
    };
    if (auto probe = openGameProbe()) {
      auto game = std::make_shared<latestReading<bool>>(std::move(probe));
      hooks.sampleGame = [game] { return game->get(); };
    }
    hooks.checkGPUReader = [engines](contextPtr) {
      auto reader = std::make_shared<nvmlReader>(gpuReaderOptions{}, engines);
      auto own = std::make_shared<gpuDevice>(platformGPUDevice());
      return gpuReader{[reader, own]() -> std::shared_ptr<const gpuInfo> {
                         if (auto g = reader->read()) return g;
                         return own->read().reading;
                       },
                       [reader, own] {
                         reader->close();
                         own->close();
                       }};
    };
    hooks.checkGame = openGameProbe();
    auto instruments = std::make_shared<instrumentState>(readProcessorName(), logicalProcessors(),
                                                         platformSources(engines));
    hooks.service.addInstruments = [instruments](sample& s) { instruments->add(s); };
  }
  // --- disks ---
  // The saved selection before any disk task starts; an invalid one is ignored.
  if (settings.stored) state.disks.storeSelection(settings.stored->Drives);
  // The letters volumes were given before, saved beside window.json as they change.
  state.disks.letters.load(
      settings.letters, settings.root ? std::optional(lettersFile(*settings.root)) : std::nullopt);
  hooks.startDisks = [&rt, &state](contextPtr ctx, bool once) {
    startDisks(std::move(ctx), once, rt, state.disks,
               [&shared = state.shared] { return shared.trayIdle.load(); });
  };
  hooks.service.addDiskFields = [&disks = state.disks](systemInfo& info,
                                                       std::chrono::system_clock::time_point now) {
    addDiskFields(disks, info, now);
  };
  // --- flows ---
  flowState& flows = hooks.flows;
  wireFlows(flows, rt);
  hooks.service.routes.flows = flowsRoute(flows);
  hooks.service.routes.flowCheck = flowCheckRoute(flows);
  hooks.service.routes.gateways = gatewaysRoute(rt, flows);
  hooks.validSource = [](const std::string& source) { return validSource(source); };
  hooks.checkFlows = [&flows = hooks.flows](const std::string& source) {
    return countFlows(flows, source);
  };
  // --- history ---
  // Until the window host configures the store, take the stored view options as it would.
  viewOptions historyOptions;
  if (settings.stored && settings.stored->View.valid()) historyOptions = settings.stored->View;
  hooks.startHistory = [&rt, &history = state.history, root = settings.root, historyOptions](
                           contextPtr ctx, const app& a) {
    if (root) history.configure(*root, historyOptions);
    asio::co_spawn(asio::make_strand(rt.io), history.run(std::move(ctx), a.current),
                   asio::detached);
  };
  hooks.service.routes.history = [&rt, &history = state.history](
                                     const httpRequest& req,
                                     contextPtr) -> asio::awaitable<httpAnswer> {
    std::string day = req.param("day");
    // Reading a day may take a while under the store's lock: keep it off the I/O threads. The
    // job captures by reference: GCC 12 destroys a by-value coroutine argument's captures twice.
    std::string body = co_await runBlocking(rt.blocking, [&day, &history] {
      return toJSON(history.summary(day, std::chrono::system_clock::now()));
    });
    co_return httpAnswer::json(std::move(body));
  };
  // --- ai ---
  // `check`: one scan on the entry thread with window.json's configuration.
  hooks.checkAI = [config = aiConfigFrom(settings.stored, settings.unusable)](contextPtr ctx) {
    return checkAI(std::move(ctx), config, localListeners);
  };
  // --- router ---
  {
    // The stored access's key sits in the settings folder. The router side is loaded the first
    // time a route or a stored access needs it.
    auto direct = moduleRouter(rt.io.get_executor(), flows, settings.root);
    hooks.direct = direct;
    hooks.service.routes.router = [direct](const httpRequest& req, contextPtr ctx) {
      return direct->routerRequest(req, std::move(ctx));
    };
    hooks.service.routes.routerCheck = [direct](const httpRequest& req, contextPtr ctx) {
      return direct->wizardRequest(req, std::move(ctx));
    };
    hooks.closeDirect = [direct] { direct->closeDirect(); };
    auto& flow = flows.router;
    flow.directView = [direct](contextPtr ctx) { return direct->directView(std::move(ctx)); };
    flow.closeRouter = hooks.closeDirect;
    flow.storedLogin = [direct] { return direct->savedRouter(); };
  }
  // --- desktop ---
  hooks.desktopLinks = [&rt, &state, &flows = hooks.flows, direct = hooks.direct,
                        closeDirect = hooks.closeDirect,
                        validSource = hooks.validSource](contextPtr ctx) {
    hostLinks l;
    diskState& disks = state.disks;
    l.drives = [&disks] { return disks.selection(); };
    l.selectDrives = [&disks](const std::string& letters) { disks.selectDrives(letters); };
    l.diskWake = [&disks] { disks.wake.send(); };
    l.flowHost = [&flows] { return flows.currentSource(); };
    l.setFlowHost = [&flows](const std::string& s) { flows.setNetworkSource(s); };
    l.recentSource = [&flows] { return flows.recentSource(); };
    l.setRecentSource = [&flows](const std::string& s) { flows.setRecentSource(s); };
    l.validSource = validSource;
    l.flowPC = [&flows] { return flows.FlowPC.load(); };
    l.setFlowPC = [&flows](bool on) { flows.FlowPC.store(on); };
    l.homeSource = [&flows] { return flows.homeSource(); };
    l.forgetHome = [&flows] { flows.forgetHome(); };
    l.savedRouter = [direct] { return direct->savedRouter(); };
    l.restoreRouter = [direct](const std::string& text) { direct->restoreRouter(text); };
    l.useRouter = [direct](const std::string& ticket) { return direct->useRouter(ticket); };
    l.closeRouter = closeDirect;
    l.reverseNames = [&flows](bool on) { flows.names.enable(on); };
    l.configureHistory = [&history = state.history](const std::filesystem::path& root,
                                                    const viewOptions& o) {
      history.configure(root, o);
    };
    l.handAI = [&queue = state.aiConfig](const aiConfig& c) { queue.put(c); };
    l.startAI = [&rt, &state, ctx](const aiConfig& c) {
      startAIMonitor(rt, ctx, c, state.aiConfig, state.shared);
    };
    auto usage = ctx->child();
    l.startUsage = [&rt, &shared = state.shared, usage](bool check) {
      startUsage(usage, rt.io.get_executor(), check, shared);
    };
    l.stopUsage = [usage] { usage->cancel(); };
    l.usageJSON = [&shared = state.shared] {
      auto u = shared.latestUsage.load();
      if (!u) return std::string();
      json::writer w;
      encode(w, *u);
      return w.str();
    };
    l.trayIdle = [&shared = state.shared](bool on) { shared.trayIdle.store(on); };
    return l;
  };
}

}  // namespace monitor
