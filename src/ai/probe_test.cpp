// The probe client and the state mapping against fake servers of our own on loopback.
#include <chrono>

#include <gtest/gtest.h>

#include "ai/fake_ai_server_test.h"
#include "ai/llm.h"
#include "ai/test_loop_test.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using testing::fakeAIServer;
using testing::fakeRoute;
using testing::serveHealth;
using testing::serveOllama;
using testing::testLoop;

const auto loopback = boost::asio::ip::address_v4::loopback();

// The two flags say which kinds of server to try on the port: health asks /health, ollama asks
// /api/version and /api/ps.
endpoint at(const fakeAIServer& s, bool health, bool ollama) {
  return endpoint{loopback, s.port(), health, ollama};
}

// One client serves a whole test, so connections kept by one probe are there for the next; each
// test starts with an empty pool.
struct probeFixture : ::testing::Test {
  testLoop loop;
  probeClient client;
  contextPtr ctx = context::background();

  std::optional<aiServer> probeOnce(const endpoint& ep, aiConfig config = {}) {
    return loop.run(probe(client, ep, ctx, config));
  }
  template <class Reply>
  int getOnce(const fakeAIServer& s, const char* path, Reply& out) {
    // Returns the HTTP status, or 0 when the request failed or a body that was read did not decode
    // into out.
    return loop.run(get(client, at(s, true, false), ctx, path, out));
  }
};

using Probe = probeFixture;

// Each row fixes the replies of /health and /metrics and the record they must lead to. The hit
// count matters as much as the state: it shows when /metrics is left alone, as for a loading
// server, one with an API key, or a 503.
TEST_F(Probe, HealthStateMapping) {
  struct healthCase {
    const char* what;
    std::string health;
    int healthStatus;
    std::string metrics;
    int metricsStatus;
    // Port stays unset here, because the fake server's port is known only once it runs; the loop
    // compares it with s.port().
    aiServer want;
    int metricsHits;
  };
  auto server = [](const char* service, const char* model, const char* state, bool locked,
                   optNumber rate = {}) {
    aiServer s;
    s.Service = service;
    s.Model = model;
    s.State = state;
    s.Locked = locked;
    s.Rate = rate;
    return s;
  };
  // A status of loading or starting outranks loaded:true, which outranks plain online. Live
  // metrics then replace that state if they decode to a known one. Keys and service names match in
  // any case, so BRENIK is reported as Brenik, and a model path is cut to its last part: m/a.gguf
  // becomes a.gguf.
  const healthCase cases[] = {
      {"loaded and status loading: no metrics asked",
       R"({"service":"brenik","model":"m/a.gguf","loaded":true,"status":"loading"})", 200,
       R"({"live":{"state":"idle"}})", 200, server("Brenik", "a.gguf", "loading", false), 0},
      {"starting counts as loading", R"({"service":"solvar","status":"starting"})", 200, "{}", 200,
       server("Solvar", "", "loading", false), 0},
      {"metrics 401 locks and keeps the health state",
       R"({"Service":"BRENIK","Model":"x.gguf","Loaded":true})", 200, "{}", 401,
       server("Brenik", "x.gguf", "loaded", true), 1},
      {"metrics 403 locks", R"({"service":"solvar"})", 200, "{}", 403,
       server("Solvar", "", "online", true), 1},
      {"api key: locked without metrics", R"({"service":"brenik","loaded":true,"api_key":true})",
       200, R"({"live":{"state":"idle"}})", 200, server("Brenik", "", "loaded", true), 0},
      {"generating with a rate", R"({"service":"brenik","loaded":true})", 200,
       R"({"live":{"state":"generating","tok_s":41.5}})", 200,
       server("Brenik", "", "generating", false, 41.5), 1},
      {"negative rate is dropped", R"({"service":"brenik","loaded":true})", 200,
       R"({"live":{"state":"generating","tok_s":-1}})", 200,
       server("Brenik", "", "generating", false), 1},
      {"rate only while generating", R"({"service":"brenik","loaded":true})", 200,
       R"({"live":{"state":"idle","tok_s":9}})", 200, server("Brenik", "", "idle", false), 1},
      {"unknown live state keeps loaded", R"({"service":"brenik","loaded":true})", 200,
       R"({"live":{"state":"dreaming"}})", 200, server("Brenik", "", "loaded", false), 1},
      {"undecodable metrics keep the health state", R"({"service":"brenik","loaded":true})", 200,
       R"({"live":"busy"})", 200, server("Brenik", "", "loaded", false), 1},
      {"503 health is shown with its own state only", R"({"service":"brenik","loading":true})", 503,
       R"({"live":{"state":"idle"}})", 200, server("Brenik", "", "loading", false), 0},
      {"503 health while loaded", R"({"service":"solvar","loaded":true})", 503, "{}", 200,
       server("Solvar", "", "loaded", false), 0},
  };
  for (const auto& c : cases) {
    // A new server for each row, so hit counts start from zero.
    fakeAIServer s;
    ASSERT_TRUE(s.ok());
    serveHealth(s, c.health, c.healthStatus, c.metrics, c.metricsStatus);
    auto got = probeOnce(at(s, true, false));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->Service, c.want.Service) << c.what;
    EXPECT_EQ(got->Model, c.want.Model) << c.what;
    EXPECT_EQ(got->State, c.want.State) << c.what;
    EXPECT_EQ(got->Port, s.port()) << c.what;
    EXPECT_EQ(got->Locked, c.want.Locked) << c.what;
    EXPECT_EQ(got->Rate, c.want.Rate) << c.what;
    // VRAM and Models are not filled for servers found through /health.
    EXPECT_FALSE(got->VRAM) << c.what;
    EXPECT_EQ(got->Models, 0) << c.what;
    EXPECT_EQ(s.hits("/metrics"), c.metricsHits) << c.what;
  }
}

// An unknown, missing or wrongly typed service name, or a body that is not JSON, gives no server.
// Since ollama is false here, the probe must end after /health without trying /api/version.
TEST_F(Probe, HealthThatNamesNoKnownServiceIsDropped) {
  const char* replies[] = {R"({"service":"other"})", R"({"status":"ok"})", "not json",
                           R"({"service":["brenik"]})"};
  for (const char* r : replies) {
    fakeAIServer s;
    serveHealth(s, r);
    EXPECT_FALSE(probeOnce(at(s, true, false))) << r;
    EXPECT_EQ(s.hits("/health"), 1) << r;
    EXPECT_EQ(s.hits("/api/version"), 0) << r;
  }
  // A 500 from /health is no answer either.
  fakeAIServer failing;
  serveHealth(failing, R"({"service":"brenik"})", 500);
  EXPECT_FALSE(probeOnce(at(failing, true, false)));
}

// The same server is dropped when the configuration pins its service to another port, and reported
// when the pin matches.
TEST_F(Probe, ServiceMustMatchItsPinnedPort) {
  fakeAIServer s;
  serveHealth(s, R"({"service":"brenik"})", 200, R"({"live":{"state":"idle"}})");
  aiConfig elsewhere;
  // A neighbouring port that differs from the server's: 5000 gives 4999, while 1 gives 2 so that
  // the pin does not become 0.
  elsewhere.Brenik = static_cast<std::uint16_t>(s.port() == 1 ? 2 : s.port() - 1);
  EXPECT_FALSE(probeOnce(at(s, true, false), elsewhere));
  aiConfig here;
  here.Brenik = s.port();
  auto got = probeOnce(at(s, true, false), here);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->State, "idle");
}

// The first entry names the model, and any entry at all makes the state loaded.
TEST_F(Probe, OllamaModels) {
  struct ollamaCase {
    const char* what;
    std::string models;
    const char* model;
    const char* state;
    std::int64_t count;
    // Empty means unknown, which is different from 0.0: a size_vram of 0 is a known size, a
    // missing one is not.
    optNumber vram;
  };
  // The sum row gives 1073741824 + 536870912 = 1610612736 bytes, or 1.5 GiB. In the next row a
  // single missing size empties the total instead of counting as zero. A name of blanks counts as
  // empty, so model is used and its path cut to llama3:8b.
  const ollamaCase cases[] = {
      {"no loaded model", "[]", "", "online", 0, {}},
      {"sizes summed in GiB",
       R"([{"name":"models/qwen/Qwen3-8B.gguf","size_vram":1073741824},{"name":"b","size_vram":536870912}])",
       "Qwen3-8B.gguf", "loaded", 2, 1.5},
      {"one size missing leaves VRAM empty",
       R"([{"name":"a","size_vram":1073741824},{"name":"b"}])",
       "a",
       "loaded",
       2,
       {}},
      {"empty name falls back to model", R"([{"name":" ","model":"lib/llama3:8b","size_vram":0}])",
       "llama3:8b", "loaded", 1, 0.0},
  };
  for (const auto& c : cases) {
    fakeAIServer s;
    serveOllama(s, c.models);
    auto got = probeOnce(at(s, false, true));
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->Service, "Ollama") << c.what;
    EXPECT_EQ(got->Model, c.model) << c.what;
    EXPECT_EQ(got->State, c.state) << c.what;
    EXPECT_EQ(got->Models, c.count) << c.what;
    EXPECT_EQ(got->VRAM, c.vram) << c.what;
    EXPECT_FALSE(got->Locked) << c.what;
  }
}

// Both replies must be usable. Each row breaks one of them and keeps the other good, so the
// failure can be traced to that half.
TEST_F(Probe, OllamaNeedsVersionAndModelList) {
  struct badCase {
    const char* what;
    fakeRoute version;
    fakeRoute ps;
  };
  const badCase cases[] = {
      {"empty version", {200, R"({"version":""})"}, {200, R"({"models":[]})"}},
      {"version not found", {404, ""}, {200, R"({"models":[]})"}},
      {"no models key", {200, R"({"version":"1"})"}, {200, R"({"running":[]})"}},
      {"models of the wrong type", {200, R"({"version":"1"})"}, {200, R"({"models":"none"})"}},
      {"malformed list", {200, R"({"version":"1"})"}, {200, R"({"models":[)"}},
  };
  for (const auto& c : cases) {
    fakeAIServer s;
    s.route("/api/version", c.version);
    s.route("/api/ps", c.ps);
    EXPECT_FALSE(probeOnce(at(s, false, true))) << c.what;
  }
}

// With both kinds allowed, a /health reply that names an unknown service does not end the probe;
// the Ollama requests follow on the same port.
TEST_F(Probe, BothKindsFallThroughToOllama) {
  fakeAIServer s;
  serveHealth(s, R"({"service":"something-else"})");
  serveOllama(s, "[]");
  auto got = probeOnce(at(s, true, true));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Service, "Ollama");
  EXPECT_EQ(s.hits("/health"), 1);
}

TEST_F(Probe, GetBodyLimitsAndStatuses) {
  fakeAIServer s;
  // The largest accepted body, padded JSON so that it decodes.
  auto padded = [](std::size_t size) {
    // Trailing blanks are legal in JSON, so the size grows without spoiling the content. The bare
    // object takes 15 bytes; a smaller size would make the subtraction below wrap around.
    std::string body = R"({"version":"1"})";
    body.append(size - body.size(), ' ');
    return body;
  };
  s.route("/fit", fakeRoute{200, padded(512 * 1024)});
  // One byte past the limit, announced by its length. The chunked route after it announces no
  // length, so its 600 KiB have to be stopped while they are being read.
  s.route("/over", fakeRoute{200, padded(512 * 1024 + 1)});
  s.route("/chunked-over", fakeRoute{200, padded(600 * 1024), false, true});
  s.route("/chunked-fit", fakeRoute{200, padded(1000), false, true});
  s.route("/moved", fakeRoute{302, "", false, false, {{"Location", "/fit"}}});
  // 17000 bytes in one field exceed the 16 KiB (16384 byte) header limit, and the request ends
  // with 0.
  s.route("/big-header", fakeRoute{200, "{}", false, false, {{"X-Pad", std::string(17000, 'h')}}});
  // A 503 body is read for /health alone. Here the bare status 503 comes back, while the garbage
  // on /health is read, fails to decode and gives 0.
  s.route("/missing-503", fakeRoute{503, "{}"});
  s.route("/health", fakeRoute{503, "garbage"});

  struct getCase {
    const char* path;
    int want;
  };
  const getCase cases[] = {
      {"/fit", 200},         {"/over", 0},          {"/chunked-over", 0},
      {"/chunked-fit", 200}, {"/moved", 302},       {"/big-header", 0},
      {"/nowhere", 404},     {"/missing-503", 503}, {"/health", 0},
  };
  for (const auto& c : cases) {
    versionReply v;
    EXPECT_EQ(getOnce(s, c.path, v), c.want) << c.path;
  }
  EXPECT_EQ(s.hits("/fit"), 1);  // the redirect was not followed
}

// Two interim replies before the real one are skipped; nine are too many and the request fails
// instead of reading on.
TEST_F(Probe, InterimRepliesArePassedOver) {
  fakeAIServer s;
  s.route("/continued", fakeRoute{200, R"({"version":"1"})", false, false, {}, 2});
  s.route("/endless", fakeRoute{200, R"({"version":"1"})", false, false, {}, 9});
  versionReply v;
  EXPECT_EQ(getOnce(s, "/continued", v), 200);
  EXPECT_EQ(v.Version, "1");
  EXPECT_EQ(getOnce(s, "/endless", v), 0);
}

TEST_F(Probe, RequestsCarryNoCredentialsOrCompression) {
  fakeAIServer s;
  serveHealth(s, R"({"service":"brenik"})", 200, "{}");
  ASSERT_TRUE(probeOnce(at(s, true, false)));
  auto headers = s.lastHeaders();
  EXPECT_EQ(headers["host"], "127.0.0.1:" + std::to_string(s.port()));
  for (const char* h : {"authorization", "cookie", "accept-encoding", "proxy-authorization"})
    EXPECT_EQ(headers.count(h), 0u) << h;
}

TEST_F(Probe, KeepAliveReuseAndRetryOnDroppedConnection) {
  fakeAIServer s;
  serveHealth(s, R"({"service":"brenik"})", 200, R"({"live":{"state":"idle"}})");
  ASSERT_TRUE(probeOnce(at(s, true, false)));
  ASSERT_TRUE(probeOnce(at(s, true, false)));
  // Two probes of two requests each, /health and /metrics.
  EXPECT_EQ(s.totalHits(), 4);
  EXPECT_EQ(s.connections(), 1);  // both probes went over one connection
  EXPECT_EQ(client.idle(), 1u);

  // The server now drops each connection after answering; the kept one is dead, and the next
  // request goes out again on a fresh connection.
  s.dropAfterAnswer(true);
  healthReply h;
  EXPECT_EQ(getOnce(s, "/health", h), 200);
  // Gives the server's close time to arrive, so that the next request meets a dead connection.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(getOnce(s, "/health", h), 200);
  EXPECT_EQ(h.Service, "brenik");
}

// With a 100 ms idle time the kept connection must leave the pool by itself; the second request
// then has to open another, which makes two.
TEST_F(Probe, IdleConnectionsAreClosed) {
  probeClient::limits quick;
  quick.idle = 100ms;
  probeClient shortLived(quick);
  fakeAIServer s;
  serveOllama(s, "[]");
  versionReply v;
  ASSERT_EQ(loop.run(get(shortLived, at(s, false, true), ctx, "/api/version", v)), 200);
  EXPECT_EQ(shortLived.idle(), 1u);
  // Polls for about a second at most, ten times the idle limit, instead of relying on one exact
  // sleep.
  for (int i = 0; i < 50 && shortLived.idle() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(shortLived.idle(), 0u);
  ASSERT_EQ(loop.run(get(shortLived, at(s, false, true), ctx, "/api/version", v)), 200);
  EXPECT_EQ(shortLived.opened(), 2u);
}

// The server accepts the request and holds back its answer, so the default deadline of 850 ms ends
// it. The bounds of 800 and 1500 ms leave room for timer and scheduling error.
TEST_F(Probe, HungServerCostsOneRequestDeadline) {
  fakeAIServer s;
  s.route("/health", fakeRoute{200, "", true});
  healthReply h;
  auto start = steadyClock::now();
  EXPECT_EQ(getOnce(s, "/health", h), 0);
  auto took = steadyClock::now() - start;
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 1500ms);
}

// A server that stops part way through its answer: one that goes silent costs at most the
// request's deadline, one that closes ends the request at once.
TEST_F(Probe, AnswerCutShortEndsWithinTheDeadline) {
  const std::string health = R"({"status":"ok","service":"brenik","model":"m"})";
  struct {
    const char* name;
    // Bytes of the whole answer that are sent, header included. Nine bytes cover just "HTTP/1.1 ",
    // so not even the status code arrives.
    std::size_t cut;
    bool closes;
    std::chrono::milliseconds atLeast, below;
  } cases[] = {
      {"silent within the status line", 9, false, 800ms, 1500ms},
      {"silent part way through the body", 80, false, 800ms, 1500ms},
      {"closed within the header", 30, true, 0ms, 500ms},
      {"closed part way through the body", 80, true, 0ms, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server, and so no kept connection from the previous row: the request runs on a fresh
    // connection, which is not retried when the server closes it.
    fakeAIServer s;
    fakeRoute r{200, health};
    r.cut = c.cut;
    r.cutCloses = c.closes;
    s.route("/health", r);
    healthReply h;
    auto start = steadyClock::now();
    EXPECT_EQ(getOnce(s, "/health", h), 0);
    auto took = steadyClock::now() - start;
    // The silent rows must use up the 850 ms deadline, while the closing rows have to finish well
    // before it.
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
  }
}

// The cancel comes from another thread 100 ms into a held request. Ending before 600 ms proves
// that the context stopped it and not the 850 ms deadline.
TEST_F(Probe, ContextEndStopsARequest) {
  fakeAIServer s;
  s.route("/health", fakeRoute{200, "", true});
  auto ctx2 = context::background();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx2->cancel();
  });
  healthReply h;
  auto start = steadyClock::now();
  EXPECT_EQ(loop.run(get(client, at(s, true, false), ctx2, "/health", h)), 0);
  canceller.join();
  EXPECT_LT(steadyClock::now() - start, 600ms);
  // With the context already ended, fetch returns status 0 before it opens a connection.
  EXPECT_EQ(loop.run(get(client, at(s, true, false), ctx2, "/health", h)), 0);
}

// Both kinds are tried on a port where the connection is refused; each fails with status 0, and
// the probe reports no server instead of throwing.
TEST_F(Probe, NothingListening) {
  // Take a port from the system, then close it so that nothing answers there.
  std::uint16_t port;
  {
    fakeAIServer gone;
    port = gone.port();
  }
  auto got = probeOnce(endpoint{loopback, port, true, true});
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace monitor
