// The server's lifetime against its sessions, and the connection deadlines with limits short
// enough for a unit test; the process test keeps one run against the program's real limits.
#include "service/server.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::testConnection;

class serverDeadlines : public ::testing::Test {
 protected:
  void start(serverLimits limits) {
    server_ = httpServer::create(rt_, a_, limits);
    ASSERT_FALSE(server_->listen());
    a_.prefix = "/" + std::string(32, 'a') + "/";
    server_->start(ctx_, [](const std::error_code& ec) { ADD_FAILURE() << ec.message(); });
    loop_ = std::thread([this] { rt_.io.run_for(30s); });
  }
  void TearDown() override {
    if (server_) server_->close();
    ctx_->cancel();
    if (loop_.joinable()) loop_.join();
  }

  testConnection connect() { return testConnection(server_->port()); }
  bool ask(testConnection& c) {
    auto reply = c.request("GET", a_.prefix + "sample", a_.host);
    return reply && reply->status == 200;
  }
  std::string prefix() const { return a_.prefix; }

 private:
  runtime rt_;
  app a_;
  contextPtr ctx_ = context::background();
  std::shared_ptr<httpServer> server_;
  std::thread loop_;
};

std::chrono::milliseconds until(std::chrono::steady_clock::time_point t) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
  return std::max(left, 0ms);
}

// Waiting between requests may last the idle limit; once the next request starts, its header
// must arrive within the header limit.
TEST_F(serverDeadlines, IdleAndHeaderLimitsAreSeparate) {
  start({.headerRead = 300ms, .write = 2000ms, .idle = 1500ms});
  testConnection idle = connect(), slow = connect();
  ASSERT_TRUE(ask(idle));
  ASSERT_TRUE(ask(slow));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(400ms);  // longer than the header limit, between requests
  slow.sendRaw("GET " + prefix() + "sample HTTP/1.1\r\n");
  EXPECT_TRUE(slow.closedWithin(900ms)) << "300 ms after its first byte";
  EXPECT_FALSE(idle.closedWithin(until(start + 1200ms)));
  EXPECT_TRUE(idle.closedWithin(until(start + 2500ms)));
}

TEST_F(serverDeadlines, AConnectionThatNeverSendsIsClosedAtTheHeaderLimit) {
  start({.headerRead = 300ms, .write = 2000ms, .idle = 5000ms});
  testConnection silent = connect();
  ASSERT_TRUE(silent.connected());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.closedWithin(200ms));
  EXPECT_TRUE(silent.closedWithin(1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "not the idle limit";
}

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
