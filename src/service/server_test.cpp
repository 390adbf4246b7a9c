#include "service/server.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>

#include <thread>
#include <vector>

#include "support/http_client.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::testConnection;

// The owner closes the server and lets go of it at once, while two I/O threads still run the
// accept loop and twenty keep-alive sessions: each of them holds the server until it ends, and
// the last one to end frees it.
TEST(HttpServer, OutlivesItsOwnerUntilTheLastSessionEnds) {
  runtime rt;
  app a;
  a.prefix = "/p/";
  auto work = asio::make_work_guard(rt.io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&rt] { rt.io.run(); });

  auto server = httpServer::create(rt, a);
  ASSERT_FALSE(server->listen());
  server->start(context::background(), {});
  std::vector<std::unique_ptr<testConnection>> open;
  for (int i = 0; i < 20; ++i) {
    open.push_back(std::make_unique<testConnection>(server->port()));
    auto reply = open.back()->request("GET", "/p/sample", a.host);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
  std::weak_ptr<httpServer> weak = server;
  server->close();
  server.reset();

  for (auto& c : open) EXPECT_TRUE(c->closedWithin(5s));
  for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());  // nothing holds on past its end

  work.reset();
  rt.io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace monitor
