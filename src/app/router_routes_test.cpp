// The router routes behind the real server: what happens to a login when its page gives up.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "router/routeros_fake_test.h"
#include "router/wizard.h"
#include "service/server.h"
#include "support/http_client.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// One of the fake router's counts, read on the loop that serves it.
template <class F>
int onLoop(runtime& rt, F count) {
  std::promise<int> value;
  asio::post(rt.io, [&] { value.set_value(count()); });
  return value.get_future().get();
}

// A page that closes its socket 1 s into a login to a router that never answers: the login's
// connection to the router closes at once, not at its own deadline.
TEST(RouterRoutes, AnAbandonedLoginClosesItsRouterConnectionAtOnce) {
  auto why = fake::inPrivateNetwork([] {
    runtime rt;
    flowState flows;
    fake::device router;
    router.stallLogin = true;
    auto peer = std::make_unique<fake::server>(rt.io, "192.168.88.1", router.asScript());
    auto direct = std::make_shared<directRouter>(rt.io.get_executor(), flows, std::nullopt);
    app a;
    a.allowRouter = true;
    a.prefix = "/" + std::string(32, 'r') + "/";
    a.routes.router = [direct](const httpRequest& req, contextPtr ctx) {
      return direct->routerRequest(req, std::move(ctx));
    };
    auto server = httpServer::create(rt, a);
    ASSERT_FALSE(server->listen());
    server->start(context::background(), {});
    std::thread loop([&rt] { rt.io.run_for(30s); });

    const std::string body = R"({"IP":"192.168.88.1","Port":")" + std::to_string(peer->port()) +
                             R"(","User":"admin","Password":"page-gone-1","Protocol":"api",)" +
                             R"("AllowUnencrypted":true})";
    auto page = std::make_unique<testing::testConnection>(server->port());
    page->sendRaw("POST " + a.prefix + "router HTTP/1.1\r\nHost: " + a.host +
                  "\r\nOrigin: http://" + a.host + "\r\nContent-Type: application/json\r\n" +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::this_thread::sleep_for(1s);
    auto closed = [&] { return onLoop(rt, [&] { return peer->closedByPeer(); }); };
    ASSERT_EQ(onLoop(rt, [&] { return peer->accepted(); }), 1) << "the login reached the router";
    EXPECT_EQ(closed(), 0) << "the login is still waiting for the router";
    page.reset();
    const auto gone = std::chrono::steady_clock::now();
    while (closed() == 0 && std::chrono::steady_clock::now() - gone < 5s)
      std::this_thread::sleep_for(5ms);
    auto took = std::chrono::steady_clock::now() - gone;
    EXPECT_EQ(closed(), 1);
    EXPECT_LT(took, 200ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms";

    server->close();
    direct->closeDirect();
    asio::post(rt.io, [&] { peer.reset(); });
    rt.io.stop();
    loop.join();
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace monitor
