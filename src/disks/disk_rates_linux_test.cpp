/*
 * Checks the parser and rate formula on fixed text, then drives a query through refused opens, a
 * first reading, a normal rate, a counter going back and a source that runs dry. The clock and the
 * texts are supplied by the test, so the expected rates are exact.
 */
#include "disks/disk_rates_linux.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

using namespace std::chrono_literals;

// The sda line has x as its sectors-read column and the last line has too few columns, so only
// loop0 and vda parse.
std::string stats(std::uint64_t vdaRead, std::uint64_t vdaWritten) {
  return "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
         " 254       0 vda 33933 10246 " +
         std::to_string(vdaRead) + " 7220 51045 14084 " + std::to_string(vdaWritten) +
         " 19336 0 8120 29550 7398 187 419616 1170 5645 1822\n"
         "   8       0 sda 1 2 x 4 5 6 7 8 9 10 11\n"
         "   8       1 short 1 2 3\n";
}

TEST(Diskstats, ParsesSectorCountersAndRefusesBadLines) {
  auto counts = parseDiskstats(stats(3278450, 3524152) + "   8 2 sdb 1 1 99 1 1 1 77 1 1 1 1");
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at("vda").read, 3278450u);
  EXPECT_EQ(counts.at("vda").written, 3524152u);
  EXPECT_EQ(counts.at("loop0").read, 0u);
  EXPECT_FALSE(counts.count("sdb"));  // no terminator

  // 200 sectors of 512 bytes are 102400 bytes, and over half a second that makes 204800.
  EXPECT_EQ(sectorRate(100, 300, 0.5), 204800.0);
  EXPECT_EQ(sectorRate(300, 100, 1.0), -102400.0);
  EXPECT_EQ(sectorRate(1, 2, 0), std::nullopt);
}

TEST(DiskstatsQuery, RatesPerDriveFromTwoReadings) {
  std::vector<std::string> texts = {stats(1000, 2000), stats(1000, 2000), stats(1400, 2000),
                                    stats(100, 2100)};
  std::size_t next = 0;
  auto clock = std::chrono::steady_clock::time_point(10s);
  diskstatsQuery q(
      [](const std::string&) {
        return std::map<std::string, std::string>{{"C:", "vda"}, {"E:", "gone"}};
      },
      [&]() -> std::optional<std::string> {
        if (next >= texts.size()) return std::nullopt;
        return texts[next++];
      },
      [&] { return clock; });
  EXPECT_FALSE(q.open(""));
  // Out of order, so it is refused before the source is read and texts[0] stays unused.
  EXPECT_FALSE(q.open("DC"));
  ASSERT_TRUE(q.open("CDE"));  // the check read takes texts[0]
  ASSERT_TRUE(q.collect());
  auto primed = q.readings();
  EXPECT_EQ(primed.at("C:"), diskRate{});

  clock += 250ms;
  ASSERT_TRUE(q.collect());
  auto r = q.readings();
  ASSERT_EQ(r.size(), 3u);
  // Reads grew from 1000 to 1400 sectors in 0.25 s, giving 819200 bytes per second; writes stood
  // still at 2000.
  EXPECT_EQ(r.at("C:"), (diskRate{400.0 * 512 / 0.25, 0.0}));
  EXPECT_EQ(r.at("D:"), diskRate{});  // no device for D:
  EXPECT_EQ(r.at("E:"), diskRate{});  // device not in diskstats

  clock += 500ms;
  ASSERT_TRUE(q.collect());
  r = q.readings();
  // From 1400 to 100 is -1300 sectors in 0.5 s, or -1331200 bytes per second.
  EXPECT_LT(*r.at("C:").Read, 0);  // went back: the reporting rule makes it null
  EXPECT_EQ(volumeValue(r.at("C:").Read), std::nullopt);
  EXPECT_EQ(r.at("C:").Write, 100.0 * 512 / 0.5);

  EXPECT_FALSE(q.collect());  // diskstats gone
  q.close();
  EXPECT_FALSE(q.isOpen());
  // The letter is valid, but open() fails because its check read finds no text left.
  EXPECT_FALSE(q.open("C"));
}

}  // namespace
}  // namespace monitor
