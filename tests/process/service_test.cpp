// The program as a user runs it: `monitor no-open` and `check`, spoken to over loopback HTTP.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_read.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/no_open.h"
#include "support/sfnt.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;

using running = noOpenServer;

// Fixes the program under test and defaults the option, so a test names arguments only when they
// differ. The call inside is qualified because this function hides the outer one of the same name;
// tests that start something other than MONITOR_EXE call the outer one themselves.
running startNoOpen(std::vector<std::string> args = {"-no-open"}) {
  return monitor::testing::startNoOpen(MONITOR_EXE, std::move(args));
}

// One server is started for the whole suite and shared by its tests, so a test must leave it
// running and able to answer. Each test opens its own connections, since several of them end with
// the server closing theirs. Tests that stop the program or need other arguments belong to the
// Process suite and start their own.
class NoOpen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new running(startNoOpen()); }
  // The process is asked to stop and given up to 5 s before its handle is deleted. The exit status
  // is not looked at here; the Process tests check it on servers of their own.
  static void TearDownTestSuite() {
    server->process->signal(SIGINT);
    server->process->wait(5s);
    delete server;
  }
  static running* server;
};
running* NoOpen::server = nullptr;

// Serving the page alone never maps the window's libraries, nor the router's TLS, SSH and
// keyring libraries: together they would hold most of its memory.
TEST_F(NoOpen, MapsNoWindowOrRouterLibraries) {
  std::ifstream maps("/proc/" + std::to_string(server->process->pid()) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  // An empty map would satisfy every absence checked below, so a library that must be present is
  // looked for first.
  ASSERT_NE(text.str().find("libc.so"), std::string::npos) << "the map was read";
  // The names are matched as substrings of the map, so "libgtk-3" also finds a file name with a
  // longer version suffix.
  for (const char* library :
       {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "monitor-window", "libcrypto.so",
        "libssl.so", "libssh.so", "libsecret-1.so", "monitor-router"})
    EXPECT_EQ(text.str().find(library), std::string::npos) << library;
}

// The rows follow the order of the refusals. A wrong Host, prefix or method gives 404 and a wrong
// Origin gives 403, both without the page's security headers. Once past the gate, even an unknown
// route carries them, so the secured column tells a 404 of the gate from a 404 of the routes. In
// this mode POST to router is refused by the gate, just like POST to sample.
TEST_F(NoOpen, GateAnswersExactly) {
  const std::string host = server->host(), p = server->prefix;
  // The same port under another name: the gate compares the text of the Host, so this is refused
  // although it reaches the same listener.
  const std::string localhost = "localhost:" + std::to_string(server->port);
  struct {
    std::string method, target, host, origin;
    int status;
    std::string body;  // "" means not compared
    std::string type;  // "" means not compared
    bool secured;
  } cases[] = {
      {"GET", p + "sample", localhost, "", 404, "404 page not found\n", "text/plain; charset=utf-8",
       false},
      {"GET", "/wrongprefix/sample", host, "", 404, "404 page not found\n", "", false},
      {"GET", p.substr(0, p.size() - 1), host, "", 404, "404 page not found\n", "", false},
      {"POST", p + "sample", host, "", 404, "404 page not found\n", "", false},
      {"PUT", p, host, "", 404, "404 page not found\n", "", false},
      {"POST", p + "router", host, "", 404, "404 page not found\n", "", false},
      {"GET", p + "sample", host, "null", 403, "Forbidden\n", "text/plain; charset=utf-8", false},
      {"GET", p + "sample", host, "http://localhost:" + std::to_string(server->port), 403,
       "Forbidden\n", "", false},
      {"GET", p + "sample", host, "http://" + host, 200, "", "application/json", true},
      {"GET", p + "sample", host, "", 200, "", "application/json", true},
      {"GET", p, host, "", 200, "", "text/html; charset=utf-8", true},
      {"GET", p + "index.html", host, "", 200, "", "text/html; charset=utf-8", true},
      {"GET", p + "ui/index.html", host, "", 404, "404 page not found\n", "", true},
      {"GET", p + "Index.html", host, "", 404, "404 page not found\n", "", true},
      {"GET", p + "history", host, "", 404, "404 page not found\n", "", true},
      {"GET", p + "router", host, "", 404, "404 page not found\n", "", true},
      {"GET", p + "router-check", host, "", 404, "404 page not found\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " Host " + c.host + " Origin " + c.origin);
    testConnection conn(server->port);
    ASSERT_TRUE(conn.connected());
    auto reply = conn.request(c.method, c.target, c.host, c.origin);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply->body, c.body);
    }
    if (!c.type.empty()) {
      EXPECT_EQ(reply->headers["content-type"], c.type);
    }
    EXPECT_EQ(reply->headers["x-content-type-options"], "nosniff");
    // The three headers come together or not at all, so each is checked for absence as well as
    // presence; the nosniff header above is expected on every answer.
    EXPECT_EQ(reply->has("content-security-policy"), c.secured);
    EXPECT_EQ(reply->has("referrer-policy"), c.secured);
    EXPECT_EQ(reply->has("cache-control"), c.secured);
    if (c.secured) {
      EXPECT_EQ(reply->headers["referrer-policy"], "no-referrer");
      EXPECT_EQ(reply->headers["cache-control"], "no-store");
      EXPECT_EQ(reply->headers["content-security-policy"],
                "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                "connect-src 'self'; img-src 'self' data:; font-src 'self'; frame-ancestors "
                "'none'; base-uri 'none'; form-action 'none'");
    }
  }
}

// The sample route answers from the start; the first real sample carries a time.
std::optional<httpReply> firstPublishedSample(testConnection& conn, const running& server) {
  // The wait is bounded: if no sample with a positive Time comes within 5 s, the last reply is
  // returned as it is, and the caller's own check of Time fails instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<httpReply> reply;
  do {
    reply = conn.request("GET", server.prefix + "sample", server.host());
    auto doc = reply ? json::parse(reply->body) : std::nullopt;
    // This points into doc, which lives for one turn of the loop, so it must not be kept beyond
    // it. A missing reply, unparsable text or an absent member all end as null and lead to another
    // try.
    const json::document* time = doc ? json::member(*doc, "Time") : nullptr;
    if (time && time->is_number() && time->get<double>() > 0) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return reply;
}

TEST_F(NoOpen, ServesFontWithItsTypeAndSampleAsOneJsonLine) {
  testConnection conn(server->port);
  auto font = conn.request("GET", server->prefix + "RussoOne.ttf", server->host());
  ASSERT_TRUE(font);
  ASSERT_EQ(font->status, 200) << "the build embeds the font (npm ci, woff2, fonttools)";
  EXPECT_EQ(font->headers["content-type"], "font/ttf");
  // Both merged subsets are there: a Latin and a Cyrillic capital.
  EXPECT_EQ(fontMaps(font->body, U'R'), std::optional<bool>(true));
  EXPECT_EQ(fontMaps(font->body, U'\u0416'), std::optional<bool>(true));
  // A character outside both subsets must be reported as absent. The optional keeps "not mapped"
  // apart from "no answer", so a font that could not be read does not pass as false.
  EXPECT_EQ(fontMaps(font->body, U'\u4E2D'), std::optional<bool>(false));

  auto reply = firstPublishedSample(conn, *server);
  ASSERT_TRUE(reply);
  ASSERT_FALSE(reply->body.empty());
  EXPECT_EQ(reply->body.back(), '\n');
  // The first newline is also the last byte, so the sample is exactly one line.
  EXPECT_EQ(reply->body.find('\n'), reply->body.size() - 1);
  // Searching backwards from position 0 can match only at the start. This pins the order of the
  // first keys as well as their values.
  EXPECT_EQ(reply->body.rfind("{\"Self\":null,\"AI\":null,\"ComputerName\":", 0), 0u)
      << reply->body;
  auto doc = json::parse(reply->body);
  ASSERT_TRUE(doc);
  // Read as 64 bits, because the bound is far beyond what a 32-bit integer holds.
  EXPECT_GT((*doc)["Time"].get<std::int64_t>(), 1'600'000'000'000);
  EXPECT_TRUE((*doc)["Total"].is_number());
}

TEST_F(NoOpen, MalformedRequestIsRefusedAndServerKeepsServing) {
  for (const char* bad :
       {"GARBAGE\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "GET / HTTP/1.1\r\nBad Header\r\n\r\n"}) {
    testConnection conn(server->port);
    conn.sendRaw(bad);
    auto reply = conn.readReply(5s);
    // Closing without an answer is accepted here, but if there is an answer it must be 400. The
    // close itself is required in either case.
    if (reply) {
      EXPECT_EQ(reply->status, 400) << bad;
    }
    EXPECT_TRUE(conn.closedWithin(5s)) << bad;
  }
  // The suite's server is shared, so a fresh connection shows that the bad requests ended only
  // their own connections.
  testConnection ok(server->port);
  auto reply = ok.request("GET", server->prefix + "sample", server->host());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

// A body is judged after the gate, by its own limit: 413 for a body, 431 only for a header.
TEST_F(NoOpen, OversizedBodiesAndHeadersHaveTheirOwnStatus) {
  // The header is left open at the Host value, so each row begins with the line break that ends
  // it. The first two rows announce the same size, 2097152 bytes, once in decimal and once as the
  // hexadecimal chunk size 200000. Neither sends any of the body, so the 413 has to come from the
  // announced size alone.
  const std::string start = "GET " + server->prefix + "sample HTTP/1.1\r\nHost: " + server->host();
  struct {
    std::string request;
    int status;
  } cases[] = {
      {start + "\r\nContent-Length: 2097152\r\n\r\n", 413},
      {start + "\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n", 413},
      {start + "\r\nX-Pad: " + std::string(1100000, 'x') + "\r\n\r\n", 431},
      // One field past what the parser can record of it.
      {start + "\r\nX-Pad: " + std::string(70000, 'x') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    testConnection conn(server->port);
    conn.sendRaw(c.request);
    auto reply = conn.readReply(5s);
    ASSERT_TRUE(reply) << c.status;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(conn.closedWithin(5s)) << c.status;
  }
}

// Requests the protocol refuses are answered 400 before the connection closes.
TEST_F(NoOpen, AmbiguousHostAndBadChunkSizeAre400) {
  const std::string start = "GET " + server->prefix + "sample HTTP/1.1\r\nHost: " + server->host();
  for (const std::string& bad : {
           // A second Host is refused even when it repeats the right value. The next row repeats
           // the field with a foreign one; alone, a foreign Host would get the gate's 404, so the
           // 400 shows that the protocol check comes first.
           start + "\r\nHost: " + server->host() + "\r\n\r\n",
           start + "\r\nHost: evil.example\r\n\r\n",
           start + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
           start + "\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n",
       }) {
    SCOPED_TRACE(bad);
    testConnection conn(server->port);
    conn.sendRaw(bad);
    auto reply = conn.readReply(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    // This text has no final newline, unlike the gate's "404 page not found\n" and "Forbidden\n".
    EXPECT_EQ(reply->body, "400 Bad Request");
    EXPECT_TRUE(conn.closedWithin(5s));
  }
}

TEST_F(NoOpen, HalfHeaderIsClosedAfterFourSeconds) {
  testConnection conn(server->port);
  auto start = std::chrono::steady_clock::now();
  conn.sendRaw("GET " + server->prefix + "sample HTTP/1.1\r\nHo");
  // With a close at 4.0 s, this wait ends at 3.5 s with the connection still open and the next one
  // sees the close about 0.5 s later. The lower bound of 3.9 s leaves a little room because the
  // clock here starts after the connection was opened.
  EXPECT_FALSE(conn.closedWithin(3500ms));
  EXPECT_TRUE(conn.closedWithin(2500ms));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 3900ms);
  EXPECT_LE(took, 6000ms);
}

// The idle limit and the header limit are separate: waiting between requests may last 30 s,
// and once the next request starts its header must arrive within 4 s.
TEST_F(NoOpen, IdleKeepAliveConnectionIsClosedAfterThirtySeconds) {
  // Both connections get one full answer first, so both are waiting between requests when the
  // clock starts.
  testConnection idle(server->port), slow(server->port);
  ASSERT_TRUE(idle.request("GET", server->prefix + "sample", server->host()));
  ASSERT_TRUE(slow.request("GET", server->prefix + "sample", server->host()));
  auto start = std::chrono::steady_clock::now();
  // Six seconds is longer than the 4 s header limit, so a connection that outlives it shows that
  // this limit does not run between requests. The half request then goes out at about 6 s and its
  // connection should close at about 10 s.
  std::this_thread::sleep_for(6s);
  slow.sendRaw("GET " + server->prefix + "sample HTTP/1.1\r\n");
  EXPECT_TRUE(slow.closedWithin(6s));  // 4 s after its first byte, long before the idle limit
  // The wait is what remains until 28 s after the start, so the time spent on the slow connection
  // does not shift it: if that one closed at 10 s, 18 s are left. The last wait then covers 28 s
  // to 33 s, around the limit of 30 s.
  EXPECT_FALSE(idle.closedWithin(std::chrono::duration_cast<std::chrono::milliseconds>(
      start + 28s - std::chrono::steady_clock::now())));
  EXPECT_TRUE(idle.closedWithin(5s));
}

TEST(Process, TwoRunsUseDifferentPrefixesAndInterruptEndsWithinTwoSeconds) {
  running a = startNoOpen();
  running b = startNoOpen();
  EXPECT_NE(a.prefix, b.prefix);
  // The banner comes only after the listener is open: the port answers at once.
  testConnection conn(a.port);
  EXPECT_TRUE(conn.connected());
  for (running* r : {&a, &b}) {
    auto start = std::chrono::steady_clock::now();
    r->process->signal(SIGINT);
    // The wait is longer than the 2.5 s allowed below, so a slow but orderly exit still yields its
    // status and fails only on the time. Each process is timed from its own signal.
    auto status = r->process->wait(4s);
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_LE(std::chrono::steady_clock::now() - start, 2500ms);
  }
}

TEST(Process, NoOpenIgnoresTheWindowChecksAndKeepsTheRouterRoutesClosed) {
  running r = startNoOpen({"-panel-check", "--no-open"});
  ASSERT_NE(r.port, 0);
  testConnection conn(r.port);
  auto reply = conn.request("GET", r.prefix + "history", r.host());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  r.process->signal(SIGTERM);
  EXPECT_EQ(r.process->wait(4s), std::optional<int>(0));
}

// Started with a low soft descriptor limit, the program raises it to the hard one, so that
// idle connections from other local processes never use up what a good client needs.
TEST(Process, ManyIdleConnectionsDoNotUseUpTheDescriptors) {
  // Only the soft limit is lowered, so the program can raise it again. With exec the program takes
  // over the shell's process, so the pid used for the limits file and for the signal is the
  // program's own.
  running r = monitor::testing::startNoOpen(
      "/bin/sh", {"-c", std::string("ulimit -Sn 256 && exec '") + MONITOR_EXE + "' -no-open"});
  ASSERT_NE(r.port, 0);
  std::ifstream limits("/proc/" + std::to_string(r.process->pid()) + "/limits");
  std::string soft, hard;
  // "Max open files" is 14 characters long, so what follows it starts with the soft and then the
  // hard limit, and reading by words skips the padding.
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max open files")) std::istringstream(line.substr(14)) >> soft >> hard;
  EXPECT_EQ(soft, hard);
  // Where the hard limit is itself 256, the two would be equal without anything having been
  // raised.
  EXPECT_NE(soft, "256");

  std::vector<std::unique_ptr<testConnection>> idle;
  // 400 is above the lowered limit of 256, so a program that kept that limit would run out of
  // descriptors here. The vector holds the connections open until the test ends.
  for (int i = 0; i < 400; ++i) {
    idle.push_back(std::make_unique<testConnection>(r.port));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Answered at once, not when the idle ones reach their header deadline of 4 s.
  testConnection good(r.port);
  good.sendRaw("GET " + r.prefix + "sample HTTP/1.1\r\nHost: " + r.host() + "\r\n\r\n");
  auto reply = good.readReply(2s);
  ASSERT_TRUE(reply) << "a good client is still served beside 400 idle connections";
  EXPECT_EQ(reply->status, 200);
  r.process->signal(SIGTERM);
  EXPECT_EQ(r.process->wait(4s), std::optional<int>(0));
}

TEST(Process, CheckTakesASecondAndPrintsOneSampleWithoutSelf) {
  // Taken before the process starts, so the measured second includes its start.
  auto start = std::chrono::steady_clock::now();
  childProcess check(MONITOR_EXE, {"-check"});
  // The output is read to its end before the exit is waited for, since a child blocked on a full
  // pipe could not exit.
  std::string out = check.readAll(30s);
  EXPECT_EQ(check.wait(5s), std::optional<int>(0));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  auto doc = json::parse(out);
  ASSERT_TRUE(doc);
  EXPECT_TRUE((*doc)["Self"].is_null());
  EXPECT_TRUE((*doc)["CPU"].is_number());
  EXPECT_TRUE((*doc)["Logical"].is_array());
}

// Options are taken with one dash or two. An empty out is compared here, so those rows must print
// nothing on the output that is read. An unknown option ends with status 2, while an address that
// is refused is reported as text and still ends with 0.
TEST(Process, OptionsAndExitStatuses) {
  struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-bogus"}, 2, ""},
      {{"--check-flows", "1.2.3.4", "5.6.7.8"}, 0, "Invalid address\n"},
      {{"-check-flows", "203.0.113.8"}, 0, "Invalid address\n"},
  };
  for (const auto& c : cases) {
    childProcess p(MONITOR_EXE, c.args);
    std::string out = p.readAll(30s);
    EXPECT_EQ(p.wait(5s), std::optional<int>(c.status)) << c.args[0];
    EXPECT_EQ(out, c.out) << c.args[0];
  }
}

}  // namespace
}  // namespace monitor::testing
