// The private source's HTTP client against a fake source of our own on 127.0.0.1.
#include "flows/pulse_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "flows/pulse.h"
#include "support/fake_pulse.h"

namespace monitor {
namespace {

namespace asio = boost::asio;
using testing::fakePulse;

// Runs the client's coroutines on a background thread while each test body waits on its own
// thread. The work guard keeps io.run() from returning between requests. Members are built in this
// order because the runner uses io as soon as it starts.
struct PulseClient : ::testing::Test {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  pulseClient client;

  // The join has to finish before any member goes: destroying a joinable std::thread ends the
  // program, and the runner must no longer touch io or client. stop() makes run() return even if
  // handlers are still pending, so the join can't wait on a leftover timer or read.
  ~PulseClient() override {
    client.closeIdle();
    work.reset();
    io.stop();
    runner.join();
  }

  // Spawns the request on io and blocks the caller until its future is ready. Call it from the
  // test's thread only; on the runner it would wait for work that the same thread has to do.
  pulseFetch get(const std::string& hostPort, contextPtr ctx = context::background()) {
    return asio::co_spawn(io, client.get(ctx, hostPort, "/lan.php?json=1"), asio::use_future).get();
  }
};

TEST_F(PulseClient, plainRequestAndHeaderPassThrough) {
  fakePulse fake;
  fake.respond([](const std::string&) {
    return fakePulse::reply{fakePulse::answer("{}", "X-Server-Time: 1700000000.5\r\n")};
  });
  pulseFetch f = get(fake.hostPort());
  EXPECT_EQ(f.result, pulseFetch::answered);
  EXPECT_EQ(f.status, 200u);
  EXPECT_EQ(f.body, "{}");
  EXPECT_EQ(f.serverTime, "1700000000.5");
  // GET of the fixed path with nothing but the Host: no compression, no credentials.
  std::string req = fake.lastRequest();
  EXPECT_EQ(req.rfind("GET /lan.php?json=1 HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("Host: " + fake.hostPort() + "\r\n"), std::string::npos) << req;
  // Three line ends are the request line, the Host line and the blank line that closes the header,
  // so one header more would make it four.
  EXPECT_EQ(std::count(req.begin(), req.end(), '\n'), 3) << req;
}

TEST_F(PulseClient, bodyCapIsExactly512KiB) {
  fakePulse fake;
  // The handler captures size by reference, so assigning it between two requests changes the next
  // reply without installing a new handler.
  size_t size = 0;
  fake.respond([&](const std::string&) {
    return fakePulse::reply{fakePulse::answer(std::string(size, 'x'))};
  });
  size = pulseClient::bodyLimit;
  pulseFetch f = get(fake.hostPort());
  EXPECT_EQ(f.result, pulseFetch::answered);
  EXPECT_EQ(f.body.size(), 524288u);
  // 524289 bytes, one over the cap: the outcome turns from answered to badBody, and the caller
  // sees a format error rather than a shortened document.
  size = pulseClient::bodyLimit + 1;
  f = get(fake.hostPort());
  EXPECT_EQ(f.result, pulseFetch::badBody);
  EXPECT_EQ(pulseAnswer(f, 0).Error, errPulseFormat);
  // Chunked bodies are held to the same cap.
  fake.respond([](const std::string&) {
    // Each chunk of 300000 bytes fits under the cap of 524288, but the two make 600000, so the
    // limit has to apply to the running sum. The chunk length is written in hexadecimal, as
    // chunked encoding requires: 493e0.
    std::string chunk(300000, 'y');
    char len[16];
    std::snprintf(len, sizeof len, "%zx\r\n", chunk.size());
    std::string raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    raw += std::string(len) + chunk + "\r\n" + len + chunk + "\r\n0\r\n\r\n";
    return fakePulse::reply{raw};
  });
  EXPECT_EQ(get(fake.hostPort()).result, pulseFetch::badBody);
}

TEST_F(PulseClient, redirectIsTheAnswer) {
  fakePulse fake;
  fake.respond([](const std::string&) {
    // The Location names a port other than the fake's. Status 301 shows that the reply itself came
    // back, and the request count shows that the fake was asked just once.
    return fakePulse::reply{
        "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\n"
        "Content-Length: 0\r\n\r\n"};
  });
  pulseFetch f = get(fake.hostPort());
  EXPECT_EQ(f.status, 301u);
  EXPECT_EQ(fake.requests(), 1);
  EXPECT_EQ(pulseAnswer(f, 0).Error, "Источник данных вернул ошибку HTTP 301");
}

TEST_F(PulseClient, interimRepliesArePassedOver) {
  const std::string body = R"({"T":1})";
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  std::string tooMany;
  // Nine interim replies stand ahead of a valid 200 and still end in noReply, while the cases with
  // one or two get through. The client therefore gives up on a source that keeps sending them
  // instead of reading on to the final answer.
  for (int i = 0; i < 9; ++i) tooMany += cont;
  struct {
    const char* name;
    std::string raw;
    pulseFetch::outcome result;
    unsigned status;
    std::string body;
  } cases[] = {
      {"100 then 200", cont + fakePulse::answer(body), pulseFetch::answered, 200, body},
      {"100, 103, then 200", cont + hints + fakePulse::answer(body, "X-Server-Time: 5\r\n"),
       pulseFetch::answered, 200, body},
      {"100 then 404", cont + fakePulse::answer("", "", 404), pulseFetch::answered, 404, ""},
      {"101 is never asked for, so it is the answer",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", pulseFetch::answered, 101, ""},
      {"100 and then nothing", cont, pulseFetch::noReply, 0, ""},
      {"endless interim replies", tooMany + fakePulse::answer(body), pulseFetch::noReply, 0, ""},
  };
  for (const auto& c : cases) {
    fakePulse fake;
    // The last field has the fake close the connection after its bytes, so "100 and then nothing"
    // ends on the close and needn't wait out the exchange limit.
    fake.respond([&](const std::string&) { return fakePulse::reply{c.raw, false, true}; });
    pulseFetch f = get(fake.hostPort());
    EXPECT_EQ(f.result, c.result) << c.name;
    EXPECT_EQ(f.status, c.status) << c.name;
    EXPECT_EQ(f.body, c.body) << c.name;
  }

  // The final answer's headers count, and a kept connection serves the next reading.
  fakePulse fake;
  fake.respond([&](const std::string&) {
    return fakePulse::reply{cont + hints + fakePulse::answer(body, "X-Server-Time: 7\r\n")};
  });
  pulseFetch f = get(fake.hostPort());
  EXPECT_EQ(f.serverTime, "7");
  // The body has T but neither Devices nor Links, which yields the no-data error. With 7 as the
  // time, T of 1 is only 6 s old, so staleness can't be the cause.
  EXPECT_EQ(pulseAnswer(f, 7).Error, errPulseNoData) << "read as the document, not as HTTP 100";
  EXPECT_EQ(get(fake.hostPort()).status, 200u);
  // Both readings went over one connection, so the interim replies were consumed in full and left
  // nothing behind that the second reading could mistake for its answer.
  EXPECT_EQ(fake.connections(), 1);
}

TEST_F(PulseClient, failuresWithoutAUsableReply) {
  fakePulse fake;
  fake.respond([](const std::string&) {
    // The 17000-byte value alone exceeds the header limit of 16384, so even a 200 with a good body
    // counts as no reply.
    return fakePulse::reply{fakePulse::answer("{}", "X-Big: " + std::string(17000, 'h') + "\r\n")};
  });
  EXPECT_EQ(get(fake.hostPort()).result, pulseFetch::noReply);
  fake.respond([](const std::string&) { return fakePulse::reply{"garbage\r\n\r\n", false, true}; });
  EXPECT_EQ(get(fake.hostPort()).result, pulseFetch::noReply);

  // Nothing listens on a port we just released.
  unsigned short port;
  {
    // The fake lives only inside this block; its port number outlives it and is used for the
    // refused connection below.
    fakePulse gone;
    port = gone.port();
  }
  pulseFetch refused = get("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(refused.result, pulseFetch::noReply);
  EXPECT_EQ(pulseAnswer(refused, 0).Error, errPulseNoReply);
}

TEST_F(PulseClient, silentSourceEndsAtTheExchangeLimit) {
  fakePulse fake;
  fake.respond([](const std::string&) { return fakePulse::reply{"", true}; });
  auto start = std::chrono::steady_clock::now();
  pulseFetch f = get(fake.hostPort());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(f.result, pulseFetch::noReply);
  // The lower bound sits 50 ms under the 1800 ms limit to allow for timing differences, and the
  // upper one leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(1750));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
}

// A source that stops part way through its reply: gone silent, it ends at the exchange limit;
// gone away, at once. Neither reply is taken for a document.
TEST_F(PulseClient, replyCutShortEndsWithinTheExchangeLimit) {
  using std::chrono::milliseconds;
  // Announces 1000 bytes, of which the body cases send 12, so the client can tell that the body is
  // incomplete. A reply cut inside the header gives noReply; one cut after a complete header gives
  // badBody.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
  struct {
    const char* name;
    fakePulse::reply reply;
    pulseFetch::outcome result;  // a body cut short is a reply without its document
    milliseconds atLeast, below;
  } cases[] = {
      {"silent within the header",
       {"HTTP/1.1 200 OK\r\nContent-Le"},
       pulseFetch::noReply,
       milliseconds(1750),
       milliseconds(3000)},
      {"silent part way through the body",
       {head + "{\"Devices\":["},
       pulseFetch::badBody,
       milliseconds(1750),
       milliseconds(3000)},
      {"closed within the header",
       {"HTTP/1.1 200 OK\r\nContent-Le", false, true},
       pulseFetch::noReply,
       milliseconds(0),
       milliseconds(1000)},
      {"closed part way through the body",
       {head + "{\"Devices\":[", false, true},
       pulseFetch::badBody,
       milliseconds(0),
       milliseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakePulse fake;
    fake.respond([&](const std::string&) { return c.reply; });
    auto start = std::chrono::steady_clock::now();
    pulseFetch f = get(fake.hostPort());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(f.result, c.result);
    // The header of the body cases says 200, yet the reading must still carry an error.
    EXPECT_FALSE(pulseAnswer(f, 0).Error.empty());
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
}

TEST_F(PulseClient, cancelledContextEndsTheReading) {
  fakePulse fake;
  fake.respond([](const std::string&) { return fakePulse::reply{"", true}; });
  auto ctx = context::background();
  auto start = std::chrono::steady_clock::now();
  // Spawned directly, as the fixture's get() would block here and leave no moment in which to
  // cancel.
  auto pending = asio::co_spawn(io, client.get(ctx, fake.hostPort(), "/"), asio::use_future);
  // Gives the request time to get under way, so the cancel meets a pending exchange and not one
  // that has yet to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ctx->cancel();
  EXPECT_EQ(pending.get().result, pulseFetch::noReply);
  // One second is well under the 1.8 s limit, so the cancel and not the timeout must have ended
  // the reading.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(PulseClient, keptConnectionIsReusedAndAStaleOneReplaced) {
  fakePulse fake;
  EXPECT_EQ(get(fake.hostPort()).status, 200u);
  EXPECT_EQ(get(fake.hostPort()).status, 200u);
  EXPECT_EQ(fake.requests(), 2);
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_EQ(client.idleCount(), 1u);

  // The source drops the connection after answering, without saying so: the next reading
  // finds it dead and goes on over a fresh one.
  fake.respond([](const std::string&) {
    return fakePulse::reply{fakePulse::answer("{}"), false, true};
  });
  EXPECT_EQ(get(fake.hostPort()).status, 200u);
  // Leaves time for the close to reach the client's side before the kept connection is tried
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(get(fake.hostPort()).status, 200u);
  // The third request still used the first connection, which then closed; the fourth needed a
  // second one. The failed attempt on the dead connection doesn't show up as a request, and the
  // caller sees a plain 200.
  EXPECT_EQ(fake.requests(), 4);
  EXPECT_EQ(fake.connections(), 2);

  // A non-200 reply ends its connection.
  fake.respond([](const std::string&) { return fakePulse::reply{fakePulse::answer("", "", 500)}; });
  // Empties the store first, so the idle count of 0 below can only speak for the 500 replies.
  client.closeIdle();
  int before = fake.connections();
  EXPECT_EQ(get(fake.hostPort()).status, 500u);
  EXPECT_EQ(client.idleCount(), 0u);
  EXPECT_EQ(get(fake.hostPort()).status, 500u);
  // Two 500 replies cost two new connections, since neither was kept for the other.
  EXPECT_EQ(fake.connections(), before + 2);
}

}  // namespace
}  // namespace monitor
