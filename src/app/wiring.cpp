#include "app/wiring.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "ai/config_queue.h"
#include "ai/llm.h"
#include "core/shared.h"
#include "disks/disks.h"
#include "flows/flows.h"
#include "flows/naming.h"
#include "flows/routes.h"
#include "history/history.h"
#include "router/wizard.h"
#include "service/app.h"
#include "settings/settings_path.h"
#include "telemetry/instruments.h"
#include "telemetry/nvml.h"
#include "telemetry/usage.h"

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
    auto engines = std::make_shared<enginePair>();
    hooks.service.newGPUReader = [engines](contextPtr) {
      auto reader = std::make_shared<nvmlReader>(gpuReaderOptions{}, engines);
      return gpuReader{[reader] { return reader->read(); }, [reader] { reader->close(); }};
    };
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
  // --- desktop ---
  hooks.desktopLinks = [&rt](contextPtr ctx) {
    hostLinks l;
    l.drives = [] { return disks().selection(); };
    l.selectDrives = [](const std::string& letters) { disks().selectDrives(letters); };
    l.diskWake = [] { disks().wake.send(); };
    l.flowHost = [] { return currentSource(); };
    l.setFlowHost = [](const std::string& s) { setNetworkSource(s); };
    l.recentSource = [] { return recentSource(); };
    l.setRecentSource = [](const std::string& s) { setRecentSource(s); };
    l.validSource = [](const std::string& s) { return validSource(s); };
    l.flowPC = [] { return FlowPC.load(); };
    l.setFlowPC = [](bool on) { FlowPC.store(on); };
    l.homeSource = [] { return homeSource(); };
    l.forgetHome = [] { forgetHome(); };
    l.savedRouter = [] { return savedRouter(); };
    l.restoreRouter = [](const std::string& text) { restoreRouter(text); };
    l.useRouter = [](const std::string& ticket) { return useRouter(ticket); };
    l.closeRouter = [] { closeDirect(); };
    l.reverseNames = [](bool on) { reverseNames().enable(on); };
    l.configureHistory = [](const std::filesystem::path& root, const viewOptions& o) {
      processHistory().configure(root, o);
    };
    l.handAI = [](const aiConfig& c) { aiConfigQueue.put(c); };
    l.startAI = [&rt, ctx](const aiConfig& c) { startAIMonitor(rt, ctx, c); };
    l.startUsage = [&rt, ctx](bool check) { startUsage(ctx, rt.io.get_executor(), check); };
    l.usageJSON = [] {
      auto u = latestUsage.load();
      if (!u) return std::string();
      json::writer w;
      encode(w, *u);
      return w.str();
    };
    l.trayIdle = [](bool on) { trayIdle.store(on); };
    return l;
  };
}

}  // namespace monitor
