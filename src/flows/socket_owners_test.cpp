/*
 * These tests drive the decisions behind the kept socket-owner reader with hand-built tables and
 * stamps, so no real process or socket is involved. They follow a read in order: whether a kept
 * table can still be used, which wanted inodes the tables account for, which remain unknown, and
 * which processes to read next by sweep or by search. The case values are chosen so that one wrong
 * rule changes the expected answer.
 */
#include "flows/socket_owners.h"

#include <gtest/gtest.h>

#include <set>

namespace monitor {
namespace {

fdTable table(std::uint64_t procInode, std::int64_t count,
              std::vector<std::pair<int, std::uint64_t>> sockets = {}) {
  fdTable t;
  t.procInode = procInode;
  t.count = count;
  t.sockets = std::move(sockets);
  return t;
}

TEST(MustReread, trustsAKeptTableOnlyWhileNothingSaysItMoved) {
  fdTable kthread = table(7, 0);
  kthread.kernelThread = true;
  // Inode and count equal the stamp in its case, so being unreadable is the only thing that can
  // ask for a reread.
  fdTable closed = table(7, 3);
  closed.readable = false;
  // The ended set matters only if the kept table holds one of its inodes: 100 sits at descriptor 4
  // and forces a reread, 200 does not.
  struct {
    const char* what;
    fdTable kept;
    fdStamp now;
    inodeSet ended;
    bool reread;
  } cases[] = {
      {"same process, same count", table(7, 3, {{4, 100}}), {7, 3}, {}, false},
      {"a connection of another process ended", table(7, 3, {{4, 100}}), {7, 3}, {200}, false},
      {"one of its connections ended", table(7, 3, {{4, 100}}), {7, 3}, {100}, true},
      {"count moved", table(7, 3), {7, 4}, {}, true},
      {"number reused by another process", table(7, 3), {8, 3}, {}, true},
      {"kernel does not count", table(7, 3), {7, -1}, {}, true},
      {"another user's table", closed, {7, 3}, {}, true},
      {"kernel thread seen before", kthread, {7, 0}, {}, false},
      {"kernel thread's number reused", kthread, {8, 5}, {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(mustReread(c.kept, c.now, c.ended), c.reread) << c.what;
}

// The flags are the seventh field after the name. In the third case, counting from the first
// parenthesis would pick 2097152 out of the name instead of 4194560. A line too short to reach the
// field gives false.
TEST(KernelThreadStat, readsTheFlagsFieldAfterTheName) {
  struct {
    const char* stat;
    bool kernel;
  } cases[] = {
      {"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0", true},
      {"1 (systemd) S 0 1 1 0 -1 4194560 9 8 7", false},
      // A name may hold ") " and digits: the fields follow the last parenthesis.
      {"77 (a) S 1 2 3 4 5 2097152) S 1 77 77 0 -1 4194560 0", false},
      {"78 (b (c)) I 2 0 0 0 -1 69238880 0", true},
      {"9 (x) S 1 2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kernelThreadStat(c.stat), c.kernel) << c.stat;
}

TEST(Holdings, lowestProcessFirstAndOnlyWantedInodes) {
  std::map<std::uint32_t, fdTable> tables{
      {30, table(1, 2, {{3, 500}, {4, 600}})},
      {10, table(2, 2, {{9, 500}, {5, 500}})},
      {20, table(3, 1, {{3, 700}})},
  };
  auto h = holdingsOf(tables, {500, 700, 800});
  // Sorted by inode, then process, then descriptor, so the first entry for 500 names process 10,
  // its lowest holder. Inode 600 is held but not wanted, and 800 is wanted but not held.
  std::vector<holding> expected{{500, 10, 5}, {500, 10, 9}, {500, 30, 3}, {700, 20, 3}};
  EXPECT_EQ(h, expected);
  EXPECT_TRUE(held(h, 700));
  EXPECT_FALSE(held(h, 600));
  EXPECT_FALSE(held(h, 800));
}

TEST(UnknownInodes, leavesOutTheHeldAndTheKnownOwnerless) {
  std::vector<holding> h{{1, 10, 3}, {1, 11, 3}, {2, 20, 4}};
  EXPECT_EQ(unknownInodes(h, {1, 2, 3, 4}, {4, 5}), (inodeSet{3}));
  EXPECT_TRUE(unknownInodes(h, {1, 2, 4}, {4, 5}).empty());
  // An ownerless inode that is held again counts as held, not twice.
  EXPECT_EQ(unknownInodes(h, {1, 2, 6}, {2}), (inodeSet{6}));
}

TEST(SweepSlice, coversEveryProcessWithinItsRounds) {
  std::map<std::uint32_t, fdStamp> stamps;
  std::int64_t total = 0;
  for (std::uint32_t pid = 100; pid < 400; pid += 3) {
    std::int64_t count = pid % 7 == 0 ? 900 : pid % 11;  // a few large tables, some empty
    stamps[pid] = {pid, count};
    total += std::max<std::int64_t>(count, 1);
  }
  // One skipped process is where the sweep starts and another is the last in the map, so neither
  // position may stall it.
  std::unordered_set<std::uint32_t> skip{103, 250, 397};
  std::set<std::uint32_t> seen;
  std::uint32_t after = 250;
  for (std::int64_t round = 0; round < sweepRounds; ++round) {
    auto slice = sweepSlice(stamps, after, sweepBudget(total), skip);
    ASSERT_FALSE(slice.empty());
    seen.insert(slice.begin(), slice.end());
    // The last process of a slice is where the next one resumes.
    after = slice.back();
  }
  for (const auto& [pid, stamp] : stamps) EXPECT_EQ(seen.contains(pid), !skip.contains(pid)) << pid;
  // Past the last process it starts again from the first.
  EXPECT_EQ(sweepSlice(stamps, 399, 1, {}), (std::vector<std::uint32_t>{100}));
}

TEST(SearchOrder, busiestFirstThenSmallerTables) {
  std::map<std::uint32_t, fdTable> tables{
      {1, table(1, 50)}, {2, table(2, 5)}, {3, table(3, 500)}, {4, table(4, 1)}, {5, table(5, 0)},
  };
  tables[1].movedAt = 9;
  tables[3].movedAt = 9;
  tables[2].movedAt = 4;
  tables[5].kernelThread = true;
  // Processes 1 and 3 tie at 9, so the smaller table, 50 against 500, goes first. Process 4 is
  // excluded by the argument and 5 is a kernel thread.
  EXPECT_EQ(searchOrder(tables, {4}), (std::vector<std::uint32_t>{1, 3, 2}));
}

}  // namespace
}  // namespace monitor
