/*
 * Runs serve() to completion on a private event loop, with no socket involved. The app is filled
 * with a host, a prefix and handlers that echo what reached them, and requests are built from that
 * same app, so each test needs to compare only the answer. The app must be set up before a request
 * is made from it.
 */
#include "service/app.h"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace monitor {
namespace {

// The loop has to run before the future is read: get() first would block forever, as nothing else
// drives the coroutine. An exception from serve() surfaces at get().
servedAnswer run(const app& a, rawRequest r) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, serve(a, std::move(r), context::background()),
                                 boost::asio::use_future);
  io.run();
  return f.get();
}

// The prefix already ends in a slash, so the route is given without a leading one.
rawRequest get(const app& a, const std::string& route, const std::string& method = "GET") {
  return {method, a.prefix + route, a.host, "", {}, ""};
}

// The echo shows which handler ran and what it was passed: "history?day=2026-12-30" by GET gives
// "history:GET:2026-12-30", and without a day the last part is empty, as in "flows:GET:".
routeHandler answering(std::string text) {
  return [text](const httpRequest& r, contextPtr) -> boost::asio::awaitable<httpAnswer> {
    co_return httpAnswer::json("\"" + text + ":" + r.method + ":" + r.param("day") + "\"");
  };
}

void makeApp(app& a, bool allowRouter) {
  a.allowRouter = allowRouter;
  a.host = "127.0.0.1:8080";
  a.prefix = "/abcdefghijklmnopqrstuvwxyz012345/";
  a.routes.router = answering("router");
  a.routes.routerCheck = answering("router-check");
  a.routes.history = answering("history");
  a.routes.flows = answering("flows");
  a.routes.gateways = answering("gateways");
}

TEST(Serve, BeforeTheFirstMeasurementSampleIsTheEmptyRecord) {
  app a;
  makeApp(a, false);
  servedAnswer s = run(a, get(a, "sample"));
  EXPECT_EQ(s.answer.status, 200u);
  EXPECT_EQ(s.answer.contentType, "application/json");
  EXPECT_EQ(s.answer.text(), toJSON(sample{}) + "\n");
  EXPECT_TRUE(s.secured);
}

TEST(Serve, RouterRoutesAndHistoryExistOnlyWhenAllowed) {
  struct {
    bool allow;
    std::string method, route;
    unsigned status;
    std::string body;
  } cases[] = {
      {true, "POST", "router", 200, "\"router:POST:\"\n"},
      {true, "POST", "router-check", 200, "\"router-check:POST:\"\n"},
      {true, "GET", "history?day=2026-12-30", 200, "\"history:GET:2026-12-30\"\n"},
      {false, "GET", "router", 404, "404 page not found\n"},
      {false, "POST", "router", 404, "404 page not found\n"},
      {false, "GET", "history", 404, "404 page not found\n"},
      {false, "GET", "flows", 200, "\"flows:GET:\"\n"},
      {false, "GET", "gateways", 200, "\"gateways:GET:\"\n"},
      {true, "POST", "flows", 404, "404 page not found\n"},
      // No handler yet: falls through to the static files.
      {false, "GET", "flow-check", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps one case's allowRouter from reaching the next.
    app a;
    makeApp(a, c.allow);
    servedAnswer s = run(a, get(a, c.route, c.method));
    EXPECT_EQ(s.answer.status, c.status) << c.route;
    EXPECT_EQ(s.answer.text(), c.body) << c.route;
  }
}

TEST(Serve, PublishedSampleIsServedWhole) {
  app a;
  makeApp(a, false);
  auto s = std::make_shared<sample>();
  // A Time other than the empty record's 0 makes the test fail if the initial sample is served
  // instead.
  s->Time = 42;
  s->CPU = 12.5;
  a.current.store(s);
  EXPECT_EQ(run(a, get(a, "sample")).answer.text(), toJSON(*s) + "\n");
}

}  // namespace
}  // namespace monitor
