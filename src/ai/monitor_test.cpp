// The monitor task's timing and configuration rules, and the `check` mode's one scan.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "ai/fake_ai_server_test.h"
#include "ai/llm.h"
#include "ai/test_loop_test.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address_v4;
using testing::fakeAIServer;
using testing::serveHealth;
using testing::testLoop;
using snapshotPtr = std::shared_ptr<const aiSnapshot>;

// Collects published snapshots; waits are bounded.
class recorder {
 public:
  // Called from the monitor task while the test thread waits, so got_ is touched under the mutex
  // and each addition wakes the waiter.
  void add(snapshotPtr s) {
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(s));
    cv_.notify_all();
  }
  // The count is the total since the start of the test, not the number of new snapshots; a count
  // already reached returns true at once, and the limit passing first returns false.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return got_.size() >= count; });
  }
  // Hands out a copy, so a test can index it while the task goes on publishing.
  std::vector<snapshotPtr> all() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<snapshotPtr> got_;
};

// Runs monitorAI on the loop against one fake server. The lambdas in deps capture this and the
// task holds a pointer to queue, so the fixture has to outlive the task; ended is how the
// destructor learns that it does.
struct monitorFixture : ::testing::Test {
  testLoop loop;
  fakeAIServer brenik;
  configQueue queue;
  recorder published;
  std::atomic<int> lookups{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> withServer{true};
  contextPtr ctx = context::background();
  // Set when the coroutine completes. A promise gives out its future once, so a test that takes
  // the future itself must put a fresh, already set promise here for the destructor.
  std::promise<void> ended;

  monitorFixture() {
    serveHealth(brenik, R"({"service":"brenik","loaded":true})", 200,
                R"({"live":{"state":"idle"}})");
  }
  // Cancelling wakes a task that sits in a long wait; the bounded wait then gives it time to end
  // before the members go away.
  ~monitorFixture() override {
    ctx->cancel();
    ended.get_future().wait_for(2s);
  }

  aiMonitorDeps deps(steadyClock::duration withServers, steadyClock::duration withoutServers) {
    aiMonitorDeps d;
    // Counts its calls, which lets tests tell a scan from a record that was published without
    // looking at the system.
    d.lookup = [this] {
      ++lookups;
      std::vector<listener> ls;
      if (withServer) ls.push_back(listener{make_address_v4("127.0.0.1"), brenik.port(), "brenik"});
      return ls;
    };
    d.queue = &queue;
    d.publish = [this](snapshotPtr s) { published.add(std::move(s)); };
    d.paused = [this] { return paused.load(); };
    d.withServers = withServers;
    d.withoutServers = withoutServers;
    d.whilePaused = 50ms;
    return d;
  }

  // Spawns monitorAI directly instead of through startAIMonitor, so no configuration-only record
  // comes first: snapshot 0 of these tests is already the result of a scan.
  void start(aiConfig config, aiMonitorDeps d) {
    boost::asio::co_spawn(boost::asio::make_strand(loop.io()), monitorAI(ctx, config, std::move(d)),
                          [this](std::exception_ptr) { ended.set_value(); });
  }
};

using Monitor = monitorFixture;

TEST_F(Monitor, FiresAtOnceThenEveryShortIntervalWhileServersAnswer) {
  boost::asio::thread_pool pool(1);
  auto d = deps(50ms, 10s);
  d.blocking = &pool;  // the lookup as the window host runs it
  // This local hides the fixture's method of the same name, hence this->start below.
  auto start = steadyClock::now();
  this->start({}, std::move(d));
  ASSERT_TRUE(published.waitFor(1, 2s));
  EXPECT_LT(steadyClock::now() - start, 1s);
  auto first = published.all().front();
  ASSERT_EQ(first->Servers.size(), 1u);
  EXPECT_EQ(first->Servers[0].State, "idle");
  EXPECT_GT(first->Checked, 0);
  // Three more scans at 50 ms spacing need well under a second; had the 10 s interval been chosen,
  // the count would stay at 1.
  EXPECT_TRUE(published.waitFor(4, 3s));
  ctx->cancel();
  EXPECT_EQ(ended.get_future().wait_for(2s), std::future_status::ready);
  ended = std::promise<void>();
  ended.set_value();
}

// An empty scan selects the second interval. With the 20 ms one, about 15 scans would fit into the
// 300 ms sleep instead of none.
TEST_F(Monitor, WaitsTheLongIntervalWhenNothingAnswers) {
  withServer = false;
  this->start({}, deps(20ms, 10s));
  ASSERT_TRUE(published.waitFor(1, 2s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_TRUE(published.all().front()->Servers.empty());
}

// One put yields two snapshots: index 1 is the configuration alone, with Checked at 0, and index 2
// the scan that follows without a wait. Two lookups in total show that index 1 cost none.
TEST_F(Monitor, NewConfigurationIsPublishedAtOnceThenScanned) {
  withServer = false;
  this->start({}, deps(10s, 10s));
  ASSERT_TRUE(published.waitFor(1, 2s));
  aiConfig pinned;
  pinned.Brenik = 9001;
  queue.put(pinned);
  ASSERT_TRUE(published.waitFor(3, 2s));  // long before the 10 s timer
  auto all = published.all();
  EXPECT_EQ(all[1]->Config, pinned);
  EXPECT_TRUE(all[1]->Servers.empty());
  EXPECT_EQ(all[1]->Checked, 0);
  EXPECT_EQ(all[2]->Config, pinned);
  EXPECT_GT(all[2]->Checked, 0);
  EXPECT_EQ(lookups.load(), 2);
}

TEST_F(Monitor, OffStopsProbingUntilANewConfiguration) {
  this->start({}, deps(30ms, 30ms));
  ASSERT_TRUE(published.waitFor(2, 2s));
  aiConfig off;
  off.Off = true;
  queue.put(off);
  // A scan under the old configuration may still publish after the put, so poll, for about a
  // second at most, until the newest record carries the Off configuration.
  for (int i = 0; i < 100 && published.all().back()->Config != off; ++i)
    std::this_thread::sleep_for(10ms);
  auto last = published.all().back();
  EXPECT_EQ(last->Config, off);
  EXPECT_TRUE(last->Servers.empty());
  EXPECT_EQ(last->Checked, 0);
  int before = lookups.load();
  auto count = published.size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lookups.load(), before);
  EXPECT_EQ(published.size(), count);

  queue.put(aiConfig{});
  // Leaving Off publishes the bare configuration at index count and the scan at count + 1, hence
  // two more records.
  ASSERT_TRUE(published.waitFor(count + 2, 2s));
  EXPECT_GT(lookups.load(), before);
  EXPECT_EQ(published.all()[count + 1]->Servers.size(), 1u);
}

// The pause is checked before the lookup, so a paused task neither looks up nor publishes; it
// rechecks every 50 ms and scans once the flag clears.
TEST_F(Monitor, PauseDefersScanning) {
  paused = true;
  this->start({}, deps(30ms, 30ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lookups.load(), 0);
  EXPECT_EQ(published.size(), 0u);
  paused = false;
  ASSERT_TRUE(published.waitFor(1, 2s));
  EXPECT_EQ(published.all().front()->Servers.size(), 1u);
}

TEST_F(Monitor, EndsWithItsContext) {
  this->start({}, deps(10s, 10s));
  ASSERT_TRUE(published.waitFor(1, 2s));
  // Taken before the cancel and kept, because ended is replaced at the end of this test.
  auto done = ended.get_future();
  ctx->cancel();
  EXPECT_EQ(done.wait_for(1s), std::future_status::ready);
  queue.put(aiConfig{});  // nobody listens any more; this must not reach the ended task
  ended = std::promise<void>();
  ended.set_value();
}

TEST(MonitorStart, PublishesTheConfigurationFirst) {
  testLoop loop;
  recorder published;
  configQueue queue;
  aiMonitorDeps d;
  d.lookup = [] { return std::vector<listener>{}; };
  d.queue = &queue;
  d.publish = [&](snapshotPtr s) { published.add(std::move(s)); };
  d.paused = [] { return false; };
  auto ctx = context::background();
  aiConfig config;
  config.Solvar = 7000;
  startAIMonitor(loop.io().get_executor(), ctx, config, d);
  // Needs no wait: startAIMonitor publishes the configuration before it spawns the task. The count
  // may already be 2 if the first scan was quick.
  ASSERT_GE(published.size(), 1u);
  EXPECT_EQ(published.all()[0]->Checked, 0);
  EXPECT_EQ(published.all()[0]->Config, config);
  ASSERT_TRUE(published.waitFor(2, 2s));
  EXPECT_GT(published.all()[1]->Checked, 0);
  ctx->cancel();
  // startAIMonitor returns no handle on its task, so leave it time to finish while queue and
  // published still exist.
  std::this_thread::sleep_for(50ms);
}

// Has no loop of its own, since checkAI runs the scan on a private io_context in the calling
// thread and returns when it is done.
struct checkFixture : ::testing::Test {
  fakeAIServer brenik;
  std::atomic<int> lookups{0};

  checkFixture() {
    serveHealth(brenik, R"({"service":"brenik","loaded":true})", 200,
                R"({"live":{"state":"generating","tok_s":3}})");
  }

  snapshotPtr check(const std::optional<aiConfig>& config) {
    return checkAI(context::background(), config, [this] {
      ++lookups;
      return std::vector<listener>{
          listener{make_address_v4("0.0.0.0"), brenik.port(), "brenik.exe"}};
    });
  }
};

using CheckAI = checkFixture;

TEST_F(CheckAI, DefaultsScanTheListeners) {
  auto snap = check(aiConfig{});
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Config, aiConfig{});
  ASSERT_EQ(snap->Servers.size(), 1u);
  EXPECT_EQ(snap->Servers[0].State, "generating");
  EXPECT_EQ(snap->Servers[0].Rate, 3.0);
  EXPECT_GT(snap->Checked, 0);
}

// Off returns the configuration with its ports and makes no lookup. A Brenik port other than the
// server's still scans, so Checked is set, but reports no server. No configuration at all gives a
// null record.
TEST_F(CheckAI, ConfigurationDecides) {
  aiConfig switchedOff;
  switchedOff.Off = true;
  switchedOff.Ollama = 5;
  auto off = check(switchedOff);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->Config.Off);
  EXPECT_EQ(off->Config.Ollama, 5);
  EXPECT_EQ(off->Checked, 0);
  EXPECT_EQ(lookups.load(), 0);

  aiConfig elsewhere;
  elsewhere.Brenik = 1;
  auto pinned = check(elsewhere);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->Config.Brenik, 1);
  EXPECT_TRUE(pinned->Servers.empty());
  EXPECT_GT(pinned->Checked, 0);

  EXPECT_EQ(check(std::nullopt), nullptr) << "an unusable window.json gives no AI record";
}

}  // namespace
}  // namespace monitor
