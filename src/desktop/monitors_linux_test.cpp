#include "desktop/monitors_linux.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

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
    ASSERT_TRUE(i);
    EXPECT_EQ(*i, r.expected) << r.window.Left << "," << r.window.Top;
  }
  EXPECT_FALSE(nearestTo({}, {0, 0, 10, 10}));
}

}  // namespace
}  // namespace monitor
