// The router module's one exported symbol: the entries the program calls once it has loaded it.
#include "router/router_module.h"
#include "router/wizard.h"

namespace {

std::shared_ptr<monitor::routerPort> openRouter(
    boost::asio::any_io_executor ex, monitor::flowState& flows,
    const std::optional<std::filesystem::path>& keyFolder) {
  return std::make_shared<monitor::directRouter>(std::move(ex), flows, keyFolder);
}

constexpr monitor::routerEntries entries{openRouter};

}  // namespace

extern "C" __attribute__((visibility("default"))) const monitor::routerEntries*
monitorRouterEntries() {
  return &entries;
}
