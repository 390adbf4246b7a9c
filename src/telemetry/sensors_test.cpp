/*
 * Exercises the path from raw exports and sysfs files to the values kept in a sensorScratch. Tool
 * exports are built in memory by exportWriter, judged by layout and read by parseSensors; hwmon
 * inputs become entries in hwmonEntries and reach the same scratch through applySensorEntries,
 * while packagePower makes one entry from two energy readings. A scratch keeps its values between
 * calls, so the order of the sources decides which value stands. The last test runs sensorReader
 * twice over a small sysfs tree, because power needs two readings.
 */
#include "telemetry/sensors.h"

#include "telemetry/sensor_export_test.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

using namespace std::chrono;
using testing::exportWriter;
using testing::row;
// Tests write export times relative to unixNow() and parse judges them against now, so both must
// mean the same moment; otherwise the 15 s and 16 s age cases would land on the wrong side of the
// limit.
const auto now = testing::exportNow;
std::int64_t unixNow() {
  return testing::exportUnixNow();
}

TEST(layout, boundsAndSignatures) {
  struct testCase {
    const char* what;
    bool hwinfo;
    std::uint32_t offset, size, count;
    bool valid;
  };
  // Pairs of cases sit on either side of each limit. The total includes the offset: 0x100000 +
  // 8192 * 896 is exactly 8 MiB and passes, while 64 + 8192 * 1024 is 64 bytes over and fails,
  // although its size and count are each allowed.
  std::vector<testCase> cases = {
      {"hwinfo smallest", true, 24, 316, 1, true},
      {"hwinfo entry too small", true, 64, 315, 1, false},
      {"afterburner smallest", false, 24, 1312, 1, true},
      {"afterburner entry too small", false, 64, 1311, 1, false},
      {"offset below header", true, 23, 316, 1, false},
      {"offset at limit", true, 1'048'576, 316, 1, true},
      {"offset above limit", true, 1'048'577, 316, 1, false},
      {"no entries", true, 64, 316, 0, false},
      {"count at limit", true, 64, 316, 8192, true},
      {"count above limit", true, 64, 316, 8193, false},
      {"entry size above limit", false, 64, 8193, 1, false},
      {"total above 8 MiB", false, 64, 8192, 1024, false},
      {"total at 8 MiB", false, 0x100000, 8192, 896, true},
  };
  for (const auto& c : cases) {
    exportWriter w{c.hwinfo};
    w.offset = c.offset;
    w.size = c.size;
    w.count = c.count;
    auto b = w.bytes();
    // No rows are set here, so a valid result speaks for the header's numbers alone. Whether the
    // buffer really holds that many entries is a separate check, covered by
    // damagedExportsAreIgnored.
    auto l = layout(b, c.hwinfo);
    EXPECT_EQ(l.valid, c.valid) << c.what;
    if (l.valid) {
      // bytes() is the end of the last entry counted from the start of the export, not the size of
      // the entries alone: 24 + 316 * 1 = 340 for the first case.
      EXPECT_EQ(l.bytes(), std::size_t{c.offset} + std::size_t{c.size} * c.count);
    }
  }
  auto good = exportWriter{true, unixNow(), 64, 0, std::nullopt, {{"cpu", "rpm", 1}}}.bytes();
  EXPECT_FALSE(layout(std::span(good).first(43), true).valid);  // truncated header
  EXPECT_FALSE(layout(good, false).valid);                      // wrong tool's signature
  auto mham = exportWriter{false, unixNow(), 64, 0, std::nullopt, {{"cpu", "rpm", 1}}}.bytes();
  std::memcpy(mham.data(), "MHAM", 4);
  EXPECT_TRUE(layout(mham, false).valid);
}

TEST(sensorName, cutTrimmedLowered) {
  auto name = [](std::string s) { return sensorName(std::as_bytes(std::span(s))); };
  EXPECT_EQ(name("  CPU Package \t"), "cpu package");
  // The explicit length of 8 keeps the bytes after the NUL in the string; without it the
  // constructor would stop at "GPU" and the cut would go untested.
  EXPECT_EQ(name(std::string("GPU\0junk", 8)), "gpu");
  EXPECT_EQ(name("   "), "");
  EXPECT_EQ(name("noterminator"), "noterminator");
}

sensorScratch parse(const std::vector<exportWriter>& exports) {
  sensorScratch s;
  // All exports go into one scratch in the order given, so a test states precedence by the order
  // of its list.
  for (const auto& e : exports) parseSensors(s, e.bytes(), e.hwinfo, now);
  return s;
}

TEST(parseSensors, matchingRules) {
  exportWriter hw{true};
  // A refused value does not take the slot: "CPU Power" at 2000 is passed over and "CPU Package
  // Power" gives 88. The name and unit must fit together, so "CPU Package" in W sets neither the
  // temperature nor the power.
  hw.rows = {
      {"CPU Package", "°C", 55},      {"CPU Package", "W", 65},    {"cpu (tctl/tdie)", "C", 70},
      {"CPU Fan", "RPM", 1200},       {"cpu", "RPM", 900},         {"CPU Power", "W", 2000},
      {"CPU Package Power", "W", 88}, {"Framerate", "FPS", 0},     {"Framerate", "FPS", 144},
      {"GPU Temperature", "°C", 66},  {"GPU Core Load", "%", 101}, {"GPU Usage", "%", 30},
      {"GPU Utilization", "%", 99},   {"GPU Clock", "MHz", 1500},  {"Core Clock", "MHz", 1600},
      {"GPU Power", "W", 180},        {"Fan Speed", "%", 40},      {"weird", "%", 50}};
  auto s = parse({hw});
  EXPECT_EQ(s.Temp, 55);   // the unit "w" entry of the same name does not count
  EXPECT_EQ(s.RPM, 1200);  // keep the first
  EXPECT_EQ(s.Watts, 88);  // 2000 is out of range
  EXPECT_EQ(s.FPS, 144);   // 0 is not a frame rate
  ASSERT_TRUE(s.GPU);
  EXPECT_EQ(s.GPU->Source, "HWiNFO");
  EXPECT_EQ(s.GPU->Name, "");
  EXPECT_EQ(s.GPU->Load, 30);  // 101 refused; the first valid load wins
  EXPECT_EQ(s.GPU->Temp, 66);
  EXPECT_EQ(s.GPU->MHz, 1600);  // clocks replace
  EXPECT_EQ(s.GPU->Watts, 180);
  EXPECT_EQ(s.GPU->Fan, 40);

  exportWriter bad{false};
  // Each entry fails by its unit (none, or "watts" instead of "w") or by a value outside the
  // range, below as well as above. One accepted entry would set a field and fail the single check
  // below.
  bad.rows = {{"cpu package", "w", 50},      {"cpu package", "", 50},
              {"cpu temperature", "c", 150}, {"cpu fan", "rpm", 30000},
              {"cpu power", "watts", 5},     {"framerate", "fps", 5000},
              {"cpu temperature", "c", -1},  {"cpu fan", "rpm", 1'000'000}};
  auto none = parse({bad});
  EXPECT_FALSE(none.Temp || none.RPM || none.Watts || none.FPS || none.GPU);
}

TEST(parseSensors, freshnessAndPrecedenceBetweenTools) {
  exportWriter hw{true};
  hw.rows = {{"cpu package", "c", 50}, {"framerate", "fps", 60}, {"gpu usage", "%", 10}};
  exportWriter ab{false};
  ab.rows = {{"cpu package", "c", 60},
             {"framerate", "fps", 90},
             {"gpu usage", "%", 20},
             {"cpu fan", "rpm", 800}};

  // Precedence is per value: the second tool still supplies the fan speed that the first lacks.
  // The GPU readings go as a group, so the load of 20 does not mix into the first tool's group.
  auto both = parse({hw, ab});
  EXPECT_EQ(both.Temp, 50);  // HWiNFO first
  EXPECT_EQ(both.FPS, 90);   // the later frame rate replaces
  EXPECT_EQ(both.RPM, 800);
  ASSERT_TRUE(both.GPU);
  EXPECT_EQ(both.GPU->Source, "HWiNFO");
  EXPECT_EQ(both.GPU->Load, 10);

  struct ageCase {
    std::int64_t age;
    bool counted;
  };
  // Ages are in seconds, and negative ones lie in the future: 15 old and 5 ahead still count, 16
  // and 6 do not. A refused export leaves its slots free, so the second tool's 60 and its GPU
  // group move up.
  for (auto c : {ageCase{20, false}, ageCase{16, false}, ageCase{15, true}, ageCase{-5, true},
                 ageCase{-6, false}}) {
    auto stale = hw;
    stale.time = unixNow() - c.age;
    auto s = parse({stale, ab});
    EXPECT_EQ(s.Temp, c.counted ? 50 : 60) << c.age;
    ASSERT_TRUE(s.GPU);
    EXPECT_EQ(s.GPU->Source, c.counted ? "HWiNFO" : "MSI Afterburner") << c.age;
  }
}

TEST(parseSensors, gpuGroupNeedsALoad) {
  exportWriter ab{false};
  // "gpu usage" in MHz is no load, so the valid temperature and clock are dropped with the group.
  ab.rows = {{"gpu temperature", "c", 70}, {"core clock", "mhz", 1800}, {"gpu usage", "mhz", 40}};
  auto s = parse({ab});
  EXPECT_EQ(s.GPU, nullptr);
  // A load of 0 is a real reading, unlike a frame rate of 0. It comes last in the export, yet the
  // temperature before it is kept, so the group must be decided after all rows are read.
  ab.rows.push_back({"gpu usage", "%", 0});
  s = parse({ab});
  ASSERT_TRUE(s.GPU);
  EXPECT_EQ(s.GPU->Load, 0);
  EXPECT_EQ(s.GPU->Temp, 70);
  EXPECT_EQ(s.GPU->Source, "MSI Afterburner");
}

TEST(parseSensors, damagedExportsAreIgnored) {
  exportWriter hw{true};
  hw.rows = {{"cpu package", "c", 50}, {"cpu fan", "rpm", 700}};
  auto full = hw.bytes();
  // Shorter than its layout claims: nothing is read past the end.
  auto s = sensorScratch{};
  // One missing byte at the end discards the whole export, even the first entry, which is
  // complete.
  parseSensors(s, std::span(full).first(full.size() - 1), true, now);
  EXPECT_FALSE(s.Temp || s.RPM);
  // Claims more entries than there are bytes.
  hw.count = 3;
  s = {};
  parseSensors(s, hw.bytes(), true, now);
  EXPECT_FALSE(s.Temp);
  // A larger entry size than the minimum is fine.
  hw.count.reset();
  // The second entry now starts 400 bytes after the first. Finding the 700 rpm proves that the
  // reader steps by the size in the header and not by the 316-byte minimum.
  hw.size = 400;
  s = parse({hw});
  EXPECT_EQ(s.Temp, 50);
  EXPECT_EQ(s.RPM, 700);
}

// Unlabelled Super I/O fans: fan2, else fan1, and only when the board has one such chip.
TEST(hwmonEntries, superIOFanHeaders) {
  // The device tells chips apart, not the chip name: fans sharing the default "hwmon2" belong to
  // one chip, and "hwmon3" makes a second chip even under the same name.
  auto fan = [](std::string chip, int n, double rpm, std::string device = "hwmon2") {
    return hwmonInput{std::move(chip), "fan", "", rpm, n, std::move(device)};
  };
  struct row {
    const char* name;
    std::vector<hwmonInput> inputs;
    std::optional<double> rpm;
  } rows[] = {
      {"fan2 first", {fan("nct6798", 1, 800), fan("nct6798", 2, 1200)}, 1200},
      {"fan1 when fan2 stands", {fan("nct6798", 1, 800), fan("nct6798", 2, 0)}, 800},
      {"it87 family", {fan("it8686", 2, 950)}, 950},
      {"other headers ignored", {fan("nct6775", 3, 1500)}, std::nullopt},
      {"all standing", {fan("it8728", 1, 0), fan("it8728", 2, 0)}, std::nullopt},
      {"two chips", {fan("nct6798", 2, 1200), fan("it8792", 2, 900, "hwmon3")}, std::nullopt},
      {"two chips of one name",
       {fan("nct6798", 2, 1200), fan("nct6798", 2, 900, "hwmon3")},
       std::nullopt},
      {"a labelled fan wins",
       {fan("nct6798", 2, 1200), {"asus_wmi_sensors", "fan", "CPU Fan", 1100}},
       1100},
      {"not a Super I/O chip", {fan("amdgpu", 1, 1000)}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh scratch for each row, since a fan speed kept from an earlier row would win over the
    // one under test.
    sensorScratch s;
    applySensorEntries(s, hwmonEntries(r.inputs), "");
    EXPECT_EQ(s.RPM, r.rpm);
  }
}

TEST(hwmonEntries, processorChipsAndFans) {
  // Temperatures are in thousandths of a degree, so 61000 becomes 61; fan speeds are taken as they
  // are. The preferred entries are deliberately not first in the list: Tctl precedes Tdie, and an
  // unlabelled fan precedes the labelled ones.
  std::vector<hwmonInput> inputs = {
      {"k10temp", "temp", "Tctl", 71000},
      {"k10temp", "temp", "Tdie", 61000},
      {"k10temp", "temp", "Tccd1", 58000},
      {"nvme", "temp", "Composite", 40000},
      {"nct6798", "fan", "", 900},
      {"asus_wmi_sensors", "fan", "CPU Fan", 1100},
      {"dell_smm", "fan", "Processor Fan", 2000},
      {"thinkpad", "fan", "", 2500},
  };
  auto entries = hwmonEntries(inputs);
  sensorScratch s;
  applySensorEntries(s, entries, "");
  EXPECT_EQ(s.Temp, 61);   // the die value before the control value
  EXPECT_EQ(s.RPM, 1100);  // labelled fans in order
  EXPECT_FALSE(s.GPU);

  sensorScratch intel;
  // The package value wins although a hotter core is listed before it.
  applySensorEntries(intel,
                     hwmonEntries({{"coretemp", "temp", "Core 0", 90000},
                                   {"coretemp", "temp", "Package id 0", 52000}}),
                     "");
  EXPECT_EQ(intel.Temp, 52);

  // A tool's value read earlier keeps precedence over the platform's.
  sensorScratch both;
  exportWriter hw{true};
  hw.rows = {{"cpu package", "c", 45}};
  parseSensors(both, hw.bytes(), true, now);
  applySensorEntries(both, entries, "");
  EXPECT_EQ(both.Temp, 45);
}

TEST(packagePower, energyDeltaOverTime) {
  // Each reading holds a name, the energy in microjoules and the counter's range, where 0 means
  // unknown. Package-0 gains 30 J; package-1 wraps at 10 J, giving 10 - 5 + 2 = 7 J. Over 2e9 ns
  // that makes 37 / 2 = 18.5 W for both packages together.
  std::vector<energyReading> a = {{"package-0", 1'000'000, 0},
                                  {"package-1", 5'000'000, 10'000'000}};
  std::vector<energyReading> b = {{"package-0", 31'000'000, 0},
                                  {"package-1", 2'000'000, 10'000'000}};
  auto p = packagePower(a, b, 2'000'000'000);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "cpu package power");
  EXPECT_EQ(p->unit, "w");
  EXPECT_DOUBLE_EQ(p->value, (30.0 + 7.0) / 2);  // package-1 wrapped once
  EXPECT_FALSE(packagePower(a, b, 0));
  // Without an earlier reading there is no difference to take, so the result is empty rather than
  // 0 W.
  EXPECT_FALSE(packagePower({}, b, 1));
  std::vector<energyReading> back = {{"package-0", 0, 0}};
  EXPECT_FALSE(packagePower(a, back, 1));  // went backwards without a known range
}

TEST(sensorReader, hwmonAndRaplFromSysfs) {
  namespace fs = std::filesystem;
  testing::scratchFolder folder("monitor-sys");
  const fs::path& root = folder.path();
  // Writing replaces the old content, which lets the test advance the energy counter later through
  // the same helper.
  auto file = [&](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  file(root / "class/hwmon/hwmon0/name", "k10temp\n");
  file(root / "class/hwmon/hwmon0/temp1_input", "63500\n");
  file(root / "class/hwmon/hwmon0/temp1_label", "Tctl\n");
  file(root / "class/hwmon/hwmon1/name", "asus_wmi_sensors\n");
  file(root / "class/hwmon/hwmon1/fan1_input", "1234\n");
  file(root / "class/hwmon/hwmon1/fan1_label", "CPU Fan\n");
  file(root / "class/hwmon/hwmon1/temp1_input", "99000\n");  // not a processor chip
  file(root / "class/powercap/intel-rapl:0/name", "package-0\n");
  file(root / "class/powercap/intel-rapl:0/energy_uj", "1000000\n");
  file(root / "class/powercap/intel-rapl:0/max_energy_range_uj", "262143328850\n");
  file(root / "class/powercap/intel-rapl:0:0/name", "core\n");
  file(root / "class/powercap/intel-rapl:0:0/energy_uj", "0\n");

  sensorReader reader(root.string(), (root / "shm").string());
  sensorScratch s;
  reader.read(s, system_clock::now());
  EXPECT_EQ(s.Temp, 63.5);
  EXPECT_EQ(s.RPM, 1234);
  EXPECT_FALSE(s.Watts);  // one energy reading gives no power yet
  // The sleep lasts at least 100 ms, so 1 J can give at most 10 W. A slow machine only lowers the
  // result, hence no tighter lower bound than above 0.
  std::this_thread::sleep_for(milliseconds(100));
  file(root / "class/powercap/intel-rapl:0/energy_uj", "2000000\n");  // 1 J in ≥ 0.1 s
  // This must be the same reader, as it holds the energy reading from the first call. The scratch
  // is reused too, which works because its Watts are still empty.
  reader.read(s, system_clock::now());
  ASSERT_TRUE(s.Watts);
  EXPECT_GT(*s.Watts, 0);
  EXPECT_LE(*s.Watts, 10);
}

}  // namespace
}  // namespace monitor
