#pragma once
// The server's record: what the gate compares against, and the latest published sample.
#include <atomic>
#include <memory>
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

boost::asio::awaitable<servedAnswer> serve(const app& a, rawRequest request, contextPtr ctx);

}  // namespace monitor
