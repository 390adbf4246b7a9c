#pragma once
// The flow subsystem's routes and the connection counts of the console mode.
#include <cstdint>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/runtime.h"

namespace monitor {

// The counts `check-flows` prints.
struct flowCounts {
  std::int64_t Total = 0;
  std::int64_t Rows = 0;
  std::int64_t Gateways = 0;
  std::string Error;
};

inline constexpr const char* sourceHeader = "X-Monitor-Source";

class flowState;

// The handlers below keep a reference to flows: it must outlive them.
// GET flows: the flow view with the names known so far.
routeHandler flowsRoute(flowState& flows);
// GET flow-check: one reading of the source named in the header, only its error kept.
routeHandler flowCheckRoute(flowState& flows);
// GET gateways: the PC's gateways, the MikroTik ones among them, and the configured sources.
routeHandler gatewaysRoute(runtime& rt, flowState& flows);

// The JSON body of the gateways reply.
std::string gatewaysJSON(const std::vector<std::string>& gateways,
                         const std::vector<std::string>& mikrotik, bool remembered,
                         const std::string& source, const std::string& recent);

// One reading with source as the current source of flows, on an I/O context of its own.
flowCounts countFlows(flowState& flows, const std::string& source);

// Sets what the flow reader and the name cache of flows need from the runtime.
void wireFlows(flowState& flows, runtime& rt);

}  // namespace monitor
