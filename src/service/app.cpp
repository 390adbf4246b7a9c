/*
 * Takes a request from gate to answer. serve runs the steps in order: admit refuses or sets a body
 * limit, routeRequest splits the target into route and query, and dispatch picks a table handler,
 * the current sample or an embedded file. admit must have accepted the target first, because
 * routeRequest cuts the prefix off without testing for it. The gate's refusals go out unsecured,
 * while whatever dispatch answers is marked secured.
 */
#include "service/app.h"

#include <array>
#include <utility>

#include "core/embedded.h"

namespace monitor {

namespace {

constexpr std::string_view notFound = "404 page not found";

struct staticFile {
  std::string_view name;
  std::string_view type;
};

constexpr std::string_view css = "text/css; charset=utf-8";
constexpr std::string_view js = "text/javascript; charset=utf-8";

// A new entry needs the array size raised with it, since one initialiser too many does not
// compile.
constexpr std::array<staticFile, 25> staticFiles = {{
    {"index.html", "text/html; charset=utf-8"},
    {"room.css", css},
    {"flows.css", css},
    {"cluster.css", css},
    {"guide.css", css},
    {"instruments.css", css},
    {"room.js", js},
    {"scenes.js", js},
    {"director.js", js},
    {"guide.js", js},
    {"options.js", js},
    {"hints.js", js},
    {"wizard.js", js},
    {"packets.js", js},
    {"menu.js", js},
    {"aliases.js", js},
    {"network.js", js},
    {"flows.js", js},
    {"telemetry.js", js},
    {"motion.js", js},
    {"disks.js", js},
    {"cluster.js", js},
    {"instruments.js", js},
    {"RussoOne.ttf", "font/ttf"},
    {"brain.bin", "application/octet-stream"},
}};

// An empty name, from a target that ends at the prefix, opens index.html. A name outside the table
// and a listed name without embedded bytes both end in the same 404.
httpAnswer staticAnswer(std::string_view name) {
  if (name.empty()) name = "index.html";
  for (const auto& f : staticFiles) {
    if (f.name != name) continue;
    auto bytes = embeddedFile(name);
    if (!bytes) break;
    return {200, std::string(f.type), std::string(*bytes)};
  }
  return httpAnswer::text(404, notFound);
}

servedAnswer refused(unsigned status, std::string_view text) {
  return {httpAnswer::text(status, text), false};
}

bool isRouterRoute(std::string_view route) {
  return route == "router" || route == "router-check";
}

// The route table's handler for the name, in the order of the tests; null when none serves it.
const routeHandler* handlerFor(const app& a, std::string_view route) {
  const routeTable& r = a.routes;
  // A null pointer marks a route switched off by allowRouter. Such a name is skipped below, so
  // dispatch goes on to the static files and answers 404.
  const std::pair<std::string_view, const routeHandler*> order[] = {
      {"router-check", a.allowRouter ? &r.routerCheck : nullptr},
      {"router", a.allowRouter ? &r.router : nullptr},
      {"gateways", &r.gateways},
      {"flow-check", &r.flowCheck},
      {"history", a.allowRouter ? &r.history : nullptr},
      {"flows", &r.flows},
  };
  for (const auto& [name, handler] : order)
    if (route == name && handler && *handler) return handler;
  return nullptr;
}

}  // namespace

bool routed(const app& a, const httpRequest& request) {
  return handlerFor(a, request.route) != nullptr;
}

admission admit(const app& a, const rawRequest& raw) {
  // The path is what comes before the query; an absolute-form target carries no path prefix.
  std::string_view target = raw.target;
  // Without a '?', find gives npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (raw.host != a.host || !path.starts_with(a.prefix)) return {refused(404, notFound)};

  // With prefix "/abc/", the target "/abc/flows?x=1" has the path "/abc/flows" and the route
  // "flows".
  std::string_view route = path.substr(a.prefix.size());
  // POST passes for the two router routes alone, and just while allowRouter is set.
  bool methodOK =
      raw.method == "GET" || (raw.method == "POST" && a.allowRouter && isRouterRoute(route));
  if (!methodOK) return {refused(404, notFound)};

  // Refused before the security headers: it carries only what every error reply carries.
  if (!raw.origin.empty() && raw.origin != "http://" + a.host) return {refused(403, "Forbidden")};

  if (a.allowRouter && route == "router") return {std::nullopt, routerBodyLimit, true};
  if (a.allowRouter && route == "router-check") return {std::nullopt, checkBodyLimit, true};
  return {};
}

httpRequest routeRequest(const app& a, rawRequest& raw) {
  httpRequest r;
  // A view into raw.target, which stays unmoved; route and query are copied out of it, so the
  // result does not depend on raw.
  std::string_view rest = std::string_view(raw.target).substr(a.prefix.size());
  size_t q = rest.find('?');
  r.route = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(rest.substr(q + 1));
  r.method = std::move(raw.method);
  r.headers = std::move(raw.headers);
  r.body = std::move(raw.body);
  return r;
}

boost::asio::awaitable<servedAnswer> serve(const app& a, rawRequest raw, contextPtr ctx) {
  admission admitted = admit(a, raw);
  if (admitted.refusal) co_return *admitted.refusal;
  httpRequest request = routeRequest(a, raw);
  // A body of exactly the limit still passes. A longer one is dropped, and the flag alone tells
  // dispatch or the router handler about it.
  request.bodyTooLarge = request.body.size() > admitted.bodyLimit;
  if (request.bodyTooLarge) request.body.clear();
  co_return co_await dispatch(a, request, std::move(ctx));
}

boost::asio::awaitable<servedAnswer> dispatch(const app& a, const httpRequest& request,
                                              contextPtr ctx) {
  bool routerRoute = a.allowRouter && isRouterRoute(request.route);
  if (request.bodyTooLarge && !routerRoute)
    co_return servedAnswer{httpAnswer::text(413, "413 Request Entity Too Large"), true};
  if (const routeHandler* handler = handlerFor(a, request.route)) {
    // GCC 12 destroys a co_await result twice inside a braced initialiser: keep it named.
    httpAnswer answer = co_await (*handler)(request, ctx);
    co_return servedAnswer{std::move(answer), true};
  }
  // Reached when no table handler took the route; any other name is looked up as a static file.
  if (request.route == "sample") co_return servedAnswer{httpAnswer::json(a.current.text()), true};
  co_return servedAnswer{staticAnswer(request.route), true};
}

}  // namespace monitor
