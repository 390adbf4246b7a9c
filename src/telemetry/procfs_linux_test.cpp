/*
 * Checks the /proc text parsers on literal strings, so no live process is needed. statText builds
 * a well-formed stat line with a chosen command and parent, and the table adds damaged lines that
 * must give nullopt. The memory test covers the page count and the private sum in the same way.
 */
#include "telemetry/procfs_linux.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

// Fields 3 to 22 after the command: state, ppid, 9 others, utime, stime, 6 others, starttime.
std::string statText(const std::string& comm, const std::string& ppid = "7") {
  // The values 11, 22 and 333 differ from their neighbours, so a parser that is off by one field
  // fails.
  return "42 (" + comm + ") S " + ppid + " 0 0 0 -1 0 0 0 0 0 11 22 0 0 20 0 1 0 333 9 9\n";
}

TEST(ProcessStat, CommandNameMayHoldBlanksAndParentheses) {
  struct {
    std::string text;
    bool ok;
    std::uint32_t ppid;
  } cases[] = {
      {statText("bash"), true, 7},
      {statText("a) S 99 (b"), true, 7},  // the last ")" ends the name
      {statText("with space"), true, 7},
      {statText("x", "-1"), false, 0},
      {statText("x", "7a"), false, 0},
      {"42 (short) S 7 0\n", false, 0},
      {"no parentheses S 7", false, 0},
      {")( reversed", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto f = parseProcessStat(c.text);
    ASSERT_EQ(f.has_value(), c.ok) << c.text;
    if (!f) continue;
    EXPECT_EQ(f->state, 'S') << c.text;
    EXPECT_EQ(f->ppid, c.ppid) << c.text;
    EXPECT_EQ(f->utime, 11u) << c.text;
    EXPECT_EQ(f->stime, 22u) << c.text;
    EXPECT_EQ(f->start, 333u) << c.text;
  }
}

TEST(ProcessMemory, ResidentPagesAndPrivateKilobytes) {
  EXPECT_EQ(statmResident("5000 100 50 1 0 80 0\n"), 100u);
  EXPECT_EQ(statmResident("5000"), std::nullopt);
  // Rss is left out of the sum: 100 + 20 = 120.
  EXPECT_EQ(privateKilobytes("Rss: 400 kB\nPrivate_Clean:  100 kB\nPrivate_Dirty: 20 kB\n"), 120u);
  EXPECT_EQ(privateKilobytes("Private_Dirty:   7 kB"), 7u) << "a last line without line feed";
  // An unreadable number gives nullopt, not a sum of 0.
  EXPECT_EQ(privateKilobytes("Rss: 400 kB\nPrivate_Clean: x kB\n"), std::nullopt);
}

}  // namespace
}  // namespace monitor
