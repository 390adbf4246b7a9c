/*
 * Turns the flow state into JSON answers for the routes and into plain counts for one-off use. The
 * handlers are coroutines that await a reading and put a failure into the Error field, so a
 * reading that throws still gives a well-formed answer. Slow system calls made for a route go
 * through runBlocking, which keeps the event loop free. wireFlows supplies the local reader and
 * the name lookup, so it belongs before the first reading that needs them.
 */
#include "flows/routes.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/json.h"
#include "flows/flows.h"
#include "flows/gateways.h"
#include "flows/naming.h"
#include "flows/pc.h"
#include "flows/pulse.h"
#include "flows/pulse_client.h"

namespace monitor {

namespace asio = boost::asio;

namespace {

// An empty list is written as null, not as [], so readers of the reply have to accept both null
// and an array.
void writeList(json::writer& w, std::string_view key, const std::vector<std::string>& list) {
  w.key(key);
  if (list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& s : list) w.value(s);
  w.endArray();
}

// storedLogin may be unset, so it is tested before it is called. Only the yes or no leaves this
// function, not the login.
bool remembered(const flowState& flows) {
  auto& stored = flows.router.storedLogin;
  return stored && !stored().empty();
}

asio::awaitable<edgeView> readOnce(flowState& flows, contextPtr ctx) {
  edgeView v = co_await readFlows(flows, ctx);
  // Kept connections would hold this loop open until they expire.
  flows.pulse.closeIdle();
  co_return v;
}

}  // namespace

routeHandler flowsRoute(flowState& flows) {
  return [&flows](const httpRequest&, contextPtr ctx) -> asio::awaitable<httpAnswer> {
    edgeView v;
    try {
      v = co_await readFlows(flows, ctx);
      flows.names.annotate(v);
    } catch (const std::exception&) {
      // Replaces the whole view, so nothing of a half-finished reading or annotation is sent.
      v = errorView(errNoTCPTable);
    }
    co_return httpAnswer::json(encode(v));
  };
}

routeHandler flowCheckRoute(flowState& flows) {
  return [&flows](const httpRequest& req, contextPtr ctx) -> asio::awaitable<httpAnswer> {
    std::string source(req.header(sourceHeader));
    // Refused before any connection is made; an accepted source is read without becoming the
    // current source of flows.
    if (source.empty() || !validSource(source)) co_return httpAnswer::text(400, "Invalid source");
    std::string error;
    try {
      error = (co_await readPulse(flows.pulse, ctx, source)).Error;
    } catch (const std::exception&) {
      error = errPulseNoReply;
    }
    json::writer w;
    w.beginObject().field("Error", error).endObject();
    co_return httpAnswer::json(w.take());
  };
}

std::string gatewaysJSON(const std::vector<std::string>& gateways,
                         const std::vector<std::string>& mikrotik, bool isRemembered,
                         const std::string& source, const std::string& recent) {
  json::writer w;
  w.beginObject();
  writeList(w, "Gateways", gateways);
  writeList(w, "MikroTik", mikrotik);
  w.field("Remembered", isRemembered).field("Source", source).field("Recent", recent).endObject();
  return w.take();
}

routeHandler gatewaysRoute(runtime& rt, flowState& flows) {
  return [&rt, &flows](const httpRequest&, contextPtr) -> asio::awaitable<httpAnswer> {
    std::vector<std::string> gateways, hints;
    try {
      // Both lists are assigned together once both lookups are done. If either throws, both stay
      // empty and the reply carries null for them.
      std::tie(gateways, hints) = co_await runBlocking(rt.blocking, [] {
        auto g = localGateways();
        auto h = routerHints(g);
        return std::pair(std::move(g), std::move(h));
      });
    } catch (const std::exception&) {
    }
    co_return httpAnswer::json(gatewaysJSON(gateways, hints, remembered(flows),
                                            flows.currentSource(), flows.recentSource()));
  };
}

flowCounts countFlows(flowState& flows, const std::string& source) {
  // This setting stays in flows after the call returns.
  flows.setNetworkSource(source);
  asio::io_context io;
  auto ctx = context::background();
  auto done = asio::co_spawn(io, readOnce(flows, ctx), asio::use_future);
  // co_spawn only queues the reading; run() carries it out on this thread and returns when no work
  // is left, so done.get() finds its result ready.
  io.run();
  flowCounts counts;
  try {
    edgeView v = done.get();
    counts.Total = v.Total;
    counts.Rows = static_cast<std::int64_t>(v.Links.size());
    counts.Error = v.Error;
  } catch (const std::exception&) {
    counts.Error = errNoTCPTable;
  }
  // Counted even when the reading failed, and looked up directly on the calling thread.
  counts.Gateways = static_cast<std::int64_t>(localGateways().size());
  return counts;
}

// The stored reader keeps references to both arguments, so rt and flows must stay in place for as
// long as it can be called.
void wireFlows(flowState& flows, runtime& rt) {
  flows.pc = [&rt, &flows]() -> asio::awaitable<edgeView> {
    co_return co_await runBlocking(rt.blocking, [&flows] { return pcFlows(flows.pcSockets); });
  };
  flows.names.configure(rt.io.get_executor(), systemLookup(rt.blocking));
}

}  // namespace monitor
