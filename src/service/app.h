#pragma once
// The server's record: what the gate compares against, and the latest published sample.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "core/http.h"
#include "core/sample.h"

namespace monitor {

struct app {
  bool allowRouter = false;
  std::string host;    // "127.0.0.1:" + port
  std::string prefix;  // "/" + 32 characters of base64url + "/"
  publishedSample current;
  routeTable routes;

  std::string pageAddress() const { return "http://" + host + prefix; }
};

// The gate, the security headers and the dispatch of one request.
struct rawRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // the Host header's text
  std::string origin;  // the Origin header's text, "" when absent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct servedAnswer {
  httpAnswer answer;
  bool secured = false;  // the security headers belong on this answer
};

// What the gate makes of a request before its body is read: the refusal to send, or how many
// body bytes the route may read.
struct admission {
  std::optional<servedAnswer> refusal;
  std::size_t bodyLimit = ::monitor::bodyLimit;
  bool keepsBody = false;  // only the router routes read their bodies; others are read past
};
admission admit(const app& a, const rawRequest& head);

// The request that passed the gate as its route sees it; the body is moved over, not copied.
httpRequest routeRequest(const app& a, rawRequest& raw);
// The routes behind the gate. A body over the limit is answered 413, except on the router routes,
// which judge it themselves.
boost::asio::awaitable<servedAnswer> dispatch(const app& a, const httpRequest& request,
                                              contextPtr ctx);

// The request goes to one of the routes of the table, whose work may take a while.
bool routed(const app& a, const httpRequest& request);

// All of it, for a request read whole.
boost::asio::awaitable<servedAnswer> serve(const app& a, rawRequest request, contextPtr ctx);

}  // namespace monitor
