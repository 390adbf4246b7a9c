// Whole scans: candidate order, the candidate cap, concurrency against hung servers.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ai/fake_ai_server_test.h"
#include "ai/llm.h"
#include "ai/test_loop_test.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address_v4;
using testing::fakeAIServer;
using testing::fakeRoute;
using testing::serveHealth;
using testing::serveOllama;
using testing::testLoop;

listener on(const fakeAIServer& s, const char* name, const char* ip = "127.0.0.1") {
  return listener{make_address_v4(ip), s.port(), name};
}

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct scanFixture : ::testing::Test {
  testLoop loop;
  probeClient client;
  contextPtr ctx = context::background();
  aiSnapshot scan(const aiConfig& config, const std::vector<listener>& ls) {
    return loop.run(scanAI(client, ctx, config, ls));
  }
};

using Scan = scanFixture;

TEST_F(Scan, ServersInCandidateOrder) {
  fakeAIServer dead, solvar, other, ollama;
  serveHealth(solvar, R"({"service":"solvar","model":"w/tiny.gguf","loaded":true})", 200,
              R"({"live":{"state":"reading"}})");
  serveHealth(other, R"({"service":"nginx"})");
  serveOllama(ollama, R"([{"name":"q:4b","size_vram":2147483648}])");
  dead.route("/health", fakeRoute{500, ""});
  aiConfig config;
  config.Ollama = ollama.port();
  std::vector<listener> ls{on(dead, "brenik.exe"), on(ollama, "x"), on(other, "Solvar"),
                           on(solvar, "solvar"), on(other, "sshd")};
  auto before = nowMillis();
  auto snap = scan(config, ls);
  EXPECT_EQ(snap.Config, config);
  ASSERT_EQ(snap.Servers.size(), 2u);
  EXPECT_EQ(snap.Servers[0].Service, "Ollama");
  EXPECT_EQ(snap.Servers[0].VRAM, 2.0);
  EXPECT_EQ(snap.Servers[1].Service, "Solvar");
  EXPECT_EQ(snap.Servers[1].State, "reading");
  EXPECT_EQ(snap.Servers[1].Model, "tiny.gguf");
  EXPECT_GE(snap.Checked, before);
  EXPECT_LE(snap.Checked, nowMillis());
  EXPECT_EQ(other.hits("/health"), 1);  // "sshd" on the same port was no candidate

  auto none = scan(config, {});
  EXPECT_TRUE(none.Servers.empty());
  EXPECT_GT(none.Checked, 0);
}

TEST_F(Scan, ThirteenthCandidateIsNotProbed) {
  std::vector<std::unique_ptr<fakeAIServer>> servers;
  std::vector<listener> ls;
  for (int i = 0; i < 13; ++i) {
    servers.push_back(std::make_unique<fakeAIServer>());
    serveHealth(*servers.back(), R"({"service":"brenik","loaded":true})", 200,
                R"({"live":{"state":"idle"}})");
    ls.push_back(on(*servers.back(), "brenik"));
  }
  auto snap = scan({}, ls);
  EXPECT_EQ(snap.Servers.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(servers[i]->hits("/health"), 1) << i;
  EXPECT_EQ(servers[12]->totalHits(), 0);
  EXPECT_EQ(servers[12]->connections(), 0);
}

TEST_F(Scan, TwelveHungServersAreProbedTogether) {
  std::vector<std::unique_ptr<fakeAIServer>> servers;
  std::vector<listener> ls;
  for (int i = 0; i < 12; ++i) {
    servers.push_back(std::make_unique<fakeAIServer>());
    servers.back()->route("/health", fakeRoute{200, "", true});
    ls.push_back(on(*servers.back(), "solvar"));
  }
  auto start = steadyClock::now();
  auto snap = scan({}, ls);
  auto took = steadyClock::now() - start;
  EXPECT_TRUE(snap.Servers.empty());
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 4s);
  for (auto& s : servers) EXPECT_EQ(s->hits("/health"), 1);
}

TEST_F(Scan, AnyListenerOnTheDefaultPortIsAsked) {
  // Port 8080 on spare loopback addresses, so that the test does not depend on what else runs.
  std::vector<std::unique_ptr<fakeAIServer>> found;
  std::vector<std::string> addrs;
  for (int last = 2; last < 40 && found.size() < 2; ++last) {
    auto addr = "127.0.0." + std::to_string(last);
    auto s = std::make_unique<fakeAIServer>(addr, 8080);
    if (!s->ok()) continue;
    found.push_back(std::move(s));
    addrs.push_back(addr);
  }
  if (found.size() < 2) GTEST_SKIP() << "no spare loopback address with port 8080 free";
  auto& plain = *found[0];
  auto& brenik = *found[1];
  serveHealth(plain, R"({"status":"ok"})");
  serveHealth(brenik, R"({"service":"brenik","loaded":true})", 200, "{}", 401);
  std::vector<listener> ls{on(plain, "java", addrs[0].c_str()),
                           on(brenik, "python3", addrs[1].c_str())};
  auto snap = scan({}, ls);
  EXPECT_EQ(plain.hits("/health"), 1);
  ASSERT_EQ(snap.Servers.size(), 1u);
  EXPECT_EQ(snap.Servers[0].Service, "Brenik");
  EXPECT_EQ(snap.Servers[0].Port, 8080);
  EXPECT_TRUE(snap.Servers[0].Locked);
  EXPECT_EQ(snap.Servers[0].State, "loaded");
}

}  // namespace
}  // namespace monitor
