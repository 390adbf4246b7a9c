#include "telemetry/cpuinfo_clock_linux.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scratch_folder.h"
#include "telemetry/instruments.h"
#include "telemetry/processors_linux.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// One processor's record, numbered as the first counted processor so that it counts.
std::string record(double mhz, const std::string& flags) {
  std::string text = "processor\t: " + std::to_string(countedProcessors().front()) +
                     "\nmodel name\t: Test CPU\ncpu MHz\t\t: " + std::to_string(mhz) + "\n";
  if (!flags.empty()) text += "flags\t\t: " + flags + "\n";
  return text + "\n";
}

TEST(cpuinfoClockFixed, onlyWithFlagsThatLackTheClockCounters) {
  struct {
    std::string text;
    bool fixed;
  } cases[] = {
      {record(2445, "fpu tsc hypervisor constant_tsc"), true},
      {record(2445, "fpu tsc aperfmperf constant_tsc"), false},
      {record(2445, "fpu tsc aperfmperf"), false},
      {record(2445, "aperfmperfx tsc"), true},  // a whole word only
      {record(2445, "fpu") + record(2445, "fpu aperfmperf"), false},
      {record(2445, ""), false},  // no flags at all: nothing tells
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cpuinfoClockFixed(c.text), c.fixed) << c.text;
}

struct cpuinfoFixture : ::testing::Test {
  testing::scratchFolder root{"monitor-cpuinfo"};
  std::string path = (root / "cpuinfo").string();
  std::string probe = (root / "scaling_cur_freq").string();
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 1h;

  void write(double mhz, const std::string& flags) {
    std::ofstream(path, std::ios::trunc) << record(mhz, flags);
  }
};

// A clock that the kernel can move is read again every 5 s from the kept file.
TEST_F(cpuinfoFixture, aMovingClockIsReadEveryFiveSeconds) {
  write(2400, "fpu aperfmperf");
  cpuinfoClock clock(path, probe);
  EXPECT_EQ(clock.read(t), 2400);
  write(3100, "fpu aperfmperf");
  EXPECT_EQ(clock.read(t + 4s), 2400);
  EXPECT_EQ(clock.read(t + 5s), 3100);
}

// The boot-time clock is read once; cpufreq appearing makes it move, and it is read again.
TEST_F(cpuinfoFixture, theBootClockIsReadAgainOnlyOnceCpufreqAppears) {
  write(2445, "fpu tsc");
  cpuinfoClock clock(path, probe);
  EXPECT_EQ(clock.read(t), 2445);
  write(1800, "fpu tsc");
  EXPECT_EQ(clock.read(t + 5s), 2445);
  EXPECT_EQ(clock.read(t + 10s), 2445);
  std::ofstream(probe) << "1800000\n";
  EXPECT_EQ(clock.read(t + 12s), 2445);  // not yet due
  EXPECT_EQ(clock.read(t + 15s), 1800);
  write(2000, "fpu tsc");
  EXPECT_EQ(clock.read(t + 20s), 2000);
}

TEST_F(cpuinfoFixture, noTextNoClock) {
  cpuinfoClock clock(path, probe);  // no file
  EXPECT_EQ(clock.read(t), std::nullopt);
}

}  // namespace
}  // namespace monitor
