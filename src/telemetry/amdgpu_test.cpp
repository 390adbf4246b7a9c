/*
 * Checks the unit conversions of amdgpuReading and the limits beyond which it drops a value. A set
 * of plausible values is converted first; a table then changes one field at a time and states
 * whether a reading remains and what must be missing from it.
 */
#include "telemetry/amdgpu.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(amdgpuReading, UnitsAndTheLimitsOfTheNVMLReading) {
  amdgpuValues v;
  v.busy = 37;
  v.vramTotal = 16ull << 30;
  v.vramUsed = 4ull << 30;
  v.temperature = 58'000;
  v.power = 212'000'000;
  v.clock = 2'450'000'000;
  v.pwm = 102;
  auto g = amdgpuReading(v, "Navi 21");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Load, 37);
  EXPECT_EQ(g->Name, "Navi 21");
  EXPECT_EQ(g->Source, "AMDGPU sysfs");
  EXPECT_EQ(g->Memory, 4);
  EXPECT_EQ(g->Total, 16);
  EXPECT_EQ(g->Temp, 58);
  EXPECT_EQ(g->Watts, 212);
  EXPECT_EQ(g->MHz, 2450);
  // 102 of the default maximum 255 is 40 percent.
  EXPECT_EQ(g->Fan, 40);

  // A row that expects no reading has a null absent, since there is nothing to inspect.
  struct row {
    const char* name;
    void (*change)(amdgpuValues&);
    bool reading;
    bool (*absent)(const gpuInfo&);
  } rows[] = {
      {"no busy percent", [](amdgpuValues& x) { x.busy.reset(); }, false, nullptr},
      {"busy above 100", [](amdgpuValues& x) { x.busy = 101; }, false, nullptr},
      {"hot beyond belief", [](amdgpuValues& x) { x.temperature = 150'001; }, true,
       [](const gpuInfo& i) { return !i.Temp; }},
      {"power beyond 5 kW", [](amdgpuValues& x) { x.power = 5'000'000'001; }, true,
       [](const gpuInfo& i) { return !i.Watts; }},
      {"clock beyond 20 GHz", [](amdgpuValues& x) { x.clock = 20'000'000'001; }, true,
       [](const gpuInfo& i) { return !i.MHz; }},
      {"used above total", [](amdgpuValues& x) { x.vramUsed = 17ull << 30; }, true,
       [](const gpuInfo& i) { return !i.Memory && !i.Total; }},
      {"no total", [](amdgpuValues& x) { x.vramTotal = 0; }, true,
       [](const gpuInfo& i) { return !i.Memory && !i.Total; }},
      {"pwm above its maximum", [](amdgpuValues& x) { x.pwm = 300; }, true,
       [](const gpuInfo& i) { return !i.Fan; }},
      {"no pwm", [](amdgpuValues& x) { x.pwm.reset(); }, true,
       [](const gpuInfo& i) { return !i.Fan; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh copy for each row keeps one change from reaching the next.
    amdgpuValues changed = v;
    r.change(changed);
    auto out = amdgpuReading(changed, "");
    // A mismatch has to end the test here: an unexpected reading would otherwise go on to call a
    // null absent.
    ASSERT_EQ(out != nullptr, r.reading);
    if (out) {
      EXPECT_TRUE(r.absent(*out));
    }
  }

  // With a maximum of 510 the same pwm of 102 is 20 percent, so a given maximum replaces the
  // default.
  v.pwmMax = 510;
  EXPECT_EQ(amdgpuReading(v, "")->Fan, 20);
}

}  // namespace
}  // namespace monitor
