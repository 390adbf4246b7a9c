/*
 * Checks the text and clock helpers on fixed input, then drives instrumentState through fake
 * sources whose steady clock moves only when a test moves it, so refresh intervals are tested to
 * the millisecond. The fakes count their calls, which shows whether a value was read anew or
 * repeated. The last test runs the platform sources on the real machine and compares them with
 * /proc/cpuinfo and the boot clock.
 */
#include "telemetry/instruments.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace monitor {
namespace {

using namespace std::chrono;

TEST(processorText, collapseAndCpuinfo) {
  EXPECT_EQ(collapseSpaces("  Intel(R)  Core(TM)\ti7-9700K   CPU @ 3.60GHz  "),
            "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
  EXPECT_EQ(collapseSpaces(" \t\n"), "");
  const char* cpuinfo =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD  Ryzen 7   5800X\n"
      "cpu MHz\t\t: 0.000\n\n"
      "processor\t: 1\nmodel name\t: other\ncpu MHz\t\t: 3000.5\n\n"
      "processor\t: 2\ncpu MHz\t\t: bogus\n\nprocessor\t: 3\ncpu MHz\t\t: 3999.5\n";
  EXPECT_EQ(cpuinfoModel(cpuinfo), "AMD Ryzen 7 5800X");
  EXPECT_EQ(cpuinfoModel("processor: 0\n"), "");
  auto mhz = cpuinfoMHz(cpuinfo);
  // Processor 2 is left out because its clock does not parse, so index 2 holds processor 3. A
  // clock of 0 is still listed; dropping it is left to averageMHz.
  ASSERT_EQ(mhz.size(), 3u);
  EXPECT_EQ(mhz[0], (std::pair<int, double>{0, 0}));
  EXPECT_EQ(mhz[2], (std::pair<int, double>{3, 3999.5}));
}

TEST(averageMHz, onlyPlausibleClocksCount) {
  // Zero clocks leave the divisor as well as the sum: 6000 / 2 = 3000, not 6000 / 4 = 1500.
  EXPECT_EQ(averageMHz({0, 0, 3000, 3000}), 3000);
  // Both limits are inclusive: (1 + 19999) / 2 = 10000.
  EXPECT_EQ(averageMHz({1, 19999}), 10000);
  EXPECT_EQ(averageMHz({20000, 2000}), 2000);
  EXPECT_EQ(averageMHz({0, 0.5, 20000}), std::nullopt);
  EXPECT_EQ(averageMHz({}), std::nullopt);
}

// Sources with a hand-moved clock that count their calls.
struct fakeSources {
  steady_clock::time_point t = steady_clock::time_point{} + hours(1);
  int sensorReads = 0, engineReads = 0;
  // The record the next sensor read delivers. It is assigned whole, so a field the test clears is
  // gone after the refresh.
  sensorScratch next;
  std::shared_ptr<const gpuInfo> engine;

  // The functions capture this object by pointer, so it must outlive the state built from them.
  instrumentSources make() {
    instrumentSources s;
    s.mhz = [] { return optNumber(2500); };
    s.uptime = [] { return std::uint64_t{777}; };
    s.sensors = [this](sensorScratch& out, system_clock::time_point) {
      ++sensorReads;
      out = next;
    };
    s.engines = [this] {
      ++engineReads;
      return engine;
    };
    s.now = [this] { return t; };
    s.wall = [] { return system_clock::now(); };
    return s;
  }
};

std::shared_ptr<const gpuInfo> gpu(const char* source, double load) {
  auto g = std::make_shared<gpuInfo>();
  g->Source = source;
  g->Load = load;
  return g;
}

TEST(instrumentState, fillsProcessorFieldsAndSensorValues) {
  fakeSources f;
  f.next.Temp = 55;
  f.next.Watts = 40;
  f.next.RPM = 900;
  f.next.FPS = 120;
  instrumentState state("Proc X", 12, f.make());
  sample s;
  addInstruments(state, s);
  EXPECT_EQ(s.info.Processor, "Proc X");
  EXPECT_EQ(s.info.Threads, 12);
  EXPECT_EQ(s.info.MHz, 2500);
  EXPECT_EQ(s.info.Uptime, 777u);
  EXPECT_EQ(s.info.Temp, 55);
  EXPECT_EQ(s.info.Watts, 40);
  EXPECT_EQ(s.info.RPM, 900);
  EXPECT_EQ(s.info.FPS, 120);

  // Between refreshes the last values repeat; the next refresh replaces them whole.
  f.next = {};
  f.next.Temp = 60;
  // 874 ms here and 1 ms below add up to the 875 ms sensor interval: one short of it repeats the
  // old record, and exactly on it reads again.
  f.t += milliseconds(874);
  sample again;
  addInstruments(state, again);
  EXPECT_EQ(again.info.Temp, 55);
  EXPECT_EQ(again.info.FPS, 120);
  EXPECT_EQ(f.sensorReads, 1);
  f.t += milliseconds(1);
  sample later;
  addInstruments(state, later);
  EXPECT_EQ(f.sensorReads, 2);
  EXPECT_EQ(later.info.Temp, 60);
  // The second record never set FPS, so the 120 of the first must not linger.
  EXPECT_FALSE(later.info.FPS);
}

TEST(instrumentState, gpuFallbackOrder) {
  fakeSources f;
  f.next.GPU = gpu("HWiNFO", 30);
  f.engine = gpu("engine", 70);
  instrumentState state("", 1, f.make());

  sample withNVML;
  withNVML.GPU = gpu("NVIDIA NVML", 10);
  addInstruments(state, withNVML);
  EXPECT_EQ(withNVML.GPU->Source, "NVIDIA NVML");  // the sensor GPU is not used at all
  EXPECT_EQ(f.engineReads, 0);

  // The clock has not moved since the sample above; only the missing NVML reading lets the sensor
  // GPU in.
  sample fromSensors;
  addInstruments(state, fromSensors);
  ASSERT_TRUE(fromSensors.GPU);
  EXPECT_EQ(fromSensors.GPU->Source, "HWiNFO");
  EXPECT_EQ(f.engineReads, 0);

  f.next.GPU = nullptr;
  // A full sensor interval has to pass before the cleared GPU reaches the state; only then is the
  // engine source asked.
  f.t += milliseconds(875);
  sample fromEngines;
  addInstruments(state, fromEngines);
  ASSERT_TRUE(fromEngines.GPU);
  EXPECT_EQ(fromEngines.GPU->Source, "engine");
  EXPECT_EQ(f.engineReads, 1);

  // Engines are read at most every 375 ms; the last result stands in between, even null.
  f.engine = nullptr;
  // 374 + 1 ms reaches the engine interval yet stays below the 875 ms sensor interval, so only the
  // engines are read again.
  f.t += milliseconds(374);
  sample soon;
  addInstruments(state, soon);
  EXPECT_EQ(soon.GPU->Source, "engine");
  EXPECT_EQ(f.engineReads, 1);
  f.t += milliseconds(1);
  sample next;
  addInstruments(state, next);
  // A null result replaces the earlier reading once the engines are read again.
  EXPECT_EQ(next.GPU, nullptr);
  EXPECT_EQ(f.engineReads, 2);
}

TEST(platformInstruments, realValuesOnThisMachine) {
  std::ifstream in("/proc/cpuinfo");
  std::stringstream text;
  text << in.rdbuf();
  auto model = cpuinfoModel(text.str());
  EXPECT_EQ(readProcessorName(), model);
  EXPECT_GT(uptimeSeconds(), 0u);
  EXPECT_GE(logicalProcessors(), 1);
  EXPECT_LE(logicalProcessors(), 64);
  // Where the machine reports clocks at all, the mean is plausible.
  if (!cpuinfoMHz(text.str()).empty() && averageMHz({cpuinfoMHz(text.str())[0].second})) {
    auto mhz = processorMHz();
    ASSERT_TRUE(mhz);
    EXPECT_GE(*mhz, 1);
    EXPECT_LE(*mhz, 19999);
  }

  auto engines = std::make_shared<enginePair>();
  instrumentState state(readProcessorName(), logicalProcessors(), platformSources(engines));
  sample s;
  addInstruments(state, s);
  EXPECT_EQ(s.info.Threads, logicalProcessors());
  // The second may turn over between the two reads, hence the tolerance of 1.
  EXPECT_NEAR(static_cast<double>(s.info.Uptime), static_cast<double>(uptimeSeconds()), 1);
  // The engine fall-back primed its counters, where the machine has a DRM device at all.
  EXPECT_EQ(engines->open, std::filesystem::exists("/dev/dri"));
}

}  // namespace
}  // namespace monitor
