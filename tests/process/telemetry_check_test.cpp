// `monitor check` prints real processor values of this machine, and reads the GPU through the
// NVIDIA library found on the loader path (the tests' fake one stands in for it here).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;

nlohmann::json checkSample(const std::vector<std::string>& env) {
  childProcess p(MONITOR_EXE, {"-check"}, env);
  EXPECT_TRUE(p.started());
  auto out = p.readAll(30s);
  EXPECT_EQ(p.wait(5s), 0);
  auto j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << out;
  return j;
}

TEST(telemetryCheck, processorValuesAreReal) {
  auto j = checkSample({});
  ASSERT_TRUE(j.is_object());
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string text((std::istreambuf_iterator<char>(cpuinfo)), {});
  if (text.find("model name") != std::string::npos) {
    EXPECT_FALSE(j["Processor"].get<std::string>().empty());
  }
  EXPECT_GE(j["Threads"].get<int>(), 1);
  EXPECT_GT(j["Uptime"].get<std::uint64_t>(), 0u);
  if (std::filesystem::exists("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq") ||
      text.find("cpu MHz") != std::string::npos) {
    EXPECT_TRUE(j["MHz"].is_number());
  }
  // No NVIDIA library and no DRM clients on a test machine: no GPU reading.
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_TRUE(j["GPU"].is_null());
  }
}

TEST(telemetryCheck, nvidiaLibraryOnTheLoaderPath) {
  std::string dir = std::string(MONITOR_BINARY_DIR) + "/src/telemetry/fake_nvml/full";
  ASSERT_TRUE(std::filesystem::exists(dir + "/libnvidia-ml.so.1")) << dir;
  auto j = checkSample({"LD_LIBRARY_PATH=" + dir});
  ASSERT_TRUE(j["GPU"].is_object());
  EXPECT_EQ(j["GPU"]["Source"], "NVIDIA NVML");
  EXPECT_EQ(j["GPU"]["Load"], 42);
  EXPECT_EQ(j["GPU"]["Watts"], 250);
}

}  // namespace
}  // namespace monitor::testing
