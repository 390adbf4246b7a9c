#include "telemetry/cpuinfo_clock_linux.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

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

// A clock the kernel can move is read again every 5 s from the kept file; the boot-time clock
// is read once, and again once cpufreq appears and can move it.
TEST_F(cpuinfoFixture, readAgainOnlyWhileTheClockCanMove) {
  struct step {
    std::chrono::seconds at;
    std::optional<double> writeMHz;  // the text's clock changes before this read
    bool cpufreqAppears;
    double expect;
  };
  struct {
    std::string flags;
    std::vector<step> steps;
  } cases[] = {
      {"fpu aperfmperf", {{0s, 2400, false, 2400}, {4s, 3100, false, 2400}, {5s, {}, false, 3100}}},
      {"fpu tsc",
       {{0s, 2445, false, 2445},
        {5s, 1800, false, 2445},
        {10s, {}, false, 2445},
        {12s, {}, true, 2445},  // not yet due
        {15s, {}, false, 1800},
        {20s, 2000, false, 2000}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(probe);
    write(c.steps.front().writeMHz.value_or(0), c.flags);
    cpuinfoClock clock(path, probe);
    for (const auto& st : c.steps) {
      if (st.writeMHz) write(*st.writeMHz, c.flags);
      if (st.cpufreqAppears) std::ofstream(probe) << "1800000\n";
      EXPECT_EQ(clock.read(t + st.at), st.expect) << c.flags << " at " << st.at.count() << " s";
    }
  }
}

TEST_F(cpuinfoFixture, noTextNoClock) {
  cpuinfoClock clock(path, probe);  // no file
  EXPECT_EQ(clock.read(t), std::nullopt);
}

}  // namespace
}  // namespace monitor
