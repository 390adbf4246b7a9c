#include <gtest/gtest.h>

#include <set>

#include "core/codec.h"

namespace monitor {

TEST(RandomBytes, FillsEveryByteAskedForAcrossTheKernelsSingleCallSize) {
  for (size_t n : {0u, 1u, 24u, 256u, 300u, 4096u}) {
    auto bytes = randomBytes(n);
    ASSERT_TRUE(bytes) << n;
    ASSERT_EQ(bytes->size(), n);
    if (n < 256) continue;
    // The tail past the first read is filled too: a lost offset would leave zeros there.
    std::set<unsigned char> tail(bytes->end() - 128, bytes->end());
    EXPECT_GT(tail.size(), 60u) << n;
  }
  EXPECT_NE(*randomBytes(24), *randomBytes(24));
}

}  // namespace monitor
