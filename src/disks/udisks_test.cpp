/*
 * Checks how ATA and NVMe records are turned into a diskHealth, and how a name is escaped into a
 * path element. The ATA cases start from one healthy record; each table row alters a fresh copy,
 * so its expectations show the effect of that change alone. Both conversions return false for a
 * record whose updated time is zero and leave the output as it was.
 */
#include "disks/udisks.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

udisksAta healthyAta() {
  udisksAta r;
  r.supported = r.enabled = true;
  r.updated = 1'767'000'000;
  // 1799 seconds is just under half an hour, so the expected 9000 hours holds for truncation and
  // for rounding to the nearest hour.
  r.powerOnSeconds = 9000 * 3600 + 1799;
  // In kelvin: 308.15 - 273.15 = 35 °C.
  r.temperature = 308.15;
  // Each entry is id, value, unit. Entry 194 holds 400000 mK and entry 9 holds 1 ms, far from the
  // properties above, so a conversion that took the table's value first would show.
  r.attributes = {{5, 8, 3}, {9, 1, 2}, {194, 400000, 4}, {197, 2, 3}, {198, 1, 1}, {12, 77, 1}};
  return r;
}

TEST(ServiceAta, MapsPropertiesAndTable) {
  diskHealth h;
  h.Model = "Disk";
  ASSERT_TRUE(serviceAta(h, healthyAta()));
  EXPECT_EQ(h.Source, "ATA SMART service");
  EXPECT_EQ(h.Warning, false);
  EXPECT_EQ(h.Temp, 35);     // the property before the table's value
  EXPECT_EQ(h.Hours, 9000);  // the property before the table's value
  EXPECT_EQ(h.Reallocated, 8u);
  EXPECT_EQ(h.Pending, 2u);
  EXPECT_EQ(h.OfflineErrors, 1u);
  EXPECT_EQ(h.Model, "Disk");
  EXPECT_FALSE(h.Wear || h.Spare || h.MediaErrors);
  EXPECT_EQ(h.Checked, 0);  // stamping is the caller's

  const struct {
    const char* name;
    // A plain function pointer, so the row lambdas can't capture. The expected values after usable
    // are compared just for usable rows.
    void (*change)(udisksAta&);
    bool usable;
    std::optional<std::int64_t> temp;
    std::optional<std::uint64_t> hours;
    std::optional<bool> warning;
    std::optional<std::uint64_t> reallocated;
  } rows[] = {
      {"never read by the service", [](udisksAta& r) { r.updated = 0; }, false, {}, {}, {}, {}},
      {"SMART off", [](udisksAta& r) { r.enabled = false; }, false, {}, {}, {}, {}},
      {"not supported", [](udisksAta& r) { r.supported = false; }, false, {}, {}, {}, {}},
      {"failing", [](udisksAta& r) { r.failing = true; }, true, 35, 9000, true, 8},
      {"an attribute failing", [](udisksAta& r) { r.failingAttributes = 1; }, true, 35, 9000, true,
       8},
      {"no properties: the table's own values",
       [](udisksAta& r) {
         // Zero stands for a property that was not given. The table then supplies 400 K, which is
         // 126.85 °C and rounds to 127, and 20 hours plus 5 ms, which gives 20.
         r.temperature = 0;
         r.powerOnSeconds = 0;
         r.attributes[1].pretty = 20 * 3'600'000LL + 5;
       },
       true, 127, 20, false, 8},
      {"implausible temperatures and units not read",
       [](udisksAta& r) {
         // 500 K would be about 227 °C. It is refused, and so is the table's value below, which
         // leaves no temperature at all.
         r.temperature = 500;
         r.attributes[2].pretty = 100;  // 0.1 K
         r.attributes[0].unit = 2;      // sectors counted in milliseconds: not a count
         r.attributes[1].unit = 3;
       },
       true, std::nullopt, 9000, false, std::nullopt},
      {"a negative count", [](udisksAta& r) { r.attributes[0].pretty = -1; }, true, 35, 9000, false,
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    udisksAta r = healthyAta();
    row.change(r);
    diskHealth got;
    EXPECT_EQ(serviceAta(got, r), row.usable);
    if (!row.usable) {
      // A refused record must not leave a partly filled result behind.
      EXPECT_EQ(got, diskHealth{});
      continue;
    }
    EXPECT_EQ(got.Temp, row.temp);
    EXPECT_EQ(got.Hours, row.hours);
    EXPECT_EQ(got.Warning, row.warning);
    EXPECT_EQ(got.Reallocated, row.reallocated);
  }
}

TEST(ServiceNvme, MapsHealthValues) {
  udisksNvme r;
  r.updated = 1'767'000'000;
  r.criticalWarning = {"spare"};
  r.powerOnHours = 1234;
  // 320 - 273.15 = 46.85, so the expected 47 needs rounding, not truncation.
  r.temperature = 320;
  r.percentUsed = 3;
  r.availableSpare = 9;
  r.mediaErrors = 4;
  diskHealth h;
  ASSERT_TRUE(serviceNvme(h, r));
  EXPECT_EQ(h.Source, "NVMe SMART service");
  EXPECT_EQ(h.Warning, true);
  EXPECT_EQ(h.Temp, 47);
  EXPECT_EQ(h.Hours, 1234u);
  EXPECT_EQ(h.Wear, 3);
  EXPECT_EQ(h.Spare, 9);
  EXPECT_EQ(h.MediaErrors, 4u);

  r.criticalWarning.clear();
  r.temperature = 0;
  // A share above 100 percent is dropped rather than clamped; the zero temperature above likewise
  // counts as absent.
  r.availableSpare = 101;
  r.percentUsed.reset();
  r.mediaErrors.reset();
  // A new record, so values from the first conversion can't stand in for ones that should be
  // unset.
  diskHealth quiet;
  ASSERT_TRUE(serviceNvme(quiet, r));
  EXPECT_EQ(quiet.Warning, false);
  EXPECT_FALSE(quiet.Temp || quiet.Spare || quiet.Wear || quiet.MediaErrors);
  r.updated = 0;
  diskHealth none;
  EXPECT_FALSE(serviceNvme(none, r));
  EXPECT_EQ(none, diskHealth{});
}

TEST(UdisksPath, EscapesAllButLettersAndDigits) {
  EXPECT_EQ(udisksPathElement("nvme0n1"), "nvme0n1");
  EXPECT_EQ(udisksPathElement("dm-0"), "dm_2d0");
  // The underscore starts an escape, so it is escaped itself: '/' is 0x2f and '_' is 0x5f.
  EXPECT_EQ(udisksPathElement("a/b_c"), "a_2fb_5fc");
  EXPECT_EQ(udisksPathElement(""), "");
}

}  // namespace
}  // namespace monitor
