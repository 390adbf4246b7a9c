// The history route of the default mode, with a settings folder of the test's own.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_read.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/scratch_folder.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the default mode over a prepared settings folder and reads its history through the local
// HTTP route. Yesterday's CSV is written before the start, so one request can be checked against
// known data, while today's file must come from the program itself. Day names are in UTC, matching
// the Z timestamps in the rows. The port and path prefix come from the program's own output, so no
// request can be made before that line is read.
std::string utcDay(std::chrono::system_clock::time_point t) {
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

TEST(HistoryRoute, DefaultModeRecordsAndAnswers) {
  scratchFolder folder("history-route");
  const fs::path& base = folder.path();
  fs::path stats = base / "KESTO" / "Monitor" / "Statistics";
  fs::create_directories(stats);
  std::ofstream(base / "KESTO" / "Monitor" / "window.json")
      << R"({"View":{"Configured":true,"Scene":-1,"Mode":"desk","Record":true,"Days":3}})";
  // Both day names derive from one clock reading, so they are always adjacent days.
  auto now = std::chrono::system_clock::now();
  const std::string yesterday = utcDay(now - std::chrono::days(1));
  const std::string today = utcDay(now);
  std::ofstream(stats / (yesterday + ".csv"))
      << "utc,cpu_pct,ram_gib,gpu_pct,vram_gib,rx_mbps,tx_mbps,read_Bps,write_Bps,"
         "monitor_cpu_pct,monitor_ram_mib\n"
      << yesterday << "T10:00:00Z,1.000,2.000,,,,,,,,\n";

  childProcess monitor(MONITOR_EXE, {}, {"LOCALAPPDATA=" + base.string()});
  // The first line of output is dropped; the address is expected on the second.
  monitor.readLine(10s);
  std::string line = monitor.readLine(2s).value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)(/[A-Za-z0-9_-]{32}/))")))
      << line;
  auto port = static_cast<unsigned short>(std::stoi(m[1]));
  // The captured prefix includes its slashes at both ends, so targets are given without a leading
  // one.
  const std::string host = "127.0.0.1:" + m[1].str(), prefix = m[2];

  // A failed request, a status other than 200 or unparsable text all give a null document, which
  // callers catch with is_object.
  auto get = [&](const std::string& target) -> json::document {
    testConnection c(port);
    auto reply = c.request("GET", prefix + target, host);
    if (!reply || reply->status != 200) return {};
    return json::parse(reply->body).value_or(json::document{});
  };

  auto older = get("history?day=" + yesterday);
  ASSERT_TRUE(older.is_object()) << older.dump();
  EXPECT_EQ(older["Error"], "");
  ASSERT_TRUE(older["Rows"].is_array());
  ASSERT_EQ(older["Rows"].size(), 1u);
  EXPECT_EQ(older["Rows"][0][0], yesterday + "T10:00:00Z");

  // The first tick comes 2 s after start; give it a few more.
  json::document latest;
  // Polls for at most 16 x 500 ms = 8 s. Until today's file exists, the newest day listed may
  // still be yesterday.
  for (int i = 0; i < 16; ++i) {
    latest = get("history");
    if (latest.is_object() && latest["Rows"].is_array()) {
      if (latest["Days"][0] == today) break;
    }
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(latest.is_object());
  EXPECT_EQ(latest["Days"][0], today) << latest.dump();
  ASSERT_TRUE(latest["Rows"].is_array()) << latest.dump();
  EXPECT_EQ(latest["Rows"].size(), 1u);
  // The timestamp plus ten measurements, as in the CSV header.
  EXPECT_EQ(latest["Rows"][0].size(), 11u);
  EXPECT_EQ((fs::status(stats / (today + ".csv")).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);

  monitor.signal(SIGINT);
  // Checks only that the program ends in time, not its exit status.
  EXPECT_TRUE(monitor.wait(5s));
}

}  // namespace
}  // namespace monitor::testing
