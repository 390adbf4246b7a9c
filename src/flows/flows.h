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
#include "flows/naming.h"
#include "flows/pulse_client.h"
#include "flows/socket_owners.h"

namespace monitor {

// Empty, or a private IPv4 address (10/8, 172.16/12, 192.168/16) with an optional port 1-65535.
bool validSource(std::string_view text);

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

// Reads this PC's connections away from the I/O threads; a direct call when unset.
using pcReader = std::function<boost::asio::awaitable<edgeView>()>;

// Which source the flow map shows and what it reads them with. One per program, built by its
// composition root; the hooks and the reader are set once at start, before any request. The
// client and the cache hold sockets and timers of the loop they serve: destroy this after that
// loop's threads have stopped and before the loop itself.
class flowState {
 public:
  // True: the flow map shows this PC whatever source is configured.
  std::atomic<bool> FlowPC{false};
  flowHooks router;
  pcReader pc;
  // This PC's descriptor tables, kept between reads of its connections so each costs less.
  socketOwnerCache pcSockets;
  resolverCache names;
  pulseClient pulse;

  // The private data source in use, or empty.
  std::string currentSource() const;
  // The last non-empty private source that was set; it survives switching to this PC or a router.
  std::string recentSource() const;
  // Restores the recent source from the settings; an invalid or empty text is ignored.
  void setRecentSource(std::string_view text);
  // A valid text becomes the current source (and, when not empty, the recent one); else nothing.
  void setNetworkSource(std::string_view text);
  // Back to this PC: router session and stored login dropped, no current or recent source.
  void forgetHome();
  // "router" when a stored router login exists, else the current source when valid, else "".
  std::string homeSource() const;

 private:
  using textPtr = std::shared_ptr<const std::string>;
  std::atomic<textPtr> current_{std::make_shared<const std::string>()};
  std::atomic<textPtr> recent_{std::make_shared<const std::string>()};
};

// The flow view for the route `flows`: this PC, the router, or the private source, in that
// order of preference as the flag and the configured sources decide.
boost::asio::awaitable<edgeView> readFlows(flowState& flows, contextPtr ctx);

}  // namespace monitor
