#include "core/serving_loops.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "support/threads.h"
#include "support/wait_for.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

using testing::waitFor;

// This process's threads.
long threadsNow() {
  return static_cast<long>(testing::threadIds().size());
}

// Whether the loop still runs work posted to it.
bool runs(servingLoops::loop& l) {
  std::promise<void> ran;
  asio::post(l.executor(), [&ran] { ran.set_value(); });
  return ran.get_future().wait_for(2s) == std::future_status::ready;
}

TEST(ServingLoops, ARenewedLoopEndsWithItsLastConnectionAndNotBefore) {
  servingLoops loops(2);
  const long start = threadsNow();
  servingLoops::loop& first = loops.take();
  servingLoops::loop& second = loops.take();
  EXPECT_NE(&first, &second) << "connections take turns";
  EXPECT_FALSE(loops.done(second)) << "a loop that is not renewed stays";

  EXPECT_TRUE(loops.renew()) << "the second loop has no connection left";
  EXPECT_TRUE(first.retiring());
  loops.reap();
  // Two fresh loops; of the old ones only the first, which still has a connection.
  EXPECT_TRUE(waitFor([&] { return threadsNow() == start + 1; }, 2s)) << threadsNow();
  EXPECT_TRUE(runs(first));

  servingLoops::loop& fresh = loops.take();
  EXPECT_NE(&fresh, &first);
  EXPECT_FALSE(fresh.retiring());
  EXPECT_TRUE(loops.done(first)) << "its last connection ended";
  loops.reap();
  EXPECT_TRUE(waitFor([&] { return threadsNow() == start; }, 2s)) << threadsNow();
  EXPECT_TRUE(runs(fresh));
  EXPECT_FALSE(loops.done(fresh));
}

// Whichever loop is found empty first, every one is renewed.
TEST(ServingLoops, EveryLoopIsRenewedWhicheverIsEmpty) {
  servingLoops loops(3);
  servingLoops::loop& first = loops.take();
  servingLoops::loop& second = loops.take();
  servingLoops::loop& third = loops.take();
  EXPECT_FALSE(loops.done(first));
  EXPECT_TRUE(loops.renew());
  EXPECT_TRUE(second.retiring());
  EXPECT_TRUE(third.retiring());
  loops.reap();
  EXPECT_TRUE(loops.done(second)) << "each renewed loop's last connection tells";
  EXPECT_TRUE(loops.done(third));
}

// Connections come and go on several threads while the loops are renewed again and again:
// each old loop is reported empty exactly when it can end, so none is left behind and none ends
// under a connection (whose loop must still run its work).
TEST(ServingLoops, ConnectionsEndingWhileLoopsAreRenewedLeaveNoLoopBehind) {
  servingLoops loops(3);
  const long start = threadsNow();
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&loops] {
      for (int i = 0; i < 300; ++i) {
        servingLoops::loop& l = loops.take();
        EXPECT_TRUE(runs(l));
        if (loops.done(l)) loops.reap();
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    if (loops.renew()) loops.reap();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(loops.count(), 3u);
  EXPECT_TRUE(waitFor([&] { return threadsNow() == start; }, 2s))
      << "threads at the start " << start << ", now " << threadsNow();
}

TEST(ServingLoops, StopEndsEveryThread) {
  servingLoops loops(2);
  const long start = threadsNow();  // with the two loops' threads
  servingLoops::loop& kept = loops.take();
  loops.take();
  EXPECT_FALSE(loops.renew()) << "both old loops still have a connection";
  EXPECT_TRUE(waitFor([&] { return threadsNow() == start + 2; }, 2s)) << threadsNow();
  loops.stop();
  EXPECT_TRUE(waitFor([&] { return threadsNow() == start - 2; }, 2s)) << threadsNow();
  EXPECT_FALSE(loops.renew()) << "nothing is renewed once stopped";
  EXPECT_TRUE(kept.retiring());
}

}  // namespace
}  // namespace monitor
