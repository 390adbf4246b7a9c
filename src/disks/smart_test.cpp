/*
 * Tests the health rules from the raw tables up to whole snapshots. Builders make NVMe pages and
 * ATA tables, which are parsed directly or served by fakeDevice to queryDisk and describeDisk.
 * fakeSource replaces the platform for collectDisks and gives canned health, so those tests count
 * queries and check what is passed as last without parsing anything. Both fakes record how they
 * were called, because many rules here are about what must not be asked. Time comes from a fixed
 * point, which makes the stamps exact.
 */
#include "disks/smart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace monitor {
namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The inverse of the parser's byte reading: 310 = 0x0136 is stored as 0x36 0x01. Bytes of v above
// n are dropped, and b must already be large enough.
void putLittle(bytes& b, std::size_t at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A SMART / Health Information log page with the fields the panel reads.
bytes nvmeLog(std::uint8_t critical, std::uint16_t kelvin, std::uint8_t spare, std::uint8_t used,
              std::uint64_t hours, std::uint64_t hoursHigh = 0, std::uint64_t media = 0,
              std::uint64_t mediaHigh = 0) {
  // 512 bytes is the smallest page that nvme accepts.
  bytes b(512, 0);
  b[0] = critical;
  putLittle(b, 1, kelvin, 2);
  b[3] = spare;
  b[5] = used;
  // Each counter takes 16 bytes, low half first. A nonzero high half makes the parser drop that
  // counter and keep the rest of the page.
  putLittle(b, 128, hours, 8);
  putLittle(b, 136, hoursHigh, 8);
  putLittle(b, 160, media, 8);
  putLittle(b, 168, mediaHigh, 8);
  return b;
}

// One table entry as a test states it; only the low 48 bits of raw reach the table.
struct attribute {
  std::uint8_t id;
  std::uint64_t raw;
};

// An ATA SMART READ DATA table with a correct checksum unless told otherwise.
bytes ataTable(const std::vector<attribute>& attrs, bool goodSum = true) {
  bytes b(512, 0);
  // The revision only has to differ from 0 and 0xFFFF to be accepted.
  putLittle(b, 0, 0x0010, 2);
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    const std::size_t at = 2 + i * 12;
    b[at] = attrs[i].id;
    // The parser does not read this byte, but it counts towards the checksum.
    b[at + 3] = 100;
    putLittle(b, at + 5, attrs[i].raw, 6);
  }
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  // Brings the sum of the 512 bytes to a multiple of 256: with no attributes the sum is 0x10, so
  // the last byte becomes 0xF0. Flipping its lowest bit afterwards puts the sum off by one.
  b[511] = static_cast<std::uint8_t>(0x100 - sum);
  if (!goodSum) b[511] ^= 0x01;
  return b;
}

TEST(NvmeLog, ReadsValuesAndRefusesUnusablePages) {
  struct row {
    const char* name;
    bytes log;
    bool usable;
    std::optional<std::int64_t> temp;
    std::optional<std::int64_t> spare;
    std::optional<std::uint64_t> hours;
    std::optional<std::uint64_t> media;
    std::optional<bool> warning;
  };
  // After the page come usable, temperature, spare, hours, media errors and warning. The 273, 274,
  // 423 and 424 K rows sit on both sides of the accepted temperature limits.
  const std::vector<row> rows = {
      {"typical", nvmeLog(0, 310, 100, 3, 1234, 0, 7), true, 37, 100, 1234, 7, false},
      {"critical warning", nvmeLog(0x04, 300, 10, 99, 5), true, 27, 10, 5, 0, true},
      {"0 K keeps the rest", nvmeLog(0, 0, 90, 1, 42), true, std::nullopt, 90, 42, 0, false},
      {"273 K is no reading", nvmeLog(0, 273, 90, 1, 42), true, std::nullopt, 90, 42, 0, false},
      {"274 K is 1 °C", nvmeLog(0, 274, 90, 1, 42), true, 1, 90, 42, 0, false},
      {"423 K is 150 °C", nvmeLog(0, 423, 90, 1, 42), true, 150, 90, 42, 0, false},
      {"424 K keeps the rest", nvmeLog(0, 424, 90, 1, 42), true, std::nullopt, 90, 42, 0, false},
      {"spare above 100", nvmeLog(0, 300, 101, 1, 42), true, 27, std::nullopt, 42, 0, false},
      {"128-bit counters too big", nvmeLog(0, 300, 50, 1, 42, 1, 9, 1), true, 27, 50, std::nullopt,
       std::nullopt, false},
      {"all zero", bytes(512, 0), false, {}, {}, {}, {}, {}},
      {"warning byte 0xFF", nvmeLog(0xFF, 300, 50, 1, 42), false, {}, {}, {}, {}, {}},
      {"short", bytes(511, 1), false, {}, {}, {}, {}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    diskHealth h;
    ASSERT_EQ(h.nvme(r.log), r.usable);
    if (!r.usable) {
      // A refused page must leave nothing behind, because queryLog passes the same object to the
      // next attempt.
      EXPECT_EQ(h, diskHealth{});
      continue;
    }
    EXPECT_EQ(h.Source, "NVMe SMART");
    EXPECT_EQ(h.Temp, r.temp);
    EXPECT_EQ(h.Spare, r.spare);
    EXPECT_EQ(h.Hours, r.hours);
    EXPECT_EQ(h.MediaErrors, r.media);
    EXPECT_EQ(h.Warning, r.warning);
    // Wear is taken over without a range check, so it is compared with the raw byte itself.
    EXPECT_EQ(h.Wear, r.log[5]);
  }
}

TEST(AtaTable, ReadsAttributesAndRefusesBadTables) {
  diskHealth h;
  // Attribute 12 is one the parser ignores. The raw value of 194 has other numbers in its upper
  // bytes, which must not reach the temperature of 0x31 = 49.
  ASSERT_TRUE(h.ata(ataTable(
      {{5, 3}, {9, 0x0000123456789A}, {194, 0x0028001E0031}, {197, 2}, {198, 1}, {12, 77}})));
  EXPECT_EQ(h.Source, "ATA SMART");
  EXPECT_EQ(h.Reallocated, 3u);
  EXPECT_EQ(h.Hours, 0x123456789Au);
  EXPECT_EQ(h.Temp, 0x31);  // lowest raw byte only
  EXPECT_EQ(h.Pending, 2u);
  EXPECT_EQ(h.OfflineErrors, 1u);

  diskHealth later;
  // The values 0 and 151 lie just outside the plausible range of 1 to 150.
  ASSERT_TRUE(later.ata(ataTable({{5, 3}, {5, 8}, {194, 0}, {194, 151}})));
  EXPECT_EQ(later.Reallocated, 8u);  // a later duplicate wins
  EXPECT_EQ(later.Temp, std::nullopt);

  diskHealth overwritten;
  // The valid 40 comes first and the later 0 clears it, so the last entry wins even when it is
  // unusable.
  ASSERT_TRUE(overwritten.ata(ataTable({{194, 40}, {194, 0}})));
  EXPECT_EQ(overwritten.Temp, std::nullopt);

  bytes badRevision = ataTable({{5, 1}});
  badRevision[0] = badRevision[1] = 0xFF;
  bytes zeroRevision = ataTable({{5, 1}});
  zeroRevision[0] = 0;
  // The 0x10 taken from the revision is added to the last byte. The checksum still holds, so only
  // the zero revision can cause the refusal.
  zeroRevision[511] = static_cast<std::uint8_t>(zeroRevision[511] + 0x10);
  for (const bytes& bad : {ataTable({{5, 1}}, false), badRevision, zeroRevision, bytes(100, 0)}) {
    diskHealth none;
    EXPECT_FALSE(none.ata(bad));
    EXPECT_EQ(none, diskHealth{});
  }
}

TEST(DiskNames, BusTableAndModelText) {
  // The unnamed types include direct neighbours of named ones, such as 2, 10 and 18.
  const std::map<std::uint32_t, std::string> buses = {
      {1, "SCSI"}, {3, "ATA"}, {7, "USB"}, {8, "RAID"}, {11, "SATA"}, {17, "NVMe"},
      {0, ""},     {2, ""},    {9, ""},    {10, ""},    {18, ""}};
  for (const auto& [type, name] : buses) EXPECT_EQ(busName(type), name) << type;
  EXPECT_EQ(modelName("  Fast SSD 1TB \n"), "Fast SSD 1TB");
  EXPECT_EQ(modelName(std::string(127, 'x')), std::string(127, 'x'));
  EXPECT_EQ(modelName(std::string(128, 'x')), "");
}

// A disk whose replies are plain fields. Left as constructed, it is active and answers nothing
// else; a test sets just the replies it needs and then reads the counters to see what was asked.
class fakeDevice : public diskDevice {
 public:
  std::optional<diskDescription> description;
  std::vector<std::optional<bytes>> logs;
  std::optional<predictFailure> failure;
  std::optional<std::int64_t> temp;
  powerMode mode = powerMode::active;
  std::vector<int> attempts;
  int powerAsks = 0, predicts = 0, temps = 0;

  std::optional<diskDescription> describe() override { return description; }
  powerMode power() override {
    ++powerAsks;
    return mode;
  }
  std::optional<bytes> nvmeLog(int attempt) override {
    attempts.push_back(attempt);
    // An attempt beyond the prepared pages fails like a device that gives no log.
    return attempt < static_cast<int>(logs.size()) ? logs[attempt] : std::nullopt;
  }
  std::optional<predictFailure> predict() override {
    ++predicts;
    return failure;
  }
  std::optional<std::int64_t> temperature() override {
    ++temps;
    return temp;
  }
  std::optional<diskHealth> served;  // what the SMART service would fill in
  bool fromService(std::uint32_t, diskHealth& health) override {
    if (!served) return false;
    // Only these three fields are copied, and Temp is overwritten even when the service has none,
    // which leaves room for the sensor.
    health.Source = served->Source;
    health.Temp = served->Temp;
    health.Hours = served->Hours;
    return true;
  }
};

// A whole number of milliseconds since the epoch, so Checked can be compared with
// 1'700'000'000'000 exactly.
const wallClock::time_point at = wallClock::time_point(1'700'000'000'000ms);

TEST(QueryDisk, FollowsTheBus) {
  {
    SCOPED_TRACE("not opened or not described: empty and unstamped");
    EXPECT_EQ(queryDisk(nullptr, at), diskHealth{});
    fakeDevice d;
    // The device opens but has no description, which ends the query before the power mode is
    // asked.
    EXPECT_EQ(queryDisk(&d, at), diskHealth{});
  }
  {
    SCOPED_TRACE("NVMe: an all-zero page sends the query to the next way");
    fakeDevice d;
    d.description = diskDescription{" Fast SSD ", busNVMe};
    // The blank page is refused and the second attempt gives 320 K, which is 320 - 273 = 47 °C.
    // The sensor's 60 would show up if the order of preference changed.
    d.logs = {bytes(512, 0), nvmeLog(0, 320, 100, 2, 10)};
    d.temp = 60;
    auto h = queryDisk(&d, at);
    EXPECT_THAT(d.attempts, ::testing::ElementsAre(0, 1));
    EXPECT_EQ(h.Model, "Fast SSD");
    EXPECT_EQ(h.Bus, "NVMe");
    EXPECT_EQ(h.Source, "NVMe SMART");
    EXPECT_EQ(h.Temp, 47);  // the log's own value, not the sensor's
    EXPECT_EQ(h.Checked, 1'700'000'000'000);
  }
  {
    SCOPED_TRACE("SATA with a bad checksum: prediction only, temperature from the sensor");
    fakeDevice d;
    d.description = diskDescription{"Disk", busSATA};
    // The failing flag stands without the table. The table's 33 °C and its 9 reallocated sectors
    // must not appear, so the temperature is the sensor's 41.
    d.failure = predictFailure{true, ataTable({{5, 9}, {194, 33}}, false)};
    d.temp = 41;
    auto h = queryDisk(&d, at);
    EXPECT_EQ(h.Source, "Windows SMART");
    EXPECT_EQ(h.Warning, true);
    EXPECT_EQ(h.Reallocated, std::nullopt);
    EXPECT_EQ(h.Temp, 41);
    EXPECT_EQ(h.Bus, "SATA");
  }
  {
    SCOPED_TRACE("USB with a good table");
    fakeDevice d;
    d.description = diskDescription{"Stick", busUSB};
    d.failure = predictFailure{false, ataTable({{194, 30}})};
    auto h = queryDisk(&d, at);
    EXPECT_EQ(h.Source, "ATA SMART");
    EXPECT_EQ(h.Warning, false);
    EXPECT_EQ(h.Temp, 30);
  }
  {
    SCOPED_TRACE("SCSI and RAID: no SMART, at most a temperature, still stamped");
    for (auto bus : {busSCSI, busRAID}) {
      fakeDevice d;
      d.description = diskDescription{"Array", bus};
      // Prediction and log are both on offer here, so the empty Source shows that the bus kept
      // them from being used. The sensor's 151 is one above the limit and is dropped.
      d.failure = predictFailure{true, ataTable({{5, 1}})};
      d.logs = {nvmeLog(1, 300, 50, 1, 1)};
      d.temp = 151;
      auto h = queryDisk(&d, at);
      EXPECT_EQ(h.Source, "");
      EXPECT_EQ(h.Warning, std::nullopt);
      EXPECT_EQ(h.Temp, std::nullopt);
      EXPECT_TRUE(d.attempts.empty());
      EXPECT_EQ(h.Bus, busName(bus));
      EXPECT_EQ(h.Checked, 1'700'000'000'000);
    }
  }
}

// A disk in standby is asked only its power mode: no SMART read and no sensor reading, which
// could spin it up. It keeps the health it last gave.
TEST(QueryDisk, LeavesASleepingDiskAlone) {
  // The remembered health must match the fake disk in model and bus to be kept. The two variants
  // below each break one condition: another model, or a Checked of 0.
  diskHealth last;
  last.Model = "Spinning 4T";
  last.Bus = "SATA";
  last.Source = "ATA SMART";
  last.Temp = 35;
  last.Hours = 9000;
  last.Checked = 1'600'000'000'000;
  diskHealth otherModel = last;
  otherModel.Model = "Other disk";
  diskHealth unread = last;
  unread.Checked = 0;

  struct row {
    const char* name;
    std::uint32_t bus;
    powerMode mode;
    const diskHealth* last;
    bool read;  // SMART and sensor were asked
    std::int64_t checked;
    std::optional<std::int64_t> temp;
  } rows[] = {
      {"standby keeps the last health", busSATA, powerMode::standby, &last, false,
       1'600'000'000'000, 35},
      {"standby without a last health: description only", busSATA, powerMode::standby, nullptr,
       false, 0, std::nullopt},
      {"standby, last of another disk", busUSB, powerMode::standby, &otherModel, false, 0,
       std::nullopt},
      {"standby, last never read", busATA, powerMode::standby, &unread, false, 0, std::nullopt},
      {"active is read", busSATA, powerMode::active, &last, true, 1'700'000'000'000, 30},
      {"unknown mode is read", busSATA, powerMode::unknown, &last, true, 1'700'000'000'000, 30},
      {"a sleeping SCSI disk keeps its sensor quiet", busSCSI, powerMode::standby, nullptr, false,
       0, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fakeDevice d;
    d.description = diskDescription{"Spinning 4T", r.bus};
    // Three different temperatures show where a result came from: 30 from the table, 35 from the
    // last health and 44 from the sensor.
    d.failure = predictFailure{false, ataTable({{194, 30}, {9, 9100}})};
    d.temp = 44;
    d.mode = r.mode;
    auto h = queryDisk(&d, at, r.last);
    // The power mode is asked exactly once in each row, even when the disk goes on to be read.
    EXPECT_EQ(d.powerAsks, 1);
    // One call to either counts as reading the disk, so a sleeping disk must show zero for both.
    EXPECT_EQ(d.predicts > 0 || d.temps > 0, r.read);
    EXPECT_EQ(h.Checked, r.checked);
    if (r.bus != busSCSI) {
      EXPECT_EQ(h.Temp, r.temp);
    }
    EXPECT_EQ(h.Model, "Spinning 4T");
    EXPECT_EQ(h.Bus, busName(r.bus));
  }

  fakeDevice nvme;
  nvme.description = diskDescription{"Fast SSD", busNVMe};
  // Standby is set on purpose: an NVMe drive is read anyway, and its power mode is not even asked.
  nvme.mode = powerMode::standby;
  nvme.logs = {nvmeLog(0, 320, 100, 2, 10)};
  EXPECT_EQ(queryDisk(&nvme, at).Source, "NVMe SMART");
  EXPECT_EQ(nvme.powerAsks, 0);
}

// A disk that cannot be opened: described, then the service's values, then the sensor for a
// temperature the service lacks; stamped only when the service answered.
TEST(DescribeDisk, ServiceValuesThenSensor) {
  fakeDevice d;
  d.description = diskDescription{" Spinning 4T ", busSATA};
  d.temp = 33;
  // The sensor gives 33 °C but no service answers, so the health keeps that temperature and stays
  // unstamped.
  diskHealth plain = describeDisk(d, at);
  EXPECT_EQ(plain.Model, "Spinning 4T");
  EXPECT_EQ(plain.Temp, 33);
  EXPECT_EQ(plain.Source, "");
  EXPECT_EQ(plain.Checked, 0);

  d.served = diskHealth{};
  d.served->Source = "ATA SMART service";
  // Differs from the sensor's 33, so the result shows that the service's temperature takes
  // precedence.
  d.served->Temp = 35;
  d.served->Hours = 9000;
  diskHealth served = describeDisk(d, at);
  EXPECT_EQ(served.Source, "ATA SMART service");
  EXPECT_EQ(served.Temp, 35);
  EXPECT_EQ(served.Hours, 9000u);
  EXPECT_EQ(served.Checked, 1'700'000'000'000);

  // With the service's temperature gone the sensor's 33 fills in, although the service still
  // answers.
  d.served->Temp.reset();
  EXPECT_EQ(describeDisk(d, at).Temp, 33);
  fakeDevice unknown;
  EXPECT_EQ(describeDisk(unknown, at), diskHealth{});
}

// Volumes and disks as a test lays them out; counts every health query.
class fakeSource : public volumeSource {
 public:
  // An empty space stands for a size that cannot be read, an empty number for a volume without a
  // single disk behind it.
  struct vol {
    std::string drive;
    std::optional<volumeSpace> space;
    std::optional<std::uint32_t> number;
  };
  // Starts as an empty listing; resetting it to nullopt makes the listing itself fail.
  std::optional<std::vector<vol>> vols = std::vector<vol>{};
  std::map<std::uint32_t, int> queries;
  std::map<std::uint32_t, std::optional<diskHealth>> lastGiven;  // per disk, at its last query
  wallClock::time_point clock = at;

  std::optional<std::vector<std::string>> fixedDrives() override {
    if (!vols) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& v : *vols) names.push_back(v.drive);
    return names;
  }
  std::optional<volumeSpace> space(const std::string& drive) override { return find(drive).space; }
  std::optional<std::uint32_t> diskNumber(const std::string& drive) override {
    return find(drive).number;
  }
  diskHealth queryDisk(std::uint32_t number, const diskHealth* last) override {
    ++queries[number];
    // Stored as a copy, so it can still be compared after the snapshot it came from is changed.
    lastGiven[number] = last ? std::optional(*last) : std::nullopt;
    diskHealth h;
    h.Model = "disk" + std::to_string(number);
    // Stamped with the source's clock, so the result can be lent to a later run until it is too
    // old.
    h.stamp(clock);
    return h;
  }
  wallClock::time_point now() override { return clock; }

 private:
  // The reference points into vols, so it holds only while the list stays unchanged.
  const vol& find(const std::string& drive) {
    for (const auto& v : *vols) {
      if (v.drive == drive) return v;
    }
    // Makes a test fail if collectDisks asks about a drive that the listing did not give.
    throw std::logic_error("asked for an unlisted drive");
  }
};

// The same 2^30 that collectDisks divides by, so whole multiples come out as exact doubles.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(CollectDisks, ListsSelectsAndMeasures) {
  fakeSource src;
  src.vols = std::vector<fakeSource::vol>{
      {"C:", volumeSpace{100 * GiB, 25 * GiB}, 0},
      {"D:", volumeSpace{50 * GiB, 50 * GiB}, 1},
      {"E:", std::nullopt, 1},                          // space unreadable
      {"F:", volumeSpace{0, 0}, 1},                     // empty
      {"G:", volumeSpace{10 * GiB, 11 * GiB}, 1},       // free beyond total
      {"H:", volumeSpace{GiB, GiB / 2}, std::nullopt},  // spans disks
      {"c:", volumeSpace{GiB, GiB}, 3},                 // not a drive name
  };
  auto all = collectDisks("", nullptr, src);
  // Unreadable, empty and inconsistent volumes keep their letters here, while the lowercase name
  // is skipped entirely.
  EXPECT_EQ(all.Drives, "CDEFGH");
  EXPECT_EQ(all.Selection, "");
  EXPECT_EQ(all.Updated, at);
  // C:, D: and H: remain. H: has no disk number, so it keeps its size but gets empty health and
  // causes no query.
  ASSERT_EQ(all.Volumes.size(), 3u);
  EXPECT_EQ(all.Volumes[0].Drive, "C:");
  EXPECT_EQ(all.Volumes[0].Total, 100.0);
  EXPECT_EQ(all.Volumes[0].Free, 25.0);
  EXPECT_EQ(all.Volumes[0].health.Model, "disk0");
  EXPECT_EQ(all.Volumes[2].Drive, "H:");
  EXPECT_EQ(all.Volumes[2].Number, std::nullopt);
  EXPECT_EQ(all.Volumes[2].health, diskHealth{});

  auto onlyD = collectDisks("D", nullptr, src);
  // The selection limits the measured volumes, not the list of letters.
  EXPECT_EQ(onlyD.Drives, "CDEFGH");
  EXPECT_EQ(onlyD.Selection, "D");
  ASSERT_EQ(onlyD.Volumes.size(), 1u);
  EXPECT_EQ(onlyD.Volumes[0].Drive, "D:");

  src.vols.reset();
  auto failed = collectDisks("", nullptr, src);
  EXPECT_EQ(failed.Drives, "");
  EXPECT_TRUE(failed.Volumes.empty());
  // Even a failed listing gives a snapshot with its time set.
  EXPECT_EQ(failed.Updated, at);
}

TEST(CollectDisks, QueriesEachDiskOncePerRunAndReusesRecentHealth) {
  fakeSource src;
  src.vols = std::vector<fakeSource::vol>{
      {"C:", volumeSpace{100 * GiB, GiB}, 0},
      {"D:", volumeSpace{200 * GiB, GiB}, 0},
      {"E:", volumeSpace{300 * GiB, GiB}, 1},
  };
  auto first = collectDisks("", nullptr, src);
  // C: and D: share disk 0, so three volumes cause two queries.
  EXPECT_EQ(src.queries, (std::map<std::uint32_t, int>{{0, 1}, {1, 1}}));
  EXPECT_EQ(first.Volumes[0].health, first.Volumes[1].health);
  EXPECT_EQ(src.lastGiven[0], std::nullopt);

  // 59,000 ms is below the limit of 60,000, so both disks are lent and the counts stay at one.
  src.clock = at + 59s;
  auto second = collectDisks("", &first, src);
  EXPECT_EQ(src.queries, (std::map<std::uint32_t, int>{{0, 1}, {1, 1}}));
  // Borrowed health keeps its first stamp, so repeated lending cannot stretch its age.
  EXPECT_EQ(second.Volumes[2].health.Checked, first.Volumes[2].health.Checked);

  src.clock = at + 60s;
  // The second snapshot still carries the stamp of the first reading, so its age is exactly 60,000
  // ms and both disks are asked again.
  auto third = collectDisks("", &second, src);
  EXPECT_EQ(src.queries, (std::map<std::uint32_t, int>{{0, 2}, {1, 2}}));
  // Too old to lend, but handed over for a disk that turns out to sleep.
  EXPECT_EQ(src.lastGiven[1], second.Volumes[2].health);
  EXPECT_EQ(third.Volumes[0].health.Checked, (at + 60s - wallClock::time_point()) / 1ms);

  // Resized C: and renumbered E: are asked again at once; D: still lends disk 0 its health.
  src.clock = at + 61s;
  (*src.vols)[0].space = volumeSpace{101 * GiB, GiB};
  (*src.vols)[2].number = 2;
  auto fourth = collectDisks("", &third, src);
  // C: comes first and its total no longer matches, so disk 0 is asked a third time and D: shares
  // that answer. Disk 1 has no volume left and stays at two.
  EXPECT_EQ(src.queries, (std::map<std::uint32_t, int>{{0, 3}, {1, 2}, {2, 1}}));
  EXPECT_EQ(src.lastGiven[0], third.Volumes[0].health);  // the disk's, though C: was resized
  // No earlier volume was on disk 2, so there is no last health to pass on, although E: itself was
  // listed before.
  EXPECT_EQ(src.lastGiven[2], std::nullopt);
  EXPECT_EQ(fourth.Volumes[1].health, fourth.Volumes[0].health);

  // A disk that could not be queried (Checked 0) is never reused.
  third.Volumes[0].health = diskHealth{};
  // Both volumes of disk 0 are cleared, since either one could otherwise supply the last health.
  third.Volumes[1].health = diskHealth{};
  (*src.vols)[0].space = volumeSpace{100 * GiB, GiB};
  collectDisks("C", &third, src);
  // C: again matches the third snapshot in drive, number and size, so only the missing stamp
  // forces this fourth query.
  EXPECT_EQ(src.queries[0], 4);
  EXPECT_EQ(src.lastGiven[0], std::nullopt);
}

}  // namespace
}  // namespace monitor
