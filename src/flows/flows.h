#pragma once
// Which source the flow map shows, the rule for a private source address, the label rule every
// source applies to display text, and the reader behind the route `flows`.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "flows/edge_view.h"

namespace monitor {

// True: the flow map shows this PC whatever source is configured.
extern std::atomic<bool> FlowPC;

// The private data source in use, or empty.
std::string currentSource();
// The last non-empty private source that was set; it survives switching to this PC or a router.
std::string recentSource();
// Restores the recent source from the settings; an invalid or empty text is ignored.
void setRecentSource(std::string_view text);

// Empty, or a private IPv4 address (10/8, 172.16/12, 192.168/16) with an optional port 1-65535.
bool validSource(std::string_view text);
// A valid text becomes the current source (and, when not empty, the recent one); else nothing.
void setNetworkSource(std::string_view text);
// Back to this PC: router session and stored login dropped, no current or recent source.
void forgetHome();
// "router" when a stored router login exists, else the current source when valid, else "".
std::string homeSource();

// White space runs (all of Unicode's) collapsed to one space, trimmed, at most 72 code points.
std::string shortLabel(std::string_view text);

// What the router side lends the flow reader; set once at start, before any request.
struct flowHooks {
  // The direct router view: a record when a router session exists or a router message is
  // pending, nullopt otherwise.
  std::function<boost::asio::awaitable<std::optional<edgeView>>(contextPtr)> directView;
  // Closes the router session and a staged one, drops the stored login and pending messages.
  std::function<void()> closeRouter;
  // The stored router login's address, "" when none is stored.
  std::function<std::string()> storedLogin;
};
flowHooks& flowRouterHooks();

// Reads this PC's connections away from the I/O threads; a direct call when unset. Set once at
// start, before any request.
using pcReader = std::function<boost::asio::awaitable<edgeView>()>;
pcReader& pcFlowReader();

// The flow view for the route `flows`: this PC, the router, or the private source, in that
// order of preference as the flag and the configured sources decide.
boost::asio::awaitable<edgeView> readFlows(contextPtr ctx);

}  // namespace monitor
