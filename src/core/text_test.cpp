/*
 * Pins down which byte sequences codePoints refuses, the round trip through appendUtf8, and the
 * edges of trimming and control ranges.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(Text, InvalidUtf8IsRefused) {
  // In order: a byte that starts nothing, two overlong slashes, surrogate U+D800, U+110000 just
  // past the limit, a cut sequence, a stray continuation byte.
  for (std::string bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xe2\x82", "ok\x80"})
    EXPECT_FALSE(codePoints(bad)) << bad;
  auto good = codePoints("aЖ€😀");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<char32_t>{'a', 0x416, 0x20AC, 0x1F600}));
  std::string back;
  for (char32_t c : *good) appendUtf8(back, c);
  EXPECT_EQ(back, "aЖ€😀");
}

TEST(Text, TrimsEveryUnicodeSpaceButNotOtherMarks) {
  EXPECT_EQ(trimUnicodeSpace("\u3000\u00a0 \tИмя\u2009x\u2028\u205f"), "Имя\u2009x");
  EXPECT_EQ(trimUnicodeSpace("\u200bzero-width stays\u200b"), "\u200bzero-width stays\u200b");
  EXPECT_EQ(trimUnicodeSpace(" \n "), "");
  EXPECT_TRUE(isControl(0x9F));
  EXPECT_FALSE(isControl(0xA0));
}

}  // namespace
}  // namespace monitor
