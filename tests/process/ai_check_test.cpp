// `monitor check` finds a model server of our own through this PC's real listener table, with
// the ports from window.json.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/fake_ai_server_test.h"
#include "support/child_process.h"
#include "support/scratch_folder.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;

// Runs the program with -check against a scratch settings folder and inspects the AI part of the
// JSON it prints. A test starts its fake server first, because the settings need that server's
// port, then writes window.json and calls checkAI, which launches a new process. Hit counts on the
// fake then show what the program asked for, not just what it reported.
struct aiCheck : ::testing::Test {
  scratchFolder base{"monitor-ai-process"};
  std::filesystem::path folder = base / "KESTO" / "Monitor";

  aiCheck() { std::filesystem::create_directories(folder); }

  void settings(const std::string& text) { std::ofstream(folder / "window.json") << text; }

  // Parsing with exceptions off turns bad output into a non-object, which fails the test and
  // yields null. A missing "AI" key also comes back as null, since indexing inserts it.
  nlohmann::json checkAI() {
    childProcess p(MONITOR_EXE, {"-check"}, {"LOCALAPPDATA=" + base.string()});
    EXPECT_TRUE(p.started());
    auto out = p.readAll(30s);
    EXPECT_EQ(p.wait(5s), 0);
    auto j = nlohmann::json::parse(out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << out;
    return j.is_object() ? j["AI"] : nlohmann::json();
  }
};

TEST_F(aiCheck, pinnedPortFindsOurServer) {
  fakeAIServer brenik;
  ASSERT_TRUE(brenik.ok());
  serveHealth(brenik, R"({"service":"brenik","model":"models/qwen/Qwen3-8B.gguf","loaded":true})",
              200, R"({"live":{"state":"generating","tok_s":17.25}})");
  settings("{\"AI\": {\"Brenik\": " + std::to_string(brenik.port()) + "}}");
  auto ai = checkAI();
  ASSERT_TRUE(ai.is_object()) << ai;
  EXPECT_EQ(ai["Config"]["Brenik"], brenik.port());
  EXPECT_GT(ai["Checked"].get<std::int64_t>(), 0);
  ASSERT_TRUE(ai["Servers"].is_array()) << ai;
  nlohmann::json ours;
  // The real listener table may hold other model servers, so the entry is picked by port.
  for (const auto& s : ai["Servers"])
    if (s["Port"] == brenik.port()) ours = s;
  ASSERT_TRUE(ours.is_object()) << ai;
  EXPECT_EQ(ours["Service"], "Brenik");
  EXPECT_EQ(ours["Model"], "Qwen3-8B.gguf");
  EXPECT_EQ(ours["State"], "generating");
  EXPECT_EQ(ours["Rate"], 17.25);
  EXPECT_TRUE(ours["VRAM"].is_null());
  EXPECT_EQ(ours["Locked"], false);
  EXPECT_EQ(brenik.hits("/metrics"), 1);
}

TEST_F(aiCheck, offAndUnusableSettings) {
  fakeAIServer brenik;
  serveHealth(brenik, R"({"service":"brenik"})");
  settings("{\"AI\": {\"Off\": true, \"Brenik\": " + std::to_string(brenik.port()) + "}}");
  auto off = checkAI();
  ASSERT_TRUE(off.is_object()) << off;
  EXPECT_EQ(off["Config"]["Off"], true);
  EXPECT_TRUE(off["Servers"].is_null());
  EXPECT_EQ(off["Checked"], 0);
  // Off wins over a configured port: the fake must not be contacted at all.
  EXPECT_EQ(brenik.totalHits(), 0);

  settings("{\"AI\": {\"Brenik\": \"8080\"}}");
  EXPECT_TRUE(checkAI().is_null());
}

}  // namespace
}  // namespace monitor::testing
