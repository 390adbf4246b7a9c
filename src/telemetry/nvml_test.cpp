/*
 * Checks the plausibility limits and the memory arithmetic on hand-made values, then opens a fake
 * NVML library through the real loader to test reading, fall-backs and reopening. A named scenario
 * decides how the fake behaves and must be set before the call it is meant to affect. The fake
 * also counts calls, which shows when the library was started, read and shut down. The reader's
 * retry waits are tested with a clock moved by hand.
 */
#include "telemetry/nvml.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

constexpr std::uint64_t gib = 1ull << 30;

TEST(nvidiaReading, plausibilityLimits) {
  nvmlValues v;
  v.gpu = 55;
  v.total = 8 * gib;
  v.used = 2 * gib;
  // This and the next three values sit exactly on their limits, which are inclusive.
  v.temperature = 150;
  v.power = 5'000'000;
  v.clock = 20000;
  v.fan = 100;
  auto g = nvidiaReading(v, "Card");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Load, 55);
  EXPECT_EQ(g->Name, "Card");
  EXPECT_EQ(g->Source, "NVIDIA NVML");
  EXPECT_EQ(g->Temp, 150);
  EXPECT_EQ(g->Watts, 5000);
  EXPECT_EQ(g->MHz, 20000);
  EXPECT_EQ(g->Fan, 100);
  EXPECT_EQ(g->Memory, 2);
  EXPECT_EQ(g->Total, 8);

  // One past each limit leaves that value absent and the rest in place.
  v.temperature = 151;
  v.power = 5'000'001;
  v.clock = 20001;
  v.fan = 101;
  g = nvidiaReading(v, "Card");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->Temp || g->Watts || g->MHz || g->Fan);
  EXPECT_EQ(g->Memory, 2);

  struct memCase {
    std::uint64_t total, used;
    bool shown;
  };
  // In order: no total, the smallest total, used above total, the largest total, and one byte past
  // it. Checking Total is enough, since Memory is set with it.
  for (auto c : {memCase{0, 0, false}, memCase{1, 1, true}, memCase{gib, gib + 1, false},
                 memCase{(1ull << 50) - 1, 0, true}, memCase{1ull << 50, 0, false}}) {
    v.total = c.total;
    v.used = c.used;
    EXPECT_EQ(nvidiaReading(v, "")->Total.has_value(), c.shown) << c.total << " " << c.used;
  }
  // Utilisation is the one value whose limit drops the whole reading instead of a single field.
  v.gpu = 101;
  EXPECT_EQ(nvidiaReading(v, ""), nullptr);
}

TEST(memoryFromV2, consistentRecordsOnly) {
  struct testCase {
    // Initialised in the order version, total, reserved, free, used; the expected record below is
    // total, free, used.
    nvmlMemoryV2 in;
    nvmlMemoryV1 out;
  };
  // In the first case 16 - 11 - 1 leaves 4, so a used of 5 is cut to 4; in the second, 3 already
  // fits and stays.
  std::vector<testCase> cases = {
      // used trimmed to total − free − reserved
      {{0, 16, 1, 11, 5}, {16, 11, 4}}, {{0, 16, 1, 11, 3}, {16, 11, 3}},
      {{0, 4, 0, 5, 1}, {0, 0, 0}},    // free above total
      {{0, 10, 6, 5, 1}, {0, 0, 0}},   // reserved above total − free
      {{0, 10, 0, 0, 11}, {0, 0, 0}},  // used above total
  };
  for (const auto& c : cases) {
    auto m = memoryFromV2(c.in);
    EXPECT_EQ(m.total, c.out.total);
    EXPECT_EQ(m.free, c.out.free);
    EXPECT_EQ(m.used, c.out.used);
  }
}

// The fake library, held open by the test so its script and call counts survive the reader's
// own loads and unloads.
struct fakeLibrary {
  // Opening a library that is already loaded yields the same instance, so the script set here also
  // governs the copy that openNVML loads.
  explicit fakeLibrary(const char* path) : path(path), handle(dlopen(path, RTLD_NOW)) {
    script = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "fakeNvmlScript"));
    calls = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "fakeNvmlCalls"));
    reinterpret_cast<void (*)()>(dlsym(handle, "fakeNvmlReset"))();
    script("normal");
  }
  ~fakeLibrary() { dlclose(handle); }
  // The relative path comes first to show that loadLibrary passes over it: it holds a slash but
  // does not start with one.
  std::vector<std::string> candidates() const { return {"relative/libnvidia-ml.so.1", path}; }
  std::string path;
  void* handle;
  void (*script)(const char*) = nullptr;
  int (*calls)(const char*) = nullptr;
};

TEST(openNVML, readsTheFakeLibraryThroughTheLoader) {
  fakeLibrary fake(FAKE_NVML_FULL);
  ASSERT_NE(fake.handle, nullptr) << dlerror();

  struct testCase {
    const char* scenario;
    double load;
    // An empty value means that the reading must lack that field.
    optNumber watts, temp, memory, total;
  };
  std::vector<testCase> cases = {
      {"normal", 42, 250, 61, 4, 16},
      {"powerHigh", 42, std::nullopt, 61, 4, 16},
      {"tempHot", 42, 250, std::nullopt, 4, 16},
      {"noPower", 42, std::nullopt, 61, 4, 16},
      // The inconsistent version-2 record falls back to the version-1 call.
      {"memBad", 42, 250, 61, 2, 8},
      {"memBothFail", 42, 250, 61, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fake.script(c.scenario);
    auto d = openNVML(fake.candidates());
    ASSERT_TRUE(d) << c.scenario;
    EXPECT_EQ(d->name, "Fake GeForce 1");
    auto g = readNVML(*d);
    ASSERT_TRUE(g) << c.scenario;
    EXPECT_EQ(g->Load, c.load) << c.scenario;
    EXPECT_EQ(g->Watts, c.watts) << c.scenario;
    EXPECT_EQ(g->Temp, c.temp) << c.scenario;
    EXPECT_EQ(g->Memory, c.memory) << c.scenario;
    EXPECT_EQ(g->Total, c.total) << c.scenario;
    EXPECT_EQ(g->MHz, 1815);
    EXPECT_EQ(g->Fan, 37);
    closeNVML(*d);
    EXPECT_EQ(d->lib, nullptr);
  }
  // Each case opened and closed the library once, so there is one shutdown per case.
  EXPECT_EQ(fake.calls("nvmlShutdown"), static_cast<int>(cases.size()));

  fake.script("util101");
  auto d = openNVML(fake.candidates());
  ASSERT_TRUE(d);
  // Opening succeeds here and only the reading is rejected, so the device still has to be closed.
  EXPECT_EQ(readNVML(*d), nullptr);
  // This shutdown and the one for the missing device below make up the 2 added to the count.
  closeNVML(*d);

  for (const char* s : {"initFail", "noDevice"}) {
    fake.script(s);
    EXPECT_EQ(openNVML(fake.candidates()), nullptr) << s;
  }
  // A failed init unloads without shutting down; a missing device shuts down.
  EXPECT_EQ(fake.calls("nvmlShutdown"), static_cast<int>(cases.size()) + 2);
  // The first candidate is skipped as relative and the second cannot be loaded.
  EXPECT_EQ(openNVML({"relative/libnvidia-ml.so.1", "/nonexistent/libnvidia-ml.so.1"}), nullptr);
}

TEST(openNVML, versionOneLibraryReadsOlderMemoryRecord) {
  fakeLibrary fake(FAKE_NVML_V1);
  ASSERT_NE(fake.handle, nullptr) << dlerror();
  auto d = openNVML(fake.candidates());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->memoryV2, nullptr);
  auto g = readNVML(*d);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Memory, 2);
  EXPECT_EQ(g->Total, 8);
  // With no version-2 function, the older call is the only source of the memory values.
  EXPECT_EQ(fake.calls("nvmlDeviceGetMemoryInfo"), 1);
  closeNVML(*d);
}

TEST(nvmlReader, retriesOpeningAndReopensAfterAFailedRead) {
  fakeLibrary fake(FAKE_NVML_FULL);
  ASSERT_NE(fake.handle, nullptr);
  auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  gpuReaderOptions o;
  o.candidates = fake.candidates();
  // The clock is captured by reference, so moving t moves the reader's time, and t must outlive
  // the reader.
  o.now = [&] { return t; };
  auto engines = std::make_shared<enginePair>();
  engines->procRoot = "/nonexistent";

  fake.script("initFail");
  // The constructor already tries to open and fails, which puts the next attempt 60 s after t.
  nvmlReader reader(o, engines);
  EXPECT_FALSE(reader.hasDevice());
  fake.script("normal");
  t += std::chrono::seconds(59);
  EXPECT_EQ(reader.read(), nullptr);  // no new open within the minute
  EXPECT_EQ(fake.calls("nvmlInit_v2"), 1);
  // 59 + 2 = 61 s, past the 60 s wait, so this read opens the library and returns a reading at
  // once.
  t += std::chrono::seconds(2);
  auto g = reader.read();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Source, "NVIDIA NVML");
  EXPECT_EQ(fake.calls("nvmlInit_v2"), 2);

  fake.script("readFail");
  // The failed read closes the device and starts a shorter wait of 30 s: the read at 29 s finds
  // nothing, the one at 31 s reopens.
  EXPECT_EQ(reader.read(), nullptr);
  EXPECT_FALSE(reader.hasDevice());
  EXPECT_EQ(fake.calls("nvmlShutdown"), 1);
  fake.script("normal");
  t += std::chrono::seconds(29);
  EXPECT_EQ(reader.read(), nullptr);
  t += std::chrono::seconds(2);
  EXPECT_TRUE(reader.read());
  EXPECT_EQ(fake.calls("nvmlInit_v2"), 3);
  // The good read, the failed one and the one after reopening; reads without a device never reach
  // the library.
  EXPECT_EQ(fake.calls("nvmlDeviceGetUtilizationRates"), 3);

  reader.close();
  // One shutdown came from the failed read and one from close; the failed init added none.
  EXPECT_EQ(fake.calls("nvmlShutdown"), 2);
  EXPECT_FALSE(reader.hasDevice());
}

TEST(nvmlReader, withoutLibraryPrimesTheEngineCounters) {
  gpuReaderOptions o;
  o.candidates = {"/nonexistent/libnvidia-ml.so.1"};
  auto engines = std::make_shared<enginePair>();
  testing::scratchFolder noProcesses("monitor-proc");
  engines->procRoot = noProcesses.string();
  engines->deviceRoot = "";
  nvmlReader reader(o, engines);
  // The constructor found no library and primed the pair by itself, before any read.
  EXPECT_TRUE(engines->open);
  EXPECT_EQ(reader.read(), nullptr);
  reader.close();
  // Closing also closes the shared pair, even though the reader never held a device.
  EXPECT_FALSE(engines->open);
}

}  // namespace
}  // namespace monitor
