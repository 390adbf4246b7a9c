#pragma once
// The server's view of one request past the gate, and the answer a route gives back.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"

namespace monitor {

// The most body bytes a route reads: the router routes keep their own limits (a longer body is
// their "Invalid input"), every other route takes up to bodyLimit.
inline constexpr std::size_t routerBodyLimit = 8192;
inline constexpr std::size_t checkBodyLimit = 1024;
inline constexpr std::size_t bodyLimit = 1 << 20;

struct httpRequest {
  std::string method;  // "GET" or "POST"
  std::string route;   // the path after the prefix, without the query
  std::string query;   // the text after '?', undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool bodyTooLarge = false;  // the body went past the route's limit: body holds none of it

  // The first header of that name (ASCII case ignored), "" when absent.
  std::string_view header(std::string_view name) const;
  // The decoded value of a query parameter, "" when absent.
  std::string param(std::string_view name) const;
};

struct httpAnswer {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  // When set, the body instead: text shared by many answers, written without a copy.
  std::shared_ptr<const std::string> shared;

  // 200, "application/json", the value followed by a line feed.
  static httpAnswer json(std::string encoded);
  // 200, "application/json", a shared text that already ends with its line feed.
  static httpAnswer json(std::shared_ptr<const std::string> encoded);
  // The body's text, wherever it is held.
  std::string_view text() const { return shared ? std::string_view(*shared) : body; }
  // The server's ordinary plain-text error reply: the text followed by a line feed.
  static httpAnswer text(unsigned status, std::string_view message);
};

// A route gets the request and a context that ends with the process or when its connection closes.
using routeHandler =
    std::function<boost::asio::awaitable<httpAnswer>(const httpRequest&, contextPtr)>;

// The routes that other subsystems own. An empty handler means the route does not exist yet:
// the request falls through to the static files, as a failed route condition does.
struct routeTable {
  routeHandler routerCheck;  // served only when allowRouter
  routeHandler router;       // served only when allowRouter
  routeHandler gateways;
  routeHandler flowCheck;
  routeHandler history;  // served only when allowRouter
  routeHandler flows;
};

}  // namespace monitor
