// `monitor no-open` against hostile local clients: thousands of idle and slowloris connections,
// churn at full speed and a table of tricks, while a good client polls `sample` four times a
// second and must lose no answer.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/hostile_load.h"
#include "support/no_open.h"
#include "support/wait_for.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Each look at the program lists its thousands of descriptors: a tenth of a second apart.
constexpr auto lookEvery = 100ms;

TEST(HostileClients, GoodClientLosesNoAnswerAndEveryTrickGetsItsStatus) {
  const loadOptions options;  // 5,000 idle, 500 slowloris, two churners
  ASSERT_GT(raiseDescriptorLimit(), options.idle + options.slowloris + 500)
      << "the test holds every hostile connection open itself";
  noOpenServer server = startNoOpen(MONITOR_EXE);
  ASSERT_NE(server.port, 0);
  const pid_t pid = server.process->pid();
  std::this_thread::sleep_for(500ms);
  const processFigures before = figuresOf(pid);

  goodClient good(server.port, server.host(), server.prefix);
  hostileLoad load(server.port, server.host(), server.prefix, options);
  const auto loaded = std::chrono::steady_clock::now();
  load.start();
  EXPECT_TRUE(
      waitFor([&] { return figuresOf(pid).descriptors > before.descriptors + options.idle; }, 3s,
              lookEvery))
      << "the server takes the hostile connections";

  for (const auto& c : hostileCases(server.port, server.prefix)) {
    EXPECT_EQ(tryCase(server.port, c), "") << c.name;
  }

  // A connection that never finishes its header is closed 4 s after it opened, however slowly
  // it keeps sending.
  EXPECT_TRUE(waitFor([&] { return load.open() == 0; },
                      std::chrono::duration_cast<std::chrono::milliseconds>(
                          loaded + 12s - std::chrono::steady_clock::now()),
                      lookEvery));
  load.stop();
  good.stop();
  const loadCounts counts = load.counts();
  EXPECT_EQ(counts.connectFailures, 0);
  EXPECT_EQ(counts.idleClosed, options.idle);
  EXPECT_EQ(counts.slowClosed, options.slowloris);
  EXPECT_LE(counts.longestIdleHoldS, 7.0);
  EXPECT_LE(counts.longestSlowHoldS, 7.0);
  EXPECT_GT(counts.churned, 1000);
  EXPECT_GT(counts.churnAnswered, 0);
  EXPECT_EQ(counts.churnLost, 0);

  EXPECT_GE(good.polls(), 30);
  EXPECT_EQ(good.lost(), 0) << joined(good.failures());

  // Every descriptor the load cost the server is given back.
  EXPECT_TRUE(
      waitFor([&] { return figuresOf(pid).descriptors <= before.descriptors + 2; }, 5s, lookEvery))
      << "before " << before.descriptors << ", now " << figuresOf(pid).descriptors;
  server.process->signal(SIGINT);
  EXPECT_EQ(server.process->wait(5s), std::optional<int>(0));
}

// The memory that thousands of connections took goes back to the system once they have closed,
// not only the descriptors: without that the heap stays at its peak for good.
TEST(HostileClients, MemoryTheConnectionsTookGoesBackOnceTheyClose) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator holds freed memory back on purpose";
#endif
  loadOptions options;
  options.idle = 2000;
  options.slowloris = 0;
  options.churners = 0;
  ASSERT_GT(raiseDescriptorLimit(), options.idle + 500);
  noOpenServer server = startNoOpen(MONITOR_EXE);
  ASSERT_NE(server.port, 0);
  const pid_t pid = server.process->pid();
  goodClient good(server.port, server.host(), server.prefix);
  std::this_thread::sleep_for(1s);
  const processFigures before = figuresOf(pid);

  hostileLoad load(server.port, server.host(), server.prefix, options);
  load.start();
  ASSERT_TRUE(
      waitFor([&] { return figuresOf(pid).descriptors >= before.descriptors + options.idle; }, 5s,
              lookEvery));
  const processFigures loaded = figuresOf(pid);
  load.stop();

  // About 14 KiB a connection while they are open; what stays afterwards is a little of each
  // heap and the code the load ran. The loops that served the load end once the good client's
  // connection has left them, and with them their threads and their record of each socket.
  constexpr long boundKiB = 1024;
  EXPECT_GT(loaded.rssKiB - before.rssKiB, 2 * boundKiB) << "the load costs memory to begin with";
  EXPECT_TRUE(
      waitFor([&] { return figuresOf(pid).rssKiB <= before.rssKiB + boundKiB; }, 10s, lookEvery))
      << "before " << before.rssKiB << " KiB, with the connections " << loaded.rssKiB
      << " KiB, now " << figuresOf(pid).rssKiB << " KiB";
  EXPECT_TRUE(waitFor([&] { return figuresOf(pid).threads == before.threads; }, 5s, lookEvery))
      << "threads before " << before.threads << ", now " << figuresOf(pid).threads;
  good.stop();
  EXPECT_EQ(good.lost(), 0) << joined(good.failures());
  server.process->signal(SIGINT);
  EXPECT_EQ(server.process->wait(5s), std::optional<int>(0));
}

}  // namespace
}  // namespace monitor::testing
