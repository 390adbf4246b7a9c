// The server's lifetime against its sessions, and the connection deadlines with limits short
// enough for a unit test; the process test keeps one run against the program's real limits.
#include "service/server.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json_read.h"
#include "support/http_client.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::testConnection;

class serverDeadlines : public ::testing::Test {
 protected:
  void start(serverLimits limits = {}) {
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
  std::string host() const { return a_.host; }

  runtime rt_;
  app a_;
  std::shared_ptr<httpServer> server_;

 private:
  contextPtr ctx_ = context::background();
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

// After a load the loops are renewed: a keep-alive connection on an old loop is told after its
// next answer that the connection closes, and the client's next connection is served as ever.
TEST_F(serverDeadlines, AConnectionOnARenewedLoopClosesAfterItsNextAnswer) {
  start();
  testConnection kept = connect();
  ASSERT_TRUE(ask(kept));
  rt_.serving.renew();
  auto last = kept.request("GET", prefix() + "sample", host());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->headers["connection"], "close");
  EXPECT_TRUE(kept.closedWithin(1000ms));

  testConnection next = connect();
  for (int i = 0; i < 2; ++i) {
    auto reply = next.request("GET", prefix() + "sample", host());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(reply->has("connection")) << "kept alive on a fresh loop";
  }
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

// The router routes read at most their own limit and judge a longer body themselves; any other
// body over 1 MiB is answered 413; 431 is for headers only; a refused request is answered as
// refused whatever its body.
TEST_F(serverDeadlines, BodiesAreReadAfterTheGateWithTheirRoutesLimit) {
  a_.allowRouter = true;
  a_.routes.router = [](const httpRequest& r, contextPtr) -> asio::awaitable<httpAnswer> {
    co_return httpAnswer::json(r.bodyTooLarge ? "\"too large\"" : std::to_string(r.body.size()));
  };
  a_.routes.routerCheck = a_.routes.router;
  start();
  auto withBody = [&](std::string method, std::string route, std::string hostText,
                      std::string framing) {
    return method + " " + prefix() + route + " HTTP/1.1\r\nHost: " + hostText + "\r\n" + framing;
  };
  auto sized = [](std::size_t n) {
    return "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'x');
  };
  const std::string announced2MiB = "Content-Length: 2097152\r\n\r\n";
  const std::string chunk2MiB = "Transfer-Encoding: chunked\r\n\r\n200000\r\n";
  struct {
    std::string request;
    int status;
    std::string body;
    bool staysOpen;
  } cases[] = {
      {withBody("POST", "router", host(), sized(8192)), 200, "8192\n", true},
      {withBody("POST", "router", host(), sized(8193)), 200, "\"too large\"\n", false},
      {withBody("POST", "router-check", host(), sized(1024)), 200, "1024\n", true},
      {withBody("POST", "router-check", host(), sized(1025)), 200, "\"too large\"\n", false},
      {withBody("POST", "router", host(),
                "Transfer-Encoding: chunked\r\n\r\n2001\r\n" + std::string(0x2001, 'x')),
       200, "\"too large\"\n", false},
      {withBody("GET", "sample", host(), sized(4096)), 200, "", true},
      {withBody("GET", "sample", host(), announced2MiB), 413, "413 Request Entity Too Large\n",
       false},
      {withBody("GET", "sample", host(), chunk2MiB), 413, "413 Request Entity Too Large\n", false},
      {withBody("GET", "sample", "localhost:1", announced2MiB), 404, "404 page not found\n", false},
      {withBody("GET", "sample", "localhost:1", sized(4096)), 404, "404 page not found\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    testConnection conn = connect();
    conn.sendRaw(c.request);
    auto reply = conn.readReply(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply->body, c.body);
    }
    if (c.staysOpen) {
      EXPECT_TRUE(ask(conn)) << "the connection serves the next request";
    } else {
      EXPECT_TRUE(conn.closedWithin(3s));
    }
  }
}

// While a route works the server watches the socket; a next request that arrives meanwhile, or
// came with the first, is kept and answered after it, in order.
TEST_F(serverDeadlines, PipelinedRequestsSurviveTheWatchOfASlowRoute) {
  a_.routes.flows = [](const httpRequest&, contextPtr ctx) -> asio::awaitable<httpAnswer> {
    asio::steady_timer wait(co_await asio::this_coro::executor, 300ms);
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return httpAnswer::json(ctx->cancelled() ? "\"cancelled\"" : "\"slow\"");
  };
  start();
  const std::string flows = "GET " + prefix() + "flows HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  const std::string sample = "GET " + prefix() + "sample HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  for (bool together : {true, false}) {
    SCOPED_TRACE(together ? "sent together" : "second sent while the route works");
    testConnection conn = connect();
    if (together) {
      conn.sendRaw(flows + sample + flows);
    } else {
      conn.sendRaw(flows);
      std::this_thread::sleep_for(100ms);
      conn.sendRaw(sample);
      std::this_thread::sleep_for(50ms);
      conn.sendRaw(flows);
    }
    for (const char* expected : {"\"slow\"\n", "", "\"slow\"\n"}) {
      auto reply = conn.readReply(5s);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      if (*expected) {
        EXPECT_EQ(reply->body, expected);
      } else {
        EXPECT_TRUE(reply->body.starts_with("{\"Self\":")) << reply->body;
      }
    }
    EXPECT_TRUE(ask(conn)) << "the connection stays open";
  }
}

// Many clients sending endless headers hold at most the shared budget beyond a small share each:
// past it their headers are refused, a good client's sample still answers, and what they held
// comes back when they end.
TEST_F(serverDeadlines, UnfinishedHeadersShareOneBudget) {
  constexpr std::size_t budget = 512 * 1024;
  start({.headerRead = 2000ms, .write = 2000ms, .idle = 5000ms, .headerBudget = budget});
  std::string header = "GET " + prefix() + "sample HTTP/1.1\r\nHost: " + host();
  for (int i = 0; i < 50; ++i)
    header += "\r\nX-Pad-" + std::to_string(i) + ": " + std::string(4096, 'x');
  std::vector<std::unique_ptr<testConnection>> hogs;
  for (int i = 0; i < 12; ++i) {
    hogs.push_back(std::make_unique<testConnection>(server_->port()));
    hogs.back()->sendRaw(header);  // never ended
  }
  testConnection good = connect();
  EXPECT_TRUE(ask(good));
  EXPECT_LE(server_->headerBytesHeld(), budget);
  int refused = 0;
  for (auto& h : hogs) {
    auto reply = h->readReply(300ms);
    if (reply && reply->status == 431) ++refused;
  }
  // Each holds about 200 KiB past its share: two fit, the others do not.
  EXPECT_GE(refused, 9);
  EXPECT_LE(refused, 10);
  EXPECT_TRUE(ask(good));
  hogs.clear();
  for (int i = 0; i < 300 && server_->headerBytesHeld() != 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->headerBytesHeld(), 0u);
  testConnection later = connect();
  later.sendRaw(header + "\r\n\r\n");
  auto reply = later.readReply(5s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << "the budget is free again";
}

// One header holds at most 1 MiB, also when it comes as many small fields that the parser
// takes one by one.
TEST_F(serverDeadlines, OneHeaderOfManySmallFieldsHoldsAtMostOneMebibyte) {
  start();
  const std::string head = "GET " + prefix() + "sample HTTP/1.1\r\nHost: " + host() + "\r\n";
  struct {
    int fields;
    int status;
  } cases[] = {{120000, 200}, {140000, 431}};  // 960,000 and 1,120,000 bytes of fields
  for (const auto& c : cases) {
    std::string request = head;
    for (int i = 0; i < c.fields; ++i) request += "X-A: b\r\n";
    testConnection conn = connect();
    conn.sendRaw(request + "\r\n");
    auto reply = conn.readReply(5s);
    ASSERT_TRUE(reply) << c.fields;
    EXPECT_EQ(reply->status, c.status) << c.fields;
  }
  EXPECT_EQ(server_->headerBytesHeld(), 0u);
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

// A server on its own I/O threads for tests that talk to it over raw sockets.
class runningServer {
 public:
  explicit runningServer(int threads) : work_(asio::make_work_guard(rt_.io)) {
    a.prefix = "/p/";
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { rt_.io.run(); });
    server_ = httpServer::create(rt_, a);
    listening = !server_->listen();
    server_->start(context::background(), {});
  }
  ~runningServer() {
    server_->close();
    work_.reset();
    rt_.io.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return server_->port(); }

  app a;
  bool listening = false;

 private:
  runtime rt_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<httpServer> server_;
};

// The whole answer to one request as it arrives on the wire: its header up to the blank line and
// then Content-Length bytes, or everything until the server closes.
std::string rawExchange(asio::ip::tcp::socket& socket, const std::string& request) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(request), ec);
  std::string got;
  char chunk[4096];
  for (int reads = 0; reads < 1000 && !ec; ++reads) {
    size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < end) {
        size_t length = std::stoul(got.substr(at + 16));
        if (got.size() >= end + 4 + length) break;
      }
    }
    size_t n = socket.read_some(asio::buffer(chunk), ec);
    got.append(chunk, n);
  }
  return got;
}

// Once many connections have come and gone, the loops that served them are renewed and end,
// even when no client comes back: the accept waiting on an old loop moves to a fresh one.
TEST_F(serverDeadlines, LoopsThatServedALoadEndWithoutAnotherClient) {
  start();
  const std::set<std::string> before = testing::threadIds();
  {
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> load;
    const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), server_->port());
    for (int i = 0; i < 300; ++i) load.emplace_back(io).connect(at);
    const std::string request =
        "GET " + prefix() + "sample HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    for (auto& socket : load) ASSERT_TRUE(rawExchange(socket, request).starts_with("HTTP/1.1 200"));
  }
  std::set<std::string> after;
  EXPECT_TRUE(testing::waitFor(
      [&] {
        after = testing::threadIds();
        return after.size() == before.size() && after != before;
      },
      5000ms, 50ms))
      << "threads before " << before.size() << ", now " << after.size();
  testConnection next = connect();
  EXPECT_TRUE(ask(next));
}

// Loops renewed again and again under every kind of client, and each old loop still ends.
TEST_F(serverDeadlines, RenewalsUnderChurnLeaveNoLoopBehind) {
  start({.headerRead = 200ms, .write = 1000ms, .idle = 400ms});
  const std::size_t before = testing::threadIds().size();
  const asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), server_->port());
  const std::string request = "GET " + prefix() + "sample HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      asio::io_context io;
      for (int i = 0; !stop; ++i) {
        asio::ip::tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(at, ec);
        if (ec) continue;
        switch ((i + t) % 4) {
          case 0:
            rawExchange(s, request);
            break;  // asks and reads
          case 1:
            break;  // closes at once
          case 2:
            asio::write(s, asio::buffer(request.substr(0, 9)), ec);
            break;  // half a header
          case 3:
            asio::write(s, asio::buffer(request + request), ec);
            break;  // never reads
        }
      }
    });
  }
  for (int i = 0; i < 60; ++i) {
    if (rt_.serving.renew()) rt_.serving.reap();
    std::this_thread::sleep_for(20ms);
  }
  stop = true;
  for (auto& c : clients) c.join();
  testConnection last = connect();  // the accept under way moves to a fresh loop
  EXPECT_TRUE(ask(last));
  std::size_t now = 0;
  testing::waitFor([&] { return (now = testing::threadIds().size()) == before; }, 5000ms, 50ms);
  EXPECT_EQ(now, before);
}

std::shared_ptr<sample> sampleAt(std::int64_t time) {
  auto s = std::make_shared<sample>();
  s->Time = time;
  // Lengths that change from one sample to the next: a header kept for the wrong text shows.
  s->ComputerName = "desk<&>" + std::string(static_cast<size_t>(time % 5), 'x');
  s->CPU = 12.5;
  s->Logical = std::vector<optNumber>{1.5, std::nullopt, 100.0};
  return s;
}

// Every answer to `sample` carries these bytes, whichever way it was built: shared header and
// text for a keep-alive HTTP/1.1 poll, a message of its own for anything else.
TEST(HttpServer, SampleAnswersKeepTheirBytesAcrossVersionsAndSamples) {
  runningServer server(2);
  ASSERT_TRUE(server.listening);
  const std::string secured =
      "Content-Type: application/json\r\nReferrer-Policy: no-referrer\r\n"
      "Cache-Control: no-store\r\nContent-Security-Policy: default-src 'none'; script-src "
      "'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; img-src 'self' data:; "
      "font-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  auto expected = [&](const std::string& status, const std::string& connection, const sample& s) {
    std::string body = toJSON(s) + "\n";
    return status + "\r\n" + secured + connection +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct step {
    std::int64_t publish;  // 0: keep the published sample
    std::string version, extra, status, connection;
    bool closes;
  };
  const step steps[] = {
      {0, "HTTP/1.1", "", "HTTP/1.1 200 OK", "", false},  // the empty record
      {7, "HTTP/1.1", "", "HTTP/1.1 200 OK", "", false},
      {0, "HTTP/1.1", "", "HTTP/1.1 200 OK", "", false},  // the same sample again
      {8, "HTTP/1.1", "", "HTTP/1.1 200 OK", "", false},  // a new one, longer or not
      {1234567890123, "HTTP/1.1", "", "HTTP/1.1 200 OK", "", false},
      {0, "HTTP/1.0", "Connection: keep-alive\r\n", "HTTP/1.0 200 OK", "Connection: keep-alive\r\n",
       false},
      {0, "HTTP/1.1", "Connection: close\r\n", "HTTP/1.1 200 OK", "Connection: close\r\n", true},
      {0, "HTTP/1.0", "", "HTTP/1.0 200 OK", "", true},
  };
  asio::io_context io;
  std::optional<asio::ip::tcp::socket> socket;
  std::shared_ptr<const sample> published = server.a.current.load();
  for (const auto& st : steps) {
    if (st.publish) {
      auto s = sampleAt(st.publish);
      server.a.current.store(s);
      published = s;
    }
    if (!socket) {
      socket.emplace(io);
      boost::system::error_code ec;
      socket->connect({asio::ip::make_address_v4("127.0.0.1"), server.port()}, ec);
      ASSERT_FALSE(ec);
    }
    std::string request =
        "GET /p/sample " + st.version + "\r\nHost: " + server.a.host + "\r\n" + st.extra + "\r\n";
    EXPECT_EQ(rawExchange(*socket, request), expected(st.status, st.connection, *published))
        << st.version << " " << st.extra << " after " << st.publish;
    if (st.closes) socket.reset();
  }
}

// Keep-alive polls on several connections and threads while samples are published under them:
// every answer is one published sample whole, its header matching its own text.
TEST(HttpServer, ConcurrentPollsGetWholeSamplesWhilePublishing) {
  runningServer server(4);
  ASSERT_TRUE(server.listening);
  constexpr int clients = 6, polls = 300;
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (std::int64_t t = 1; !stop.load() && t < 1000000; ++t) {
      server.a.current.store(sampleAt(t));
      std::this_thread::sleep_for(100us);
    }
  });
  std::vector<std::thread> pollers;
  std::atomic<int> whole{0};
  for (int i = 0; i < clients; ++i) {
    pollers.emplace_back([&] {
      testConnection c(server.port());
      for (int n = 0; n < polls; ++n) {
        auto reply = c.request("GET", "/p/sample", server.a.host);
        if (!reply) return;
        auto doc = json::parse(reply->body);
        const json::document* time = doc ? json::member(*doc, "Time") : nullptr;
        if (!time || !time->is_number()) return;
        auto again = sampleAt(time->get<std::int64_t>());
        if (time->get<std::int64_t>() == 0) again = std::make_shared<sample>();
        if (reply->body != toJSON(*again) + "\n") return;
        ++whole;
      }
    });
  }
  for (auto& p : pollers) p.join();
  stop = true;
  publisher.join();
  EXPECT_EQ(whole.load(), clients * polls);
}

}  // namespace
}  // namespace monitor
