#include "app/modes.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/wiring.h"
#include "core/codec.h"
#include "service/app.h"
#include "service/descriptors.h"
#include "service/heap.h"
#include "service/sampler.h"
#include "service/server.h"
#include "telemetry/counters.h"

namespace monitor {

namespace {

constexpr const char* bannerTitle = "MONITOR   /   0.30.0   /   PRIVATE BETA";
constexpr const char* listenFailure = "Не удалось запустить локальный монитор";

void printUsage(const char* program) {
  // Alphabetical, as the platform's flag listings are.
  std::fprintf(stderr,
               "Usage of %s:\n"
               "  -check\n    \tPrint a single sample and exit\n"
               "  -check-flows\n    \tPrint connection counts only. Optional argument: private "
               "data source IPv4[:port]\n"
               "  -no-open\n    \tServe the dashboard without a window\n"
               "  -panel-check\n    \tMeasure the dashboard in an isolated hidden WebView2 for 40 "
               "seconds\n"
               "  -window-check\n    \tRun a non-interactive window test\n",
               program);
}

std::string computerName() {
  boost::system::error_code ec;
  std::string name = asio::ip::host_name(ec);
  return ec ? std::string() : name;
}

// Steps to run on the way out, the last registered first.
class exitSteps {
 public:
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  ~exitSteps() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }

 private:
  std::vector<std::function<void()>> steps_;
};

// Runs the program's loop on its one thread until the exit steps stop it; the serving loops run
// on threads of their own. Connections are served there, so nothing here waits behind a request.
class ioThreads {
 public:
  explicit ioThreads(runtime& rt)
      : rt_(rt), work_(asio::make_work_guard(rt.io)), thread_([this] { rt_.io.run(); }) {}
  ~ioThreads() {
    work_.reset();
    rt_.serving.stop();
    rt_.io.stop();
    thread_.join();
    rt_.blocking.join();
  }

 private:
  runtime& rt_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

int checkFlowsMode(const options& o, const wiring& hooks) {
  std::string source = o.arguments.empty() ? std::string() : o.arguments[0];
  bool valid = o.arguments.size() <= 1 && (!hooks.validSource || hooks.validSource(source));
  if (!valid) {
    std::cout << "Invalid address\n";
    return 0;
  }
  flowCounts counts = hooks.checkFlows ? hooks.checkFlows(source) : flowCounts{};
  json::writer w;
  w.beginObject().field("Total", counts.Total).field("Rows", counts.Rows);
  w.field("Gateways", counts.Gateways).field("Error", counts.Error).endObject();
  std::cout << w.str() << '\n';
  return 0;
}

int checkMode(contextPtr ctx, const wiring& hooks, sharedValues& shared, exitSteps& steps) {
  const serviceHooks& service = hooks.service;
  gpuReader gpu = hooks.checkGPUReader ? hooks.checkGPUReader(ctx) : gpuReader{};
  auto source = counterSource::open(shared.trayIdle, hooks.checkGame);
  counterCapture first = source->capture();
  if (gpu.close) steps.add(gpu.close);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  counterCapture second = source->capture();
  sample s = measure(first, second, computerName());
  if (gpu.read) s.GPU = gpu.read();
  if (service.addInstruments) service.addInstruments(s);
  if (service.addDiskFields) service.addDiskFields(s.info, std::chrono::system_clock::now());
  if (hooks.checkAI) s.AI = hooks.checkAI(ctx);
  std::cout << toJSON(s) << '\n';
  return 0;
}

}  // namespace

parsedOptions parseOptions(int argc, char** argv) {
  parsedOptions out;
  int check = 0, noOpen = 0, windowCheck = 0, panelCheck = 0, checkFlows = 0;
  const option longOptions[] = {
      {"check", no_argument, &check, 1},
      {"no-open", no_argument, &noOpen, 1},
      {"window-check", no_argument, &windowCheck, 1},
      {"panel-check", no_argument, &panelCheck, 1},
      {"check-flows", no_argument, &checkFlows, 1},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 1;
  opterr = 1;
  for (;;) {
    // '+' stops at the first non-option, so the data source argument stays an argument.
    int c = getopt_long_only(argc, argv, "+h", longOptions, nullptr);
    if (c == -1) break;
    if (c == 0) continue;
    printUsage(argv[0]);
    out.exitNow = c == 'h' ? 0 : 2;
    return out;
  }
  out.chosen = {check != 0, noOpen != 0, windowCheck != 0, panelCheck != 0, checkFlows != 0, {}};
  for (int i = optind; i < argc; ++i) out.chosen.arguments.emplace_back(argv[i]);
  return out;
}

int runMonitor(int argc, char** argv, windowHost host) {
  raiseDescriptorLimit();
  fixHeapLimits();
  parsedOptions parsed = parseOptions(argc, argv);
  if (parsed.exitNow >= 0) return parsed.exitNow;
  options o = parsed.chosen;

  // Declared first, so destroyed last: the loop's task frames may reach it until rt is gone.
  rootState state;
  runtime rt;
  wiring hooks;
  wire(hooks, state, rt, readStartSettings());

  if (o.checkFlows) return checkFlowsMode(o, hooks);
  if (o.panelCheck) o.windowCheck = true;

  int status = 0;
  {
    // Destroyed in reverse: the exit steps run first, then the I/O threads stop and are joined,
    // and only then does the server record that every request reads go away. The server is
    // shared by its accept loop and sessions: dropping it here frees nothing still in use.
    app a;
    ioThreads threads(rt);
    exitSteps steps;
    auto ctx = context::background();
    // Every stop signal takes the same orderly way out; a closed terminal (SIGHUP) too.
    auto signals = std::make_shared<asio::signal_set>(rt.io, SIGINT, SIGTERM, SIGHUP);
    signals->async_wait([ctx](const boost::system::error_code& ec, int) {
      if (!ec) ctx->cancel();
    });
    steps.add([signals] {
      boost::system::error_code ignored;
      signals->cancel(ignored);
    });

    if (hooks.startDisks) hooks.startDisks(ctx, o.check);
    if (o.check) return checkMode(ctx, hooks, state.shared, steps);

    a.allowRouter = !o.noOpen && !o.windowCheck;
    a.routes = hooks.service.routes;
    auto server = httpServer::create(rt, a);
    if (server->listen()) {
      reportStartupError(host, listenFailure, o.windowCheck);
      return 0;
    }
    auto secret = randomBytes(24);
    if (!secret) std::abort();  // no dashboard without its secret prefix
    a.prefix = "/" + base64url(*secret) + "/";
    wipe(*secret);
    if (hooks.closeDirect) steps.add(hooks.closeDirect);

    server->start(ctx, [ctx](const std::error_code& ec) {
      std::cout << ec.message() << std::endl;
      ctx->cancel();
    });
    bool windowed = !o.noOpen && host.run;
    bool windowCheck = o.windowCheck && !o.noOpen;  // `no-open` ignores the window checks
    if (!windowed && !windowCheck) {
      std::cout << bannerTitle << '\n'
                << "Local dashboard: " << a.pageAddress() << '\n'
                << "Keep this window open. Press Ctrl+C to exit." << std::endl;
    }
    steps.add([server] { server->close(); });

    auto done = std::make_shared<doneSignal>();
    steps.add([ctx, done] {
      ctx->cancel();
      done->waitFor(std::chrono::seconds(2));
    });
    asio::co_spawn(asio::make_strand(rt.io),
                   runSampler(done, ctx, a, hooks.service, state.shared, {computerName()},
                              counterSource::open(state.shared.trayIdle, hooks.sampleGame)),
                   asio::detached);

    if (!o.noOpen && !o.windowCheck && hooks.startHistory) hooks.startHistory(ctx, a);
    if (windowed) {
      status = host.run(ctx, a.pageAddress(), o.windowCheck, o.panelCheck,
                        hooks.desktopLinks ? hooks.desktopLinks(ctx) : hostLinks{});
    } else if (windowCheck) {
      reportStartupError(host, "Не удалось создать окно MONITOR", true);
      status = 3;
    } else {
      // Serve until interrupted (or until the server fails). The signal may live on this
      // stack: the hook's reset waits for a hook still running on an I/O thread.
      doneSignal interrupted;
      auto hook = ctx->onCancel([&interrupted] { interrupted.close(); });
      while (!interrupted.waitFor(std::chrono::hours(1))) {
      }
    }
  }
  return status;
}

}  // namespace monitor
