/*
 * Checks the monitor rules on hand-made monitors and rectangles, with no display involved. Most
 * tests run a table of rows through one function and compare the result with a value worked out by
 * hand. Positions in a row's list matter, because the choosing functions are checked by the index
 * they return; reordering a list changes its expected number.
 */
#include "desktop/monitors.h"

#include <limits>

#include <gtest/gtest.h>

#include "desktop/fake_host_test.h"

namespace monitor {
namespace {

using testing::screen;

// Both rejected monitors keep a normal screen rectangle and have only their work area spoiled, so
// the test fails if the filter looks at the screen instead.
TEST(ScreensOr, KeepsUsableMonitorsAndSubstitutesWhenNoneIsLeft) {
  auto a = screen("A", 0, 0, 1920, 1080, true);
  auto flat = screen("flat", 1920, 0, 800, 600);
  flat.work.Bottom = flat.work.Top;  // zero height
  auto inverted = screen("inv", 0, 0, 800, 600);
  // Right one less than Left gives a width of -1, which a filter comparing with zero for equality
  // alone would let through.
  inverted.work.Right = inverted.work.Left - 1;

  EXPECT_EQ(screensOr({a, flat, inverted}), std::vector<monitor>{a});
  // The substitute is needed in two cases: nothing was listed, or everything listed was filtered
  // out.
  for (const auto& none : {std::vector<monitor>{}, std::vector<monitor>{flat, inverted}}) {
    auto list = screensOr(none);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].device, "default");
    EXPECT_EQ(list[0].screen, (rect{0, 0, 1280, 720}));
    EXPECT_EQ(list[0].work, (rect{0, 0, 1280, 720}));
    EXPECT_TRUE(list[0].primary);
  }
}

// An empty device in a row stands for the first start; a name that no monitor has, such as "gone",
// must give the primary even when a monitor lies above it.
TEST(PickMonitor, Table) {
  auto primary = screen("P", 0, 0, 1920, 1080, true);
  auto right = screen("R", 1920, 0, 2560, 1440);
  auto above = screen("U1", 0, -1080, 1920, 1080);
  auto aboveWide = screen("U2", 1920, -1440, 2560, 1440);
  auto aboveSame = screen("U3", -1920, -1080, 1920, 1080);
  // At 3840 this is wider than the primary, so it would win the search if a partial overlap were
  // accepted.
  auto overlapping = screen("half", 0, -500, 3840, 1000);  // bottom 500 > primary top 0
  auto belowPrimary = screen("B", 0, 1080, 1920, 1080);
  auto lowPrimary = screen("LP", 0, 1080, 1280, 720, true);  // primary below y = 0 ...
  // Its bottom, 768, is above lowPrimary's top, 1080. A rule comparing with y = 0 instead of the
  // primary's top would miss it.
  auto onTop = screen("T", 0, 0, 1024, 768);                 // ... and one above it at y >= 0

  struct row {
    const char* name;
    std::vector<monitor> list;
    const char* device;
    std::size_t want;
  } rows[] = {
      {"stored device found", {primary, right, above}, "R", 1},
      {"stored device found before a later primary", {right, primary}, "R", 0},
      {"stored device gone: primary", {right, primary, above}, "gone", 1},
      {"first start: above the primary", {primary, right, above}, "", 2},
      {"first start: the widest above", {primary, above, aboveWide}, "", 2},
      {"first start: equal widths, the earlier", {primary, aboveSame, above}, "", 1},
      {"partly above does not count", {primary, overlapping}, "", 0},
      {"below does not count", {belowPrimary, primary}, "", 1},
      {"above a primary that is not at y 0", {onTop, lowPrimary}, "", 0},
      {"none above: primary", {right, primary}, "", 1},
      {"no primary: the first", {right, above}, "gone", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(pickMonitor(r.list, r.device), r.want) << r.name;
}

// Stored positions are relative to the work area, so 10, 20 becomes 110, 70 on screen. For the
// window pulled inside, x is limited to 1920 - 800 = 1120 and y to 1040 - 600 = 440.
TEST(Place, Table) {
  // Work area 1920 x 1040 at (100, 50).
  monitor m{"M", {100, 50, 2020, 1130}, {100, 50, 2020, 1090}, true};
  // 80 % of 1920 x 1040 is 1536 x 832, and half of what remains is 192 and 104.
  const rect centred{100 + 192, 50 + 104, 100 + 192 + 1536, 50 + 104 + 832};
  using testing::storedAt;
  // Only the work area has no width. Its row stores the matching device and an acceptable 400 x
  // 300, so neither of those can be the reason for the result.
  monitor zero{"Z", {0, 0, 800, 600}, {0, 0, 0, 600}, false};

  struct row {
    const char* name;
    monitor m;
    placement p;
    rect want;
  } rows[] = {
      {"stored geometry kept", m, storedAt("M", 10, 20, 800, 600), {110, 70, 910, 670}},
      {"200 x 100 is too small: default 80 %", m, storedAt("M", 10, 20, 200, 100), centred},
      {"width below 320: default", m, storedAt("M", 0, 0, 319, 600), centred},
      {"height below 240: default", m, storedAt("M", 0, 0, 800, 239), centred},
      {"320 x 240 is kept", m, storedAt("M", 0, 0, 320, 240), {100, 50, 420, 290}},
      {"larger than the work area: clipped", m, storedAt("M", 0, 0, 5000, 3000), m.work},
      {"off to the right and below: pulled inside",
       m,
       storedAt("M", 1800, 1000, 800, 600),
       {100 + 1120, 50 + 440, 2020, 1090}},
      {"negative position: pulled to the corner",
       m,
       storedAt("M", -300, -50, 800, 600),
       {100, 50, 900, 650}},
      {"another monitor's placement never applied", m, storedAt("OTHER", 10, 20, 800, 600),
       centred},
      {"no device stored: default", m, storedAt("", 10, 20, 800, 600), centred},
      {"zero work area: the screen rectangle", zero, storedAt("Z", 0, 0, 400, 300), zero.screen},
  };
  for (const auto& r : rows) EXPECT_EQ(place(r.m, r.p), r.want) << r.name;
}

// The row ending at y = 1 pins the boundary: a monitor reaching even one pixel past y = 0 gets no
// suffix.
TEST(ScreenLabel, PrimaryAboveAndOther) {
  struct row {
    std::size_t index;
    monitor m;
    const char* want;
  } rows[] = {
      {0, screen("P", 0, 0, 1920, 1080, true), "Экран 1 · 1920 × 1080 · основной"},
      {1, screen("U", 0, -1440, 2560, 1440), "Экран 2 · 2560 × 1440 · верхний"},
      {2, screen("R", 1920, 0, 1280, 1024), "Экран 3 · 1280 × 1024"},
      {3, screen("H", 0, -1000, 800, 1001), "Экран 4 · 800 × 1001"},  // bottom 1 > 0
      // A primary that lies above y = 0 is still named the primary.
      {0, screen("PU", 0, -1080, 1920, 1080, true), "Экран 1 · 1920 × 1080 · основной"},
  };
  for (const auto& r : rows) EXPECT_EQ(screenLabel(r.index, r.m), r.want);
}

TEST(OverlapArea, SharedAreaElseZero) {
  EXPECT_EQ(overlapArea({0, 0, 100, 50}, {50, 25, 200, 200}), 50 * 25);
  EXPECT_EQ(overlapArea({0, 0, 100, 50}, {100, 0, 200, 50}), 0);  // edges touching
  // Apart on both axes: each extent comes out as -10, and their bare product would be 100 rather
  // than 0.
  EXPECT_EQ(overlapArea({0, 0, 10, 10}, {20, 20, 30, 30}), 0);
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // The width is 4294967295, which 32-bit subtraction can't hold; a height of 1 makes the area
  // equal to it.
  EXPECT_EQ(overlapArea({lo, 0, hi, 1}, {lo, 0, hi, 1}), std::int64_t{hi} - lo);
}

// The second window shares 120 columns with A and 480 with B; the third shares 420 and 180. The
// last two touch no monitor, so they reach the distance pass: from the centre -2950, -2950 both A
// and C are 2950 away across, but C is only 1870 away vertically against A's 2950.
TEST(NearestMonitor, LargestOverlapElseNearestCentre) {
  // Two side by side, a third above the first.
  std::vector<monitor> list{{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true},
                            {"B", {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, false},
                            {"C", {0, -1080, 1920, 0}, {0, -1080, 1920, 0}, false}};
  struct row {
    rect window;
    std::size_t expected;
  } rows[] = {
      {{100, 100, 900, 700}, 0},          // inside A
      {{1800, 100, 2400, 700}, 1},        // mostly on B
      {{1500, 100, 2100, 700}, 0},        // mostly on A
      {{100, -900, 900, -100}, 2},        // inside C
      {{5000, 100, 5400, 500}, 1},        // off to the right: B is nearest
      {{-3000, -3000, -2900, -2900}, 2},  // far up left: C's corner is nearest
  };
  for (const auto& r : rows) {
    auto i = nearestTo(list, r.window);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(i);
    EXPECT_EQ(*i, r.expected) << r.window.Left << "," << r.window.Top;
  }
  EXPECT_FALSE(nearestTo({}, {0, 0, 10, 10}));
}

}  // namespace
}  // namespace monitor
