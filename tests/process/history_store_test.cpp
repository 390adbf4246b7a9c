// The history store in the default mode, with a settings folder of the test's own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/scratch_folder.h"
#include "support/x_display.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string utcDay(std::chrono::system_clock::time_point t) {
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

TEST(HistoryStore, DefaultModeRecordsTodaysFile) {
  scratchFolder folder("history-store");
  const fs::path& base = folder.path();
  fs::path stats = base / "KESTO" / "Monitor" / "Statistics";
  fs::create_directories(stats);
  std::ofstream(base / "KESTO" / "Monitor" / "window.json")
      << R"({"View":{"Configured":true,"Scene":-1,"Mode":"desk","Record":true,"Days":3}})";
  auto now = std::chrono::system_clock::now();
  const std::string yesterday = utcDay(now - std::chrono::days(1));
  const std::string today = utcDay(now);
  std::ofstream(stats / (yesterday + ".csv"))
      << "utc,cpu_pct,ram_gib,gpu_pct,vram_gib,rx_mbps,tx_mbps,read_Bps,write_Bps,"
         "monitor_cpu_pct,monitor_ram_mib\n"
      << yesterday << "T10:00:00Z,1.000,2.000,,,,,,,,\n";

  // The default mode opens its window, so it runs on an X server of the test's own; its page
  // address stays secret, so what it records is read from the store's files.
  auto x = xDisplay::xvfb();
  ASSERT_TRUE(x->ok());
  childProcess monitor(MONITOR_EXE, {}, {"LOCALAPPDATA=" + base.string(), x->env()});
  const fs::path todays = stats / (today + ".csv");
  auto rows = [&] {
    std::ifstream in(todays);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  // The first tick comes 2 s after start; give it a few more.
  ASSERT_TRUE(xDisplay::waitFor([&] { return rows().size() >= 2; }, 20s));
  auto written = rows();
  EXPECT_EQ(written[0].rfind("utc,cpu_pct,", 0), 0u) << written[0];
  EXPECT_EQ(written.size(), 2u) << "one row a minute";
  EXPECT_EQ(std::count(written[1].begin(), written[1].end(), ','), 10) << written[1];
  EXPECT_EQ(written[1].rfind(today + "T", 0), 0u) << written[1];
  EXPECT_EQ((fs::status(todays).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream older(stats / (yesterday + ".csv"));
  std::string olderText((std::istreambuf_iterator<char>(older)), {});
  EXPECT_NE(olderText.find(yesterday + "T10:00:00Z,1.000,2.000"), std::string::npos)
      << "a day within the kept days stays";

  monitor.signal(SIGINT);
  EXPECT_TRUE(monitor.wait(5s));
}

}  // namespace
}  // namespace monitor::testing
