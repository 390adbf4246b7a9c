/*
 * Drives the shared disk state and its two tasks with made-up volumes, so no real disk is needed.
 * Snapshots are built relative to one fixed time and published into a diskState; what readers, the
 * refresher and the rate task make of them is then checked. Most timing cases pass their own clock
 * values, which makes the age limits exact to the millisecond. The last test instead runs both
 * tasks as coroutines on an io_context against real time, from the first refresh to cancellation.
 */
#include "disks/disks.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "core/json.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// The origin for the times below. Results depend on distances from it, so its own value does not
// matter.
const wallClock::time_point t0 = wallClock::time_point(1'700'000'000'000ms);

// The default number 0 is a real disk number; pass nullopt for a volume whose disk is unknown.
volume vol(std::string drive, double total, std::optional<std::uint32_t> number = 0,
           std::string model = "M") {
  volume v;
  v.Drive = std::move(drive);
  v.Total = total;
  v.Free = total / 2;
  v.Number = number;
  v.health.Model = std::move(model);
  return v;
}

// drives is independent of vols: a snapshot may list drives that it has no measured volume for.
std::shared_ptr<const diskSnapshot> snapshot(std::string selection, std::vector<volume> vols,
                                             wallClock::time_point updated = t0,
                                             std::string drives = "CD") {
  auto s = std::make_shared<diskSnapshot>();
  s->Drives = std::move(drives);
  s->Selection = std::move(selection);
  s->Volumes = std::move(vols);
  s->Updated = updated;
  return s;
}

// A valid selection is empty or capital letters in strictly rising order: "CA" falls and "AAB"
// repeats, while "ACZ" may skip letters.
TEST(DriveSelection, ValidityAndStoring) {
  for (const char* good : {"", "C", "CD", "ACZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}) {
    EXPECT_TRUE(validSelection(good)) << good;
  }
  for (const char* bad : {"CA", "AAB", "c", "C:", "C D", "1", "ABCDEFGHIJKLMNOPQRSTUVWXYZA"}) {
    EXPECT_FALSE(validSelection(bad)) << bad;
  }
  diskState s;
  EXPECT_TRUE(s.selectDrives("CD"));
  // Taking the wake-up here empties the slot, so the failed take after "DC" shows that a refused
  // selection sends none.
  EXPECT_TRUE(s.wake.take());
  EXPECT_FALSE(s.selectDrives("DC"));
  EXPECT_FALSE(s.wake.take());
  EXPECT_EQ(s.selection(), "CD");
  EXPECT_TRUE(s.selectDrives(""));
  EXPECT_EQ(s.selection(), "");
  EXPECT_TRUE(s.wake.take());
  EXPECT_TRUE(s.storeSelection("E"));
  EXPECT_FALSE(s.wake.take());  // the start-up value wakes nobody
  EXPECT_EQ(s.selection(), "E");
}

TEST(DiskWake, HoldsOneWakeUpAndNeverBlocks) {
  diskWake w;
  int calls = 0;
  w.arm([&] { ++calls; });
  EXPECT_TRUE(w.send());
  EXPECT_FALSE(w.send());  // full: dropped
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(w.take());
  EXPECT_FALSE(w.take());
  // Disarming removes the callback, not the slot: the next send still succeeds, but calls stays at
  // 1.
  w.disarm();
  EXPECT_TRUE(w.send());
  EXPECT_EQ(calls, 1);
}

TEST(Volumes, LettersSameVolumesAndCounterValues) {
  // A drive counts when it is one capital letter and a colon, so "c:", "D" and "CD:" drop out and
  // "CE" remains.
  EXPECT_EQ(volumeLetters({vol("C:", 1), vol("c:", 1), vol("D", 1), vol("CD:", 1), vol("E:", 1)}),
            "CE");

  auto a = snapshot("", {vol("C:", 10, 0), vol("D:", 20, std::nullopt)});
  struct row {
    const char* name;
    std::shared_ptr<const diskSnapshot> b;
    bool same;
  };
  // Each unequal row changes one thing against a. The equal copy differs in Updated and Drives,
  // which the comparison must ignore.
  const std::vector<row> rows = {
      {"equal copy", snapshot("", {vol("C:", 10, 0), vol("D:", 20, std::nullopt)}, t0 + 15s, "CDE"),
       true},
      {"other selection", snapshot("C", {vol("C:", 10, 0), vol("D:", 20, std::nullopt)}), false},
      {"fewer volumes", snapshot("", {vol("C:", 10, 0)}), false},
      {"other size", snapshot("", {vol("C:", 10.5, 0), vol("D:", 20, std::nullopt)}), false},
      {"other number", snapshot("", {vol("C:", 10, 1), vol("D:", 20, std::nullopt)}), false},
      {"number appears", snapshot("", {vol("C:", 10, 0), vol("D:", 20, 0)}), false},
      {"other model", snapshot("", {vol("C:", 10, 0, "X"), vol("D:", 20, std::nullopt)}), false},
      {"other drive", snapshot("", {vol("C:", 10, 0), vol("E:", 20, std::nullopt)}), false},
      {"missing", nullptr, false},
  };
  for (const auto& r : rows) {
    // Checked in both directions, which also puts the null snapshot on either side.
    EXPECT_EQ(sameVolumes(a.get(), r.b.get()), r.same) << r.name;
    EXPECT_EQ(sameVolumes(r.b.get(), a.get()), r.same) << r.name;
  }

  // Values from 0 up to, but not including, 2^63 pass unchanged. 9.223372036854776e18 is 2^63
  // itself as a double, so it is refused like negatives and NaN.
  const std::vector<std::pair<std::optional<double>, std::optional<double>>> values = {
      {std::nullopt, std::nullopt},
      {0.0, 0.0},
      {1234.5, 1234.5},
      {-1.0, std::nullopt},
      {9.223372036854776e18, std::nullopt},
      {1e19, std::nullopt},
      {9.2233720368547748e18, 9.2233720368547748e18},  // just below 2^63
      {std::nan(""), std::nullopt},
  };
  for (const auto& [in, out] : values) EXPECT_EQ(volumeValue(in), out) << in.value_or(-99);
}

TEST(VolumeJson, HealthKeysComeFirstAtTheTopLevel) {
  volume v = vol("C:", 2, 3, "Disk");
  v.Free = 0.5;
  v.health.Temp = 40;
  v.health.Checked = 7;
  json::writer w;
  encode(w, v);
  // Comparing the whole text pins the key order, and that unset values are written as null instead
  // of being left out.
  EXPECT_EQ(w.str(), R"({"Model":"Disk","Bus":"","Source":"","Temp":40,"Wear":null,"Spare":null,)"
                     R"("Hours":null,"MediaErrors":null,"Pending":null,"Reallocated":null,)"
                     R"("OfflineErrors":null,"Warning":null,"Checked":7,"Number":3,"Drive":"C:",)"
                     R"("Free":0.5,"Total":2})");
}

// devices ties the rates to the snapshot they were measured for; at is their own age, separate
// from that snapshot's.
std::shared_ptr<const rateSnapshot> rates(std::shared_ptr<const diskSnapshot> devices,
                                          wallClock::time_point at) {
  auto r = std::make_shared<rateSnapshot>();
  r->devices = std::move(devices);
  r->at = at;
  r->values["C:"] = diskRate{1.0, 2.0};
  return r;
}

TEST(ReadingRule, DisksAndRatesOnlyWhenFreshAndMatching) {
  diskState s;
  // One info serves all the rows, so addDiskFields must also clear what an earlier row filled in.
  systemInfo info;
  addDiskFields(s, info, t0);
  EXPECT_EQ(info.Drives, "");
  EXPECT_FALSE(info.Disks);

  auto snap = snapshot("", {vol("C:", 10)});
  s.publish(snap);
  s.publishRates(rates(snap, t0 + 1s));

  struct row {
    const char* name;
    std::string selection;
    wallClock::time_point now;
    bool disks;
    bool rates;
  };
  // Both limits exclude their end. Rates stamped t0 + 1 s count at 999 ms of age but not at 1 s;
  // the snapshot counts at 89 s but not at 90 s.
  const std::vector<row> rows = {
      {"fresh", "", t0 + 1s + 999ms, true, true},
      {"rates 1 s old", "", t0 + 2s, true, false},
      {"89 s", "", t0 + 89s, true, false},
      {"90 s", "", t0 + 90s, false, false},
      {"other selection", "D", t0 + 1s, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    s.storeSelection(r.selection);
    addDiskFields(s, info, r.now);
    EXPECT_EQ(info.Selection, r.selection);
    EXPECT_EQ(info.Drives, "CD");
    // Compares addresses: the reading shares the snapshot's volume list instead of copying it.
    EXPECT_EQ(info.Disks.get() == &snap->Volumes, r.disks);
    EXPECT_EQ(info.DiskRates != nullptr, r.rates);
  }

  s.storeSelection("");
  SCOPED_TRACE("rates of an equal, older snapshot still count; of another set they do not");
  auto equal = snapshot("", {vol("C:", 10)}, t0 + 15s);
  s.publish(equal);
  // The rates are 500 ms old here, so age cannot reject them and the match of the volumes decides.
  addDiskFields(s, info, t0 + 1500ms);
  EXPECT_TRUE(info.DiskRates);
  s.publish(snapshot("", {vol("C:", 11)}, t0 + 15s));
  addDiskFields(s, info, t0 + 1500ms);
  EXPECT_TRUE(info.Disks);
  EXPECT_FALSE(info.DiskRates);
}

TEST(Refresh, DropsASnapshotMadeForAnOutdatedSelection) {
  diskState s;
  std::vector<std::string> asked;
  auto collect = [&](const std::string& sel, const diskSnapshot* prev) {
    asked.push_back(sel + (prev ? "+prev" : ""));
    // Changes the selection while the second collection runs, so refresh has to compare selections
    // after collecting, not just before.
    if (asked.size() == 2) s.selectDrives("D");  // the user picks D meanwhile
    return *snapshot(sel, {vol("C:", 1)});
  };
  EXPECT_TRUE(refresh(s, collect));
  EXPECT_FALSE(refresh(s, collect));
  EXPECT_EQ(s.volumes()->Selection, "");
  EXPECT_TRUE(refresh(s, collect));
  EXPECT_EQ(s.volumes()->Selection, "D");
  // The dropped snapshot does not become the previous one, yet the third call still receives the
  // first, although the selection has changed.
  EXPECT_EQ(asked, (std::vector<std::string>{"", "+prev", "D+prev"}));
}

// A rate query that counts what the rate task does with it.
class fakeQuery : public rateQuery {
 public:
  bool failOpen = false;
  bool failCollect = false;
  int opens = 0, collects = 0, closes = 0;
  std::string letters;
  bool isOpen_ = false;

  bool open(const std::string& l) override {
    ++opens;
    letters = l;
    if (failOpen) return false;
    isOpen_ = true;
    return true;
  }
  bool collect() override {
    ++collects;
    return !failCollect;
  }
  diskRateMap readings() override {
    diskRateMap m;
    // The read rate tells which collection it came from, 200 for the second; the negative write
    // rate must come out as no value.
    for (char c : letters) m[std::string{c, ':'}] = diskRate{100.0 * collects, -5.0};
    return m;
  }
  void close() override {
    // Counts real closings, so closing a query that is not open leaves the number alone.
    if (isOpen_) ++closes;
    isOpen_ = false;
  }
  bool isOpen() const override { return isOpen_; }
};

TEST(RateStep, PrimesRetriesAndClosesOnChange) {
  diskState s;
  fakeQuery q;
  rateTask task;
  const auto m0 = steadyClock::time_point(1000s);
  // Moves the wall clock and the steady clock together, by an offset from the start and not from
  // the previous step.
  auto step = [&](wallClock::duration dt, bool idle = false) {
    rateStep(task, s, q, idle, t0 + dt, m0 + dt);
  };

  step(0s);
  EXPECT_EQ(q.opens, 0);  // no snapshot yet

  auto snap = snapshot("", {vol("C:", 10), vol("D:", 20), vol("x", 1)});
  s.publish(snap);
  step(0s);
  EXPECT_EQ(q.letters, "CD");
  EXPECT_FALSE(s.rates());  // the first collection only primes
  step(250ms);
  ASSERT_TRUE(s.rates());
  EXPECT_EQ(s.rates()->devices, snap);
  EXPECT_EQ(s.rates()->at, t0 + 250ms);
  EXPECT_EQ(s.rates()->values.at("D:"), (diskRate{200.0, std::nullopt}));

  // An equal snapshot keeps the query; a changed one reopens it.
  s.publish(snapshot("", {vol("C:", 10), vol("D:", 20), vol("x", 1)}, t0 + 15s));
  step(500ms);
  EXPECT_EQ(q.opens, 1);
  s.publish(snapshot("", {vol("C:", 10)}, t0 + 15s));
  step(750ms);
  EXPECT_EQ(q.closes, 1);
  EXPECT_EQ(q.opens, 2);
  EXPECT_EQ(q.letters, "C");

  // Stale: idle, other selection, or 90 s old.
  step(1s, true);
  EXPECT_EQ(q.closes, 2);
  step(1250ms);
  EXPECT_EQ(q.opens, 3);
  s.storeSelection("C");
  step(1500ms);
  EXPECT_EQ(q.closes, 3);
  s.storeSelection("");
  // The snapshot is stamped t0 + 15 s, so at 105 s it is exactly 90 s old and already stale.
  step(105s);
  EXPECT_EQ(q.opens, 3);

  // A failed collection closes and waits 2 s; a failed open waits 15 s.
  s.publish(snapshot("", {vol("C:", 10)}, t0 + 200s));
  q.failCollect = true;
  // The open succeeds and the priming collection fails, which closes the query. The retry is due
  // at 202 s, so the step at 201 s must not open.
  step(200s);
  EXPECT_EQ(q.opens, 4);
  EXPECT_FALSE(q.isOpen());
  q.failCollect = false;
  step(201s);
  EXPECT_EQ(q.opens, 4);
  step(202s);
  EXPECT_EQ(q.opens, 5);
  // Closed by the test, not by a failure, so no wait applies and the step at 203 s opens at once.
  // That open fails, which puts the next try at 203 + 15 = 218 s.
  q.close();
  q.failOpen = true;
  step(203s);
  EXPECT_EQ(q.opens, 6);
  q.failOpen = false;
  step(217s);
  EXPECT_EQ(q.opens, 6);
  step(218s);
  EXPECT_EQ(q.opens, 7);

  // No lettered volumes: nothing opens.
  q.close();
  // The snapshot is fresh and matches the selection, so the missing letters are the reason nothing
  // opens.
  s.publish(snapshot("", {}, t0 + 220s));
  step(220s);
  EXPECT_EQ(q.opens, 7);
}

TEST(DiskTasks, SelectionWakesTheRefresherAndRatesFollowOneTickAfterOpening) {
  asio::io_context io;
  auto ctx = context::background();
  diskState s;
  int refreshes = 0;
  auto collect = [&](const std::string& sel, const diskSnapshot*) {
    ++refreshes;
    std::vector<volume> vols;
    if (sel != "D") vols.push_back(vol("C:", 1));
    vols.push_back(vol("D:", 2));
    return *snapshot(sel, vols, wallClock::now());
  };
  std::function<asio::awaitable<void>()> once = [&]() -> asio::awaitable<void> {
    refresh(s, collect);
    co_return;
  };
  auto query = std::make_shared<fakeQuery>();
  auto idle = [] { return false; };
  // With an hour between refreshes, the second one within this test can come only from the
  // wake-up.
  asio::co_spawn(asio::make_strand(io), runRefresher(ctx, s, once, idle, 1h), asio::detached);
  asio::co_spawn(asio::make_strand(io), runRates(ctx, s, query, idle, 20ms), asio::detached);

  // Runs the loop in short slices until rates appear, giving up after about a second so that a
  // failure cannot hang the test.
  for (int i = 0; i < 200 && !s.rates(); ++i) io.run_for(5ms);
  EXPECT_EQ(refreshes, 1);
  ASSERT_TRUE(s.rates());
  EXPECT_EQ(query->opens, 1);
  EXPECT_EQ(query->collects, 2);  // priming, then one tick later the first rates

  s.selectDrives("D");
  systemInfo info;
  addDiskFields(s, info, wallClock::now());
  // The refresher has not run yet: the published snapshot still carries the old selection, and
  // that mismatch alone withholds the rates.
  EXPECT_FALSE(info.DiskRates);  // the old set stops at once
  for (int i = 0; i < 200 && s.volumes()->Selection != "D"; ++i) io.run_for(5ms);
  EXPECT_EQ(refreshes, 2);
  for (int i = 0; i < 200 && s.rates()->devices->Selection != "D"; ++i) io.run_for(5ms);
  EXPECT_EQ(query->letters, "D");
  addDiskFields(s, info, wallClock::now());
  ASSERT_TRUE(info.DiskRates);
  EXPECT_EQ(info.DiskRates->count("D:"), 1u);

  // Cancelling must also cut short the refresher's hour-long wait, or the loop would still have
  // work and not stop within the second.
  ctx->cancel();
  io.run_for(1s);
  EXPECT_TRUE(io.stopped());  // both tasks ended
  EXPECT_FALSE(query->isOpen());
}

}  // namespace
}  // namespace monitor
