/*
 * Checks the history store by feeding it made-up clock times and samples, then looking at the CSV
 * files left in a scratch folder and at what the summary reads back. Nearly every test passes the
 * moment in as an argument, so hour, day and expiry limits are reached without waiting. The usual
 * order is configure, then record, then summary; files put in place before configure also go
 * through the clean-up it starts. The fault tests at the end kill a recorder, cut rows short, take
 * away write permission and fill a volume, and check that earlier rows survive.
 */
#include "history/history.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "support/scratch_folder.h"
#include "support/tmpfs_volume.h"
#include "support/unprivileged.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Built from sys_days, which counts from the Unix epoch in UTC, so dates and file names come out
// the same in whatever time zone the machine runs.
sysTime at(int y, unsigned m, unsigned d, int h = 12, int mi = 0, int s = 0, int ms = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
         milliseconds(ms);
}

// The unit of sample.Time, Unix milliseconds. The store compares it with the clock to judge
// freshness.
std::int64_t ms(sysTime t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// Every field but Time and CPU keeps its default, so a recorded row ends in nine empty cells.
sample sampleAt(sysTime t, double cpu = 10) {
  sample s;
  s.Time = ms(t);
  s.CPU = cpu;
  return s;
}

// Days is passed on unchecked, so a test can hand the store values outside its range.
viewOptions recording(std::int64_t days = 7, bool record = true) {
  viewOptions v;
  v.Record = record;
  v.Days = days;
  return v;
}

// A missing file reads as an empty string, just like an empty one; tests that care about the
// difference also ask fs::exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// text is on hand for the next call. The parent folder must exist already, or nothing is written
// and no error shows.
void put(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Has all 11 cells: the two GPU cells (3 and 4) and the two disk cells (7 and 8) are empty, and
// cell 10 is 30.000.
std::string row(const std::string& stamp, const std::string& cpu = "1.000") {
  return stamp + "," + cpu + ",2.000,,,0.500,0.250,,,0.100,30.000\n";
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
// unconfigured store. The Statistics folder is not made here: a test that puts files in before the
// store has written must create it.
class History : public ::testing::Test {
 protected:
  // Removal gives back the permissions a fault test took from the folder.
  testing::scratchFolder folder{"history-test"};
  fs::path file(const std::string& date) { return dir / (date + ".csv"); }
  // Counts line feeds, so the header is included: 2 means the header and one row, and 0 also
  // covers a missing file.
  std::size_t lines(const std::string& date) {
    std::string text = slurp(file(date));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Members are initialised in the order they are declared, so folder must stay above root, and
  // root before dir.
  fs::path root = folder.path(), dir = root / "Statistics";
  historyDB db;
};

TEST(HistoryRow, FormatsEveryCell) {
  sample s;
  // The 999 ms are dropped, not rounded up: the stamp stays at second 09.
  s.Time = ms(at(2024, 3, 5, 7, 8, 9, 999));
  s.CPU = 12.5;
  // A measured zero is written as 0.000. Only a value that is absent, such as the video memory
  // here, leaves its cell empty.
  s.Used = 0;
  s.RX = 1.23456;
  s.TX = 1e6 / 3;
  auto gpu = std::make_shared<gpuInfo>();
  gpu->Load = 99.9996;
  s.GPU = gpu;
  // Rates are summed over the disks: 1000.5 + 0.25 gives 1000.750. Neither disk has a second rate,
  // so that sum stays empty instead of becoming zero.
  auto rates = std::make_shared<diskRateMap>();
  (*rates)["C"] = {1000.5, std::nullopt};
  (*rates)["D"] = {0.25, std::nullopt};
  s.info.DiskRates = rates;
  auto self = std::make_shared<appUsage>();
  self->Memory = 42;
  s.Self = self;
  auto cells = historyRow(s);
  const std::array<std::string, 11> want = {
      "2024-03-05T07:08:09Z", "12.500",   "0.000", "100.000", "",      "1.235",
      "333333.333",           "1000.750", "",      "",        "42.000"};
  EXPECT_EQ(cells, want);

  // With only the time set, the stamp is still written and the ten other cells are empty.
  sample empty;
  empty.Time = ms(at(1999, 12, 31, 23, 59, 59));
  auto none = historyRow(empty);
  EXPECT_EQ(none[0], "1999-12-31T23:59:59Z");
  for (std::size_t i = 1; i < none.size(); ++i) EXPECT_EQ(none[i], "") << i;
}

TEST(HistoryDates, ValidatesCalendarDays) {
  EXPECT_EQ(utcDate(at(2024, 2, 29, 23, 59, 59, 999)), "2024-02-29");
  // The shape is checked as well as the calendar: a one-digit month, a letter in the day or
  // underscores fail even where the date could be understood.
  const std::pair<const char*, bool> cases[] = {
      {"2020-01-01", true}, {"2024-02-29", true}, {"2023-02-29", false}, {"2020-13-01", false},
      {"2020-1-01", false}, {"notes", false},     {"2020-01-0a", false}, {"2020_01_01", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(validDate(text), ok) << text;
}

// The accepted range is 1 to 90 and both ends are tried; 0, 91 and -1 fall back to 7. Today counts
// as one of the kept days, so with 7 on 30 June the oldest kept file is 24 June and 23 June goes.
TEST_F(History, DaysOutsideTheRangeKeepSeven) {
  const sysTime now = at(2024, 6, 30, 10);
  struct testCase {
    std::int64_t days;
    int kept;
  };
  for (auto c :
       {testCase{0, 7}, testCase{91, 7}, testCase{-1, 7}, testCase{90, 90}, testCase{1, 1}}) {
    fs::create_directories(dir);
    // Today, the last day kept and the first day expired. With one day kept the first two are the
    // same file.
    for (int back : {0, c.kept - 1, c.kept})
      put(file(utcDate(now - days(back))), std::string(historyHeader));
    // A new store for each case, because the removal under test happens inside configure, and
    // configure acts only on a change.
    historyDB fresh;
    fresh.configure(root, recording(c.days), now);
    EXPECT_TRUE(fs::exists(file(utcDate(now)))) << c.days;
    EXPECT_TRUE(fs::exists(file(utcDate(now - days(c.kept - 1))))) << c.days;
    EXPECT_FALSE(fs::exists(file(utcDate(now - days(c.kept))))) << c.days;
    // The summary looks over the same window.
    put(file(utcDate(now - days(c.kept))), std::string(historyHeader));
    // The expired file was just put back, so a count of 2 shows that summary applies the window
    // itself and does not rely on the clean-up. With one day kept, today is the only name left.
    EXPECT_EQ(fresh.summary("", now).Days.size(), c.kept == 1 ? 1u : 2u) << c.days;
    fs::remove_all(dir);
  }
}

TEST_F(History, RecordsOnlyFreshSamples) {
  const sysTime t = at(2024, 6, 30, 10, 0, 30);
  db.configure(root, recording(), t);
  // One millisecond past historyFreshMs is refused, and exactly 5000 ms is accepted. Both calls
  // fall in the minute 10:00, so the second one also shows that a refused sample does not use up
  // its minute.
  db.record(t + milliseconds(5001), sampleAt(t));
  EXPECT_FALSE(fs::exists(file("2024-06-30")));
  db.record(t + milliseconds(5000), sampleAt(t));
  // The row carries the sample's own time, 10:00:30, not the clock's 10:00:35.
  EXPECT_EQ(slurp(file("2024-06-30")),
            std::string(historyHeader) + "2024-06-30T10:00:30Z,10.000,,,,,,,,,\n");
  sample unset;  // Time 0: before the first measurement
  db.record(t + minutes(5), unset);
  EXPECT_EQ(lines("2024-06-30"), 2u);
}

// Rows are limited by calendar minute, not by 60 seconds elapsed: 10:00:01, 10:00:03 and 10:00:59
// share one row, while 10:01:00, a second later, gets a new one.
TEST_F(History, OneRowPerMinuteUntilReconfigured) {
  const sysTime t = at(2024, 6, 30, 10, 0, 1);
  db.configure(root, recording(), t);
  db.record(t, sampleAt(t));
  db.record(t + seconds(2), sampleAt(t + seconds(2)));
  db.record(t + seconds(58), sampleAt(t + seconds(58)));
  EXPECT_EQ(lines("2024-06-30"), 2u);
  db.record(t + seconds(59), sampleAt(t + seconds(59)));  // 10:01:00
  EXPECT_EQ(lines("2024-06-30"), 3u);

  // The same settings again change nothing; off and on again lets the minute be written again.
  db.configure(root, recording(), t);
  db.record(t + seconds(61), sampleAt(t + seconds(61)));
  EXPECT_EQ(lines("2024-06-30"), 3u);
  // Turning recording off is a change and clears the remembered minute. That is why 10:01 gets a
  // second row once recording is on again.
  db.configure(root, recording(7, false), t);
  db.record(t + seconds(63), sampleAt(t + seconds(63)));
  EXPECT_EQ(lines("2024-06-30"), 3u);
  db.configure(root, recording(), t);
  db.record(t + seconds(63), sampleAt(t + seconds(63)));
  EXPECT_EQ(lines("2024-06-30"), 4u);
}

// A file is deleted only if it passes each test: a regular file, a .csv name that is a real date,
// the history header, and an age beyond the limit. Each entry but the expired one fails just one
// of them.
TEST_F(History, CleanDeletesOnlyExpiredHistoryFiles) {
  fs::create_directories(dir);
  const std::string header(historyHeader);
  put(dir / "2020-01-01.csv", "utc,cpu\n");                           // no header: foreign
  put(dir / "notes.csv", header);                                     // not a date
  put(dir / "2020-02-30.csv", header);                                // not a calendar day
  put(dir / "2020-01-02.csv", header + row("2020-01-02T00:00:00Z"));  // expired history
  put(dir / "2020-01-03.txt", header);                                // not .csv
  fs::create_directory(dir / "2020-01-04.csv");                       // not a file
  // The link has an expired name and points at genuine history, so being a link is all that
  // protects it.
  fs::create_symlink(dir / "2020-01-02.csv", dir / "2020-01-05.csv");
  const sysTime now = at(2024, 6, 30);
  db.configure(root, recording(), now);
  EXPECT_FALSE(fs::exists(dir / "2020-01-02.csv"));
  for (const char* kept :
       {"2020-01-01.csv", "notes.csv", "2020-02-30.csv", "2020-01-03.txt", "2020-01-04.csv"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  // Its target has been deleted and the link now dangles. fs::exists follows links and would say
  // false, so the link itself is asked about.
  EXPECT_TRUE(fs::is_symlink(dir / "2020-01-05.csv"));
  EXPECT_EQ(slurp(dir / "2020-01-01.csv"), "utc,cpu\n");
  // Skipping foreign entries is normal and must not show up as an error.
  EXPECT_EQ(db.summary("", now).Error, "");
}

TEST_F(History, CleansHourlyAndAtEachNewDayEvenWhenOff) {
  const sysTime t = at(2024, 6, 30, 22, 30);
  db.configure(root, recording(1, false), t);
  fs::create_directories(dir);
  // Put in place after configure has already cleaned, so its removal can only come from record.
  // With one day kept, 29 June is expired on 30 June.
  auto expire = [&] { put(file("2024-06-29"), std::string(historyHeader)); };
  expire();
  db.record(t + minutes(59), sample{});
  EXPECT_TRUE(fs::exists(file("2024-06-29")));
  // The hour is inclusive: at 59 minutes the file stays, at 60 it goes. Recording is off and the
  // sample has no time, so cleaning does not depend on a row being written.
  db.record(t + minutes(60), sample{});
  EXPECT_FALSE(fs::exists(file("2024-06-29")));

  // 23:40 cleaned; 00:05 of the next day is a new day, though less than an hour later.
  db.record(t + minutes(70), sample{});
  put(file("2024-06-30"), std::string(historyHeader));
  // 22:30 plus 95 minutes is 00:05 on 1 July, which makes 30 June the expired day.
  db.record(t + minutes(95), sample{});
  EXPECT_FALSE(fs::exists(file("2024-06-30")));
}

// An empty file has no header, yet it is not treated as foreign: appendHistory puts the header in
// front of the first row when the length is zero.
TEST_F(History, HandMadeEmptyFileGetsTheHeader) {
  const sysTime t = at(2024, 6, 30, 10);
  fs::create_directories(dir);
  put(file("2024-06-30"), "");
  db.configure(root, recording(), t);
  db.record(t, sampleAt(t, 3));
  EXPECT_EQ(slurp(file("2024-06-30")),
            std::string(historyHeader) + "2024-06-30T10:00:00Z,3.000,,,,,,,,,\n");
}

TEST_F(History, FolderAndFilesAreOwnerOnly) {
  const sysTime t = at(2024, 6, 30, 10);
  db.configure(root, recording(), t);
  // A fixed umask of 022 makes the result depend on the modes the store asks for; a stricter one
  // inherited from the shell would hide modes that are too wide. It is process-wide, so it is put
  // back right after the write.
  auto old = ::umask(022);
  db.record(t, sampleAt(t));
  ::umask(old);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file("2024-06-30")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(History, ForeignDayFileIsLeftAloneAndReported) {
  const sysTime t = at(2024, 6, 30, 10);
  struct testCase {
    const char* name;
    std::function<void()> make;
  };
  const testCase cases[] = {
      {"directory", [&] { fs::create_directories(file("2024-06-30")); }},
      {"other data", [&] { put(file("2024-06-30"), "mine\n"); }},
      {"link",
       [&] {
         // The target is a valid history file, so the case fails on the link alone and not on the
         // content.
         put(dir / "elsewhere", std::string(historyHeader));
         fs::create_symlink(dir / "elsewhere", file("2024-06-30"));
       }},
  };
  for (const auto& c : cases) {
    fs::create_directories(dir);
    c.make();
    historyDB fresh;
    fresh.configure(root, recording(), t);
    fresh.record(t, sampleAt(t));
    EXPECT_EQ(fresh.summary("", t).Error, "Файл статистики занят другими данными") << c.name;
    // A later good write does not clear it; a changed configuration does.
    fresh.record(t + days(1), sampleAt(t + days(1)));
    // The next day's file gets its header and row, so one blocked day does not stop recording.
    EXPECT_EQ(lines("2024-07-01"), 2u) << c.name;
    EXPECT_EQ(fresh.summary("", t).Error, "Файл статистики занят другими данными") << c.name;
    // 8 days instead of 7 is enough to count as a change; the same settings again would leave the
    // error standing.
    fresh.configure(root, recording(8), t);
    EXPECT_EQ(fresh.summary("", t).Error, "") << c.name;
    if (std::string(c.name) == "other data") {
      EXPECT_EQ(slurp(file("2024-06-30")), "mine\n");
    }
    fs::remove_all(dir);
  }
}

// The window on 30 June reaches back to 24 June, so the files of 27 and 25 June are offered. The
// one of 29 June has no header and is passed over, although it is newer. Recording is off, which
// does not stop reading.
TEST_F(History, SummaryPicksTheNewestDayWithAFile) {
  const sysTime now = at(2024, 6, 30, 10);
  fs::create_directories(dir);
  const std::string header(historyHeader);
  put(file("2024-06-27"), header + row("2024-06-27T08:00:00Z") + row("2024-06-27T08:01:00Z"));
  put(file("2024-06-25"), header + row("2024-06-25T08:00:00Z"));
  put(file("2024-06-20"), header + row("2024-06-20T08:00:00Z"));  // outside 7 days
  put(file("2024-06-29"), "foreign\n");
  db.configure(root, recording(7, false), now);

  auto newest = db.summary("", now);
  EXPECT_EQ(newest.Days, (std::vector<std::string>{"2024-06-27", "2024-06-25"}));
  ASSERT_EQ(newest.Rows.size(), 2u);
  // Days run newest first, but rows keep the order of the file, oldest first here.
  EXPECT_EQ(newest.Rows[1][0], "2024-06-27T08:01:00Z");
  EXPECT_EQ(newest.Rows[1][10], "30.000");
  EXPECT_EQ(newest.Rows[1][3], "");

  auto older = db.summary("2024-06-25", now);
  ASSERT_EQ(older.Rows.size(), 1u);
  EXPECT_EQ(older.Rows[0][0], "2024-06-25T08:00:00Z");

  // Asking for a day outside the window gives no rows and no error, and does not fall back to the
  // newest day. The list of days is still filled.
  auto outside = db.summary("2024-06-20", now);
  EXPECT_EQ(outside.Days.size(), 2u);
  EXPECT_TRUE(outside.Rows.empty());
  EXPECT_EQ(toJSON(outside), R"({"Days":["2024-06-27","2024-06-25"],"Rows":null,"Error":""})");
}

// A bad record costs only itself: reading goes on with the next line. Besides the broken rows the
// file holds a quoted row ended by CR LF, a blank line and a row of another day; only the stamps
// 00:00, 00:04 and 00:05 remain.
TEST_F(History, SummarySkipsBadRecords) {
  const sysTime now = at(2024, 6, 30, 10);
  fs::create_directories(dir);
  put(file("2024-06-30"), std::string(historyHeader) + row("2024-06-30T00:00:00Z") +
                              "2024-06-30T00:01:00Z,1,2,3,4,5,6,7,8,9\n" +          // 10 fields
                              "2024-06-30T00:02:00Z,\"1\"x,2,3,4,5,6,7,8,9,10\n" +  // bad quote
                              "2024-06-30T00:03:00Z,1\"2,2,3,4,5,6,7,8,9,10\n" +    // bare quote
                              "\"2024-06-30T00:04:00Z\",\"a,\"\"b\"\"\",,,,,,,,,\r\n" + "\n" +
                              row("2024-06-29T23:59:00Z") +  // another day's row
                              row("2024-06-30T00:05:00Z"));
  db.configure(root, recording(), now);
  auto s = db.summary("", now);
  ASSERT_EQ(s.Rows.size(), 3u);
  EXPECT_EQ(s.Rows[0][0], "2024-06-30T00:00:00Z");
  EXPECT_EQ(s.Rows[1][0], "2024-06-30T00:04:00Z");
  EXPECT_EQ(s.Rows[1][1], "a,\"b\"");
  // The last cell before CR LF is empty, so the carriage return did not end up in it.
  EXPECT_EQ(s.Rows[1][10], "");
  EXPECT_EQ(s.Rows[2][0], "2024-06-30T00:05:00Z");
}

TEST_F(History, SummaryReadsAtMostOneMebibyteAnd1500Rows) {
  const sysTime now = at(2024, 6, 30, 10);
  fs::create_directories(dir);
  std::string many(historyHeader);
  // About 120 KB in all, far below the byte limit, so only the row limit can stop this read. The
  // CPU cell numbers the rows.
  for (int i = 0; i < 2000; ++i) many += row("2024-06-30T00:00:00Z", std::to_string(i));
  put(file("2024-06-30"), many);
  std::string big(historyHeader);
  // Dated the day before the file it goes into, so no filler row counts as a result. The only rows
  // of 29 June are the two at the end, and the empty answer shows that neither the cut one nor the
  // later one was used.
  const std::string filler = row("2024-06-28T00:00:00Z");
  while (big.size() + filler.size() <= historyReadLimit) big += filler;
  big += row("2024-06-29T00:00:00Z");  // starts inside the limit, ends past it
  big += row("2024-06-29T00:01:00Z");  // wholly past it
  put(file("2024-06-29"), big);
  db.configure(root, recording(), now);

  auto s = db.summary("", now);
  ASSERT_EQ(s.Rows.size(), 1500u);
  // The first 1500 rows are kept, numbers 0 to 1499, and the later ones are dropped.
  EXPECT_EQ(s.Rows[1499][1], "1499");
  EXPECT_TRUE(db.summary("2024-06-29", now).Rows.empty());
}

// Until a folder is configured, record creates nothing and summary answers with null lists and no
// error.
TEST_F(History, UnconfiguredDoesNothing) {
  const sysTime t = at(2024, 6, 30, 10);
  db.record(t, sampleAt(t));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(toJSON(db.summary("", t)), R"({"Days":null,"Rows":null,"Error":""})");
}

// Every file of the folder is empty or the header and whole rows, each ended by its line feed.
// Only the row a killed recorder was writing may be cut short at the very end: a kill between two
// pages of one write leaves that, and the next row added cuts it off first.
std::string damage(const fs::path& dir) {
  // A UTC stamp and exactly ten further cells, each empty or made of digits and dots. Static, so
  // the pattern is compiled once for all the rounds.
  static const std::regex whole(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ(,[0-9.]*){10})");
  if (!fs::exists(dir)) return "";
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string text = slurp(e.path());
    const std::string name = e.path().filename().string();
    // Drops the tail after the last line feed. With no line feed at all nothing is left, which
    // covers a header cut short.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    if (text.empty()) continue;
    if (!text.starts_with(historyHeader)) return name + ": no header";
    std::istringstream rows(text.substr(historyHeader.size()));
    for (std::string line; std::getline(rows, line);)
      if (!std::regex_match(line, whole)) return name + ": damaged row " + line;
  }
  // An empty answer means no damage; otherwise the text names the file and the trouble.
  return "";
}

// A child records a new minute as fast as it can and is killed at a random moment, also while
// it starts a new day's file; what it leaves is always whole rows.
TEST_F(History, KillingARecorderNeverLeavesADamagedFile) {
  const sysTime start = at(2024, 6, 30, 0);
  // Configured before the fork, so each child starts from its own copy of a ready store. The
  // parent never records, so no remembered minute carries over from round to round. The 90 days
  // keep the clean-up away from the files being checked.
  db.configure(root, recording(90), start);
  // The fixed seed repeats the delays, up to 2 ms each, though where a kill lands still varies
  // with scheduling.
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> delay(0, 2000);
  int killedWhileRunning = 0;
  for (int round = 0; round < 200; ++round) {
    // Each round starts at another minute, so that some are killed at a day's first row.
    const sysTime from = start + minutes(round * 97);
    int running[2];
    ASSERT_EQ(::pipe(running), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(running[0]);
      const char go = 1;
      // Tells the parent that the child is running. On failure _exit leaves at once, without
      // running the test program's exit handlers in the child.
      if (::write(running[1], &go, 1) != 1) ::_exit(1);
      // Has no end of its own; the parent's kill stops it.
      for (sysTime t = from;; t += minutes(1)) db.record(t, sampleAt(t, round % 100));
    }
    ::close(running[1]);
    // The delay counts from the child's first step: a loaded machine may hold its start back
    // for longer than the longest delay, and then it would never write a row.
    pollfd started{running[0], POLLIN, 0};
    ::poll(&started, 1, 5000);
    ::close(running[0]);
    std::this_thread::sleep_for(microseconds(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is gone, so nothing is still writing when the folder is checked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that left through _exit is not counted, and the final check for 200 would then fail.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killedWhileRunning;
    // Checked after each round, because the next child adds to the same files. Rounds may write
    // the same minutes again, so the shape of the rows is judged and not their order.
    ASSERT_EQ(damage(dir), "") << "round " << round;
  }
  EXPECT_EQ(killedWhileRunning, 200);
  EXPECT_GT(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 5)
      << "the rounds reached several days";
}

using testing::unprivileged;

// What a recorder killed while writing leaves, a row or the header cut short, is cut off before
// the next row, which would otherwise run on from it and be lost with it.
TEST(HistoryFault, ARowCutShortIsCutOffBeforeTheNextOne) {
  testing::scratchFolder folder("history-cut");
  const fs::path path = folder.path() / "2024-06-30.csv";
  const std::string row = "2024-06-30T00:00:00Z,1,2,3,4,5,6,7,8,9,10\n";
  const std::string next = "2024-06-30T00:01:00Z,1,2,3,4,5,6,7,8,9,10\n";
  const std::string header(historyHeader);
  // A cut row goes back to the last line feed. A file ending in one is left as it is. Seven bytes
  // of header hold no line feed, so the file is emptied and the full header is written again, as
  // for the empty file.
  const struct {
    std::string before, after;
  } cases[] = {
      {header + row + "2024-06-30T00:01:00Z,1,2", header + row + next},
      {header + row, header + row + next},
      {header.substr(0, 7), header + next},
      {"", header + next},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.before;
    // An error code converts to true when it holds an error, so false means the write succeeded.
    EXPECT_FALSE(appendHistory(path, historyHeader, next));
    EXPECT_EQ(slurp(path), c.after) << c.before;
  }
}

TEST(HistoryFault, ReadOnlyFolderReportsAndKeepsWhatWasWritten) {
  // Root passes over permission bits, so as root the write would succeed and the test would prove
  // nothing.
  unprivileged([] {
    testing::scratchFolder folder("history-ro");
    fs::path root = folder.path(), dir = root / "Statistics";
    historyDB db;
    // Two minutes before midnight: three minutes later the row belongs to 1 July and needs a new
    // file. A read-only folder stops only creation; adding to the existing file of 30 June would
    // still work.
    const sysTime t = at(2024, 6, 30, 23, 58);
    db.configure(root, recording(), t);
    db.record(t, sampleAt(t));
    const std::string before = slurp(dir / "2024-06-30.csv");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    db.record(t + minutes(3), sampleAt(t + minutes(3)));  // a new day's file cannot be made
    auto s = db.summary("", t + minutes(3));
    EXPECT_EQ(s.Error, "Ошибка записи статистики");
    EXPECT_EQ(slurp(dir / "2024-06-30.csv"), before);
    // Reading still works, and the day whose file could not be made is not listed.
    EXPECT_EQ(s.Days, (std::vector<std::string>{"2024-06-30"}));
  });
}

TEST(HistoryFault, FullVolumeLosesOnlyTheRowInFlight) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A tmpfs hands out space in whole pages. Once it is full, a file can still grow to the end of
  // its last page but no further, and that is how a write gets cut part way.
  testing::tmpfsVolume volume(16 * page);
  if (volume.error() == EPERM) GTEST_SKIP() << "this root may not mount a tmpfs";
  ASSERT_TRUE(volume.ready()) << "tmpfs mount failed: " << std::strerror(volume.error());
  const fs::path root = volume.dir(), path = root / "Statistics" / "2024-06-30.csv";
  historyDB db;
  sysTime t = at(2024, 6, 30, 0);
  db.configure(root, recording(), t);
  // Time moves on even when the write fails, so a lost minute is not tried again.
  auto next = [&] {
    db.record(t, sampleAt(t));
    t += minutes(1);
  };
  next();
  // All samples have the same CPU value, so every row has this length and sizes can be turned into
  // row counts.
  const std::size_t rowBytes = slurp(path).size() - historyHeader.size();
  // Rows until the next one no longer fits the file's last page: with the volume full, its
  // write then stops part way through.
  for (int i = 0; i < 1400 && fs::file_size(path) % page + rowBytes <= page; ++i) next();
  // With 4096-byte pages, a 104-byte header and 37-byte rows, this point comes after 107 rows:
  // 4063 bytes, 33 left in the page, and the next row needs 37.
  ASSERT_GT(fs::file_size(path) % page + rowBytes, page);
  ASSERT_GT(volume.fill("filler"), 0u);

  const std::string before = slurp(path);
  next();
  EXPECT_EQ(db.summary("", t).Error, "Ошибка записи статистики");
  // The bytes that did fit were cut off again by appendHistory, so the file is exactly as it was.
  EXPECT_EQ(slurp(path), before) << "the failed row left bytes behind";

  fs::remove(root / "filler");
  next();
  const std::string after = slurp(path);
  ASSERT_EQ(after.size(), before.size() + rowBytes);
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.back(), '\n');
  // The rows from before the failure plus the one after it; the failed minute is in neither.
  const std::size_t rows = (before.size() - historyHeader.size()) / rowBytes + 1;
  EXPECT_EQ(db.summary("2024-06-30", t).Rows.size(), rows) << "every written row reads back";
}

TEST_F(History, RunRecordsThePublishedSampleEveryTick) {
  db.configure(root, recording(), system_clock::now());
  publishedSample current;
  // Uses the real clock. The stamp lies two seconds ahead, so when the run is stopped after three
  // seconds the sample is about one second old, well within the 5000 ms limit.
  current.store(std::make_shared<const sample>(sampleAt(system_clock::now() + seconds(2))));
  boost::asio::io_context io;
  auto ctx = context::background();
  boost::asio::co_spawn(boost::asio::make_strand(io), db.run(ctx, current), boost::asio::detached);
  // Three seconds leave room for a tick at two seconds but not for one at four.
  boost::asio::steady_timer stop(io, seconds(3));
  stop.async_wait([&](auto) { ctx->cancel(); });
  // Cancelling lets the coroutine finish, and run_for returns once no work is left. The ten
  // seconds only bound the test if it does not.
  io.run_for(seconds(10));
  EXPECT_TRUE(ctx->cancelled());
  auto s = db.summary("", system_clock::now());
  ASSERT_EQ(s.Rows.size(), 1u);
  EXPECT_EQ(s.Rows[0][1], "10.000");
}

}  // namespace
}  // namespace monitor
