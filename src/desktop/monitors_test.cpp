#include "desktop/monitors.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

// A monitor whose work area is the screen less a 40 px panel at the bottom.
monitor mon(std::string device, int left, int top, int width, int height, bool primary = false) {
  rect screen{left, top, left + width, top + height};
  rect work{left, top, left + width, top + height - 40};
  return {std::move(device), screen, work, primary};
}

TEST(ScreensOr, KeepsUsableMonitorsAndSubstitutesWhenNoneIsLeft) {
  auto a = mon("A", 0, 0, 1920, 1080, true);
  auto flat = mon("flat", 1920, 0, 800, 600);
  flat.work.Bottom = flat.work.Top;  // zero height
  auto inverted = mon("inv", 0, 0, 800, 600);
  inverted.work.Right = inverted.work.Left - 1;

  EXPECT_EQ(screensOr({a, flat, inverted}), std::vector<monitor>{a});
  for (const auto& none : {std::vector<monitor>{}, std::vector<monitor>{flat, inverted}}) {
    auto list = screensOr(none);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].device, "default");
    EXPECT_EQ(list[0].screen, (rect{0, 0, 1280, 720}));
    EXPECT_EQ(list[0].work, (rect{0, 0, 1280, 720}));
    EXPECT_TRUE(list[0].primary);
  }
}

TEST(PickMonitor, Table) {
  auto primary = mon("P", 0, 0, 1920, 1080, true);
  auto right = mon("R", 1920, 0, 2560, 1440);
  auto above = mon("U1", 0, -1080, 1920, 1080);
  auto aboveWide = mon("U2", 1920, -1440, 2560, 1440);
  auto aboveSame = mon("U3", -1920, -1080, 1920, 1080);
  auto overlapping = mon("half", 0, -500, 3840, 1000);  // bottom 500 > primary top 0
  auto belowPrimary = mon("B", 0, 1080, 1920, 1080);
  auto lowPrimary = mon("LP", 0, 1080, 1280, 720, true);  // primary below y = 0 ...
  auto onTop = mon("T", 0, 0, 1024, 768);                 // ... and one above it at y >= 0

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

TEST(Place, Table) {
  // Work area 1920 x 1040 at (100, 50).
  monitor m{"M", {100, 50, 2020, 1130}, {100, 50, 2020, 1090}, true};
  const rect centred{100 + 192, 50 + 104, 100 + 192 + 1536, 50 + 104 + 832};
  auto stored = [](std::string device, int x, int y, int w, int h) {
    placement p;
    p.Device = std::move(device);
    p.X = x;
    p.Y = y;
    p.Width = w;
    p.Height = h;
    return p;
  };
  monitor zero{"Z", {0, 0, 800, 600}, {0, 0, 0, 600}, false};

  struct row {
    const char* name;
    monitor m;
    placement p;
    rect want;
  } rows[] = {
      {"stored geometry kept", m, stored("M", 10, 20, 800, 600), {110, 70, 910, 670}},
      {"200 x 100 is too small: default 80 %", m, stored("M", 10, 20, 200, 100), centred},
      {"width below 320: default", m, stored("M", 0, 0, 319, 600), centred},
      {"height below 240: default", m, stored("M", 0, 0, 800, 239), centred},
      {"320 x 240 is kept", m, stored("M", 0, 0, 320, 240), {100, 50, 420, 290}},
      {"larger than the work area: clipped", m, stored("M", 0, 0, 5000, 3000), m.work},
      {"off to the right and below: pulled inside",
       m,
       stored("M", 1800, 1000, 800, 600),
       {100 + 1120, 50 + 440, 2020, 1090}},
      {"negative position: pulled to the corner",
       m,
       stored("M", -300, -50, 800, 600),
       {100, 50, 900, 650}},
      {"another monitor's placement never applied", m, stored("OTHER", 10, 20, 800, 600), centred},
      {"no device stored: default", m, stored("", 10, 20, 800, 600), centred},
      {"zero work area: the screen rectangle", zero, stored("Z", 0, 0, 400, 300), zero.screen},
  };
  for (const auto& r : rows) EXPECT_EQ(place(r.m, r.p), r.want) << r.name;
}

TEST(ScreenLabel, PrimaryAboveAndOther) {
  struct row {
    std::size_t index;
    monitor m;
    const char* want;
  } rows[] = {
      {0, mon("P", 0, 0, 1920, 1080, true), "Экран 1 · 1920 × 1080 · основной"},
      {1, mon("U", 0, -1440, 2560, 1440), "Экран 2 · 2560 × 1440 · верхний"},
      {2, mon("R", 1920, 0, 1280, 1024), "Экран 3 · 1280 × 1024"},
      {3, mon("H", 0, -1000, 800, 1001), "Экран 4 · 800 × 1001"},  // bottom 1 > 0
      // A primary that lies above y = 0 is still named the primary.
      {0, mon("PU", 0, -1080, 1920, 1080, true), "Экран 1 · 1920 × 1080 · основной"},
  };
  for (const auto& r : rows) EXPECT_EQ(screenLabel(r.index, r.m), r.want);
}

}  // namespace
}  // namespace monitor
