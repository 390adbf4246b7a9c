/*
 * Keeps samples as CSV files, one per UTC day, in a Statistics directory, and reads them back for
 * display. The run loop hands the latest sample to record, which writes at most one row per sample
 * minute and cleans up expired days along the way; summary lists the days kept and loads the rows
 * of one. The entry points that touch settings or files take mu, and the helpers they call rely on
 * it being held. A file is read back or deleted only if it starts with the expected header.
 * Failures are remembered and reported through summary.
 */
#include "history/history.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "history/csv.h"

namespace monitor {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::int64_t unixMs(sysTime t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}
std::int64_t unixSec(sysTime t) {
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

// A missing or non-finite value becomes an empty cell, which keeps it distinct from a measured
// zero; 12.5 becomes 12.500.
std::string cell(const optNumber& v) {
  if (!v || !std::isfinite(*v)) return {};
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 3);
  return std::string(buf, r.ptr);
}

// Sum of one rate over the drives that have it; nullopt when none has.
optNumber rateSum(const std::shared_ptr<const diskRateMap>& rates, optNumber diskRate::*which) {
  if (!rates) return std::nullopt;
  optNumber sum;
  for (const auto& [drive, r] : *rates)
    if (r.*which) sum = sum.value_or(0) + *(r.*which);
  return sum;
}

// The UTC day of the year (0 = 1 January) of a moment given in Unix seconds.
int dayOfYear(std::int64_t unixSeconds) {
  auto day = floor<days>(sys_seconds(seconds(unixSeconds)));
  year_month_day ymd(day);
  return static_cast<int>((day - sys_days(ymd.year() / January / 1)).count());
}

// The link itself is examined, not its target, so a symbolic link never counts as a regular file.
// A path that does not exist gives false as well.
bool isRegular(const fs::path& p, std::error_code& ec) {
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

}  // namespace

// Zero padding to a fixed width makes text order equal date order, which cleanLocked relies on
// when it compares file names with its cutoff.
std::string utcDate(sysTime t) {
  year_month_day ymd(floor<days>(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Checks the shape first, then the calendar: 2023-02-29 has the right form but is refused by ok().
bool validDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  auto number = [&](std::size_t from, std::size_t len, int& out) {
    for (std::size_t i = from; i < from + len; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    std::from_chars(s.data() + from, s.data() + from + len, out);
    return true;
  };
  int y, m, d;
  if (!number(0, 4, y) || !number(5, 2, m) || !number(8, 2, d)) return false;
  return year_month_day(year(y), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d)))
      .ok();
}

// Time is in Unix milliseconds and is cut to whole seconds, so 1500 gives 1970-01-01T00:00:01Z.
// Cells of an absent GPU or Self stay empty, so the row keeps its full width.
std::array<std::string, historyColumns> historyRow(const sample& s) {
  std::array<std::string, historyColumns> row;
  auto t = floor<seconds>(sys_time<milliseconds>(milliseconds(s.Time)));
  auto day = floor<days>(t);
  hh_mm_ss hms(t - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%sT%02d:%02d:%02dZ", utcDate(sysTime(day)).c_str(),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  row[0] = stamp;
  row[1] = cell(s.CPU);
  row[2] = cell(s.Used);
  if (s.GPU) {
    row[3] = cell(s.GPU->Load);
    row[4] = cell(s.GPU->Memory);
  }
  row[5] = cell(s.RX);
  row[6] = cell(s.TX);
  row[7] = cell(rateSum(s.info.DiskRates, &diskRate::Read));
  row[8] = cell(rateSum(s.info.DiskRates, &diskRate::Write));
  if (s.Self) {
    row[9] = cell(s.Self->CPU);
    row[10] = cell(s.Self->Memory);
  }
  return row;
}

// A file shorter than the header fails on the byte count, so an empty file is not a history file;
// record allows for that case itself.
bool historyFile(const fs::path& path) {
  std::error_code ec;
  if (!isRegular(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(historyHeader.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in.gcount() == static_cast<std::streamsize>(head.size()) && head == historyHeader;
}

// Empty lists are written as null, not as empty arrays, so whoever reads the JSON must accept null
// for Days and Rows.
void encode(json::writer& w, const historySummary& s) {
  w.beginObject().key("Days");
  if (s.Days.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& d : s.Days) w.value(d);
    w.endArray();
  }
  w.key("Rows");
  if (s.Rows.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& row : s.Rows) {
      w.beginArray();
      for (const auto& c : row) w.value(c);
      w.endArray();
    }
    w.endArray();
  }
  w.field("Error", s.Error).endObject();
}

std::string toJSON(const historySummary& s) {
  json::writer w;
  encode(w, s);
  return w.take();
}

void historyDB::configure(const fs::path& root, const viewOptions& options, sysTime now) {
  std::lock_guard lock(mu);
  fs::path newDir = root.empty() ? fs::path() : root / "Statistics";
  // Values outside 1 to 90 fall back to 7, so both 0 and 91 mean a week.
  int newDays = options.Days >= 1 && options.Days <= 90 ? static_cast<int>(options.Days) : 7;
  // Unchanged settings must leave last and failure alone; otherwise repeating the same call would
  // hide a reported error and allow a second row for the same minute.
  if (newDir == dir && newDays == days && options.Record == enabled) return;
  dir = std::move(newDir);
  days = newDays;
  enabled = options.Record;
  last = 0;
  failure.clear();
  cleanLocked(now);
}

// The sample holder is taken by reference and used after each suspension, so it must outlive this
// coroutine.
boost::asio::awaitable<void> historyDB::run(contextPtr ctx, const publishedSample& current) {
  auto next = steadyClock::now() + historyTick;
  while (co_await sleepUntil(ctx, next)) {
    if (auto s = current.load()) record(system_clock::now(), *s);
    next += historyTick;
    // A late wake-up drops the ticks it missed instead of catching up.
    if (auto now = steadyClock::now(); next <= now) next = now + historyTick;
  }
}

void historyDB::record(sysTime now, const sample& s) {
  std::lock_guard lock(mu);
  if (dir.empty()) return;
  std::int64_t nowSec = unixSec(now);
  // Comes before the enabled check, so old days still expire while recording is off.
  if (dayOfYear(nowSec) != dayOfYear(cleaned) || nowSec - cleaned >= 3600) cleanLocked(now);

  // Time / 60000 numbers the minute: 119999 is still minute 1, 120000 starts minute 2. A sample
  // older than historyFreshMs is dropped, so a stalled source adds no rows.
  if (!enabled || s.Time <= 0 || s.Time / 60000 == last || unixMs(now) - s.Time > historyFreshMs)
    return;
  // Set before writing, so a failing write is tried once for a minute and not again at each tick.
  last = s.Time / 60000;

  if (makePrivateDirs(dir)) {
    failure = errHistoryWrite;
    return;
  }
  // Named after the sample's time, not the current time, so a sample taken just before midnight
  // lands in its own day's file, where readRows expects its date.
  fs::path path = dir / (utcDate(sysTime(milliseconds(s.Time))) + ".csv");
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (fs::exists(st)) {
    bool regular = fs::is_regular_file(st);
    // Links, directories and files with other content are left untouched; an existing file of zero
    // bytes may be used.
    if (!regular || (fs::file_size(path, ec) != 0 && !ec && !historyFile(path))) {
      failure = errHistoryForeign;
      return;
    }
  }
  auto row = historyRow(s);
  std::string line;
  // The cells are a timestamp and plain numbers, so they need no CSV quoting.
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) line += ',';
    line += row[i];
  }
  line += '\n';
  if (appendHistory(path, historyHeader, line)) failure = errHistoryWrite;
}

void historyDB::clean(sysTime now) {
  std::lock_guard lock(mu);
  cleanLocked(now);
}

// The caller holds mu. The time is noted first, even if listing then fails, so record does not
// repeat the attempt on every call.
void historyDB::cleanLocked(sysTime now) {
  cleaned = unixSec(now);
  if (dir.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    // A directory that does not exist yet is normal before the first row and is no failure.
    if (ec != std::errc::no_such_file_or_directory) failure = errHistoryList;
    return;
  }
  // Today counts as one of the kept days: with 7 days on 10 March the cutoff is 4 March, and only
  // files dated 3 March or earlier go.
  const std::string cutoff = utcDate(now - std::chrono::days(days - 1));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".csv") != 0) continue;
    std::string base = name.substr(0, name.size() - 4);
    std::error_code statEc;
    if (!(base < cutoff) || !isRegular(path, statEc) || !validDate(base) || !historyFile(path))
      continue;
    std::error_code removeEc;
    if (!fs::remove(path, removeEc) || removeEc) failure = errHistoryDelete;
  }
  // A failed increment ends the loop by turning the iterator into the end, so the error shows only
  // here.
  if (ec) failure = errHistoryList;
}

void historyDB::readRows(const fs::path& path, const std::string& date, historySummary& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.Error = errHistoryOpen;
    return;
  }
  // Caps the memory used for one file; anything past the limit is not read.
  std::string data(historyReadLimit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));

  const std::string prefix = date + "T";
  csvReader reader(data, historyColumns);
  std::vector<std::string> record;
  while (out.Rows.size() < historyRowLimit) {
    auto r = reader.next(record);
    if (r == csvReader::result::end) break;
    if (r == csvReader::result::bad) continue;
    // Rows stamped with another date are left out, even if they sit in this day's file.
    if (record[0].starts_with(prefix)) out.Rows.push_back(record);
  }
}

historySummary historyDB::summary(std::string_view day, sysTime now) {
  std::lock_guard lock(mu);
  historySummary out;
  // An earlier write or cleanup failure stays visible here until configure applies a changed
  // setting.
  out.Error = failure;
  if (dir.empty()) return out;
  std::string target(day);
  for (int i = 0; i < days; ++i) {
    std::string date = utcDate(now - std::chrono::days(i));
    fs::path path = dir / (date + ".csv");
    if (!historyFile(path)) continue;
    out.Days.push_back(date);
    // Days run from newest to oldest, so an empty request settles on the newest day with a file. A
    // requested day only selects among these generated dates and never forms a path; one outside
    // them yields no rows.
    if (target.empty()) target = date;
    if (date == target) readRows(path, date, out);
  }
  return out;
}

}  // namespace monitor
