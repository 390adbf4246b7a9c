#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/codec.h"
#include "core/wipe.h"

namespace monitor {

// The bytes themselves are overwritten, not only forgotten: a wipe that merely cleared the
// string would leave the secret in the buffer it keeps.
TEST(Wipe, OverwritesTheBytesThatHeldTheSecret) {
  std::string secret(64, 's');
  const char* at = secret.data();
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), at) << "the buffer is kept, so its old bytes can be looked at";
  EXPECT_TRUE(std::all_of(at, at + 64, [](char c) { return c == '\0'; }));

  char raw[] = "pass-word";
  wipeBytes(raw + 2, 4);
  EXPECT_EQ(std::string(raw, sizeof raw - 1), std::string("pa\0\0\0\0ord", 9));
  wipeBytes(nullptr, 0);
}

}  // namespace monitor
