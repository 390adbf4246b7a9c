#include "flows/naming.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace monitor {
namespace {

namespace asio = boost::asio;

TEST(Destination, splitsAddressAndPortSuffix) {
  struct {
    const char* to;
    const char* address;  // nullptr: not an address
    const char* suffix;
  } cases[] = {
      {"203.0.113.8:443", "203.0.113.8", ":443"},
      {"[2001:db8::1]:443", "2001:db8::1", ":443"},
      {"[::ffff:203.0.113.5]:80", "203.0.113.5", ":80"},
      {"203.0.113.8", "203.0.113.8", ""},
      {"2001:db8::1", "2001:db8::1", ""},
      {"::ffff:198.51.100.7", "198.51.100.7", ""},
      {"YouTube", nullptr, ""},
      {"Phone · 192.168.1.10", nullptr, ""},
      {"203.0.113.8:99999", nullptr, ""},
      {"[203.0.113.8]:443", nullptr, ""},
      {"2001:db8::1:443", "2001:db8::1:443", ""},  // bare IPv6, no port
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto d = destination(c.to);
    if (!c.address) {
      EXPECT_FALSE(d) << c.to;
      continue;
    }
    ASSERT_TRUE(d) << c.to;
    EXPECT_EQ(d->address.to_string(), c.address) << c.to;
    EXPECT_EQ(d->suffix, c.suffix) << c.to;
  }
}

TEST(Destination, onlyPublicUnicastIsWorthALookup) {
  struct {
    const char* address;
    bool worthy;
  } cases[] = {
      {"203.0.113.8", true},  {"2001:db8::1", true},  {"10.1.2.3", false},
      {"172.20.0.1", false},  {"192.168.1.1", false}, {"127.0.0.1", false},
      {"169.254.1.1", false}, {"224.0.0.251", false}, {"255.255.255.255", false},
      {"0.0.0.0", false},     {"::", false},          {"::1", false},
      {"fe80::1", false},     {"fd00::1", false},     {"ff02::1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookupWorthy(boost::asio::ip::make_address(c.address)), c.worthy) << c.address;
  EXPECT_FALSE(lookupWorthy(boost::asio::ip::make_address("2001:db8::1%1")));
}

TEST(UsableName, ruleOfOneTrailingDotAndPlainCharacters) {
  EXPECT_EQ(usableName("host.example.net."), "host.example.net");
  EXPECT_EQ(usableName("a_b-c.d"), "a_b-c.d");
  EXPECT_EQ(usableName(std::string(253, 'a') + "."), std::string(253, 'a'));
  EXPECT_FALSE(usableName(std::string(254, 'a')));
  EXPECT_FALSE(usableName("."));
  EXPECT_FALSE(usableName(""));
  EXPECT_EQ(usableName("host.."), "host.");  // only one dot goes
  EXPECT_FALSE(usableName("bad host"));
  EXPECT_FALSE(usableName("хост.example"));
}

// A resolver whose answers the test gives by hand, and a clock the test moves.
struct NameCache : ::testing::Test {
  struct asked {
    std::string address;
    resolverCache::lookupDone done;
  };
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  std::mutex m;
  std::vector<asked> calls;
  std::atomic<std::int64_t> offsetSeconds{0};
  resolverCache cache;

  NameCache() {
    auto base = resolverCache::clock::now();
    cache.configure(
        io.get_executor(),
        [this](contextPtr, std::string address, resolverCache::lookupDone done) {
          std::lock_guard lock(m);
          calls.push_back({std::move(address), std::move(done)});
        },
        [this, base] { return base + std::chrono::seconds(offsetSeconds.load()); });
  }
  ~NameCache() override {
    io.stop();
    runner.join();
  }

  size_t askedCount() {
    std::lock_guard lock(m);
    return calls.size();
  }
  void answer(size_t i, std::optional<std::vector<std::string>> names) {
    resolverCache::lookupDone done;
    {
      std::lock_guard lock(m);
      done = calls.at(i).done;
    }
    done(std::move(names));
  }
  // Waits, bounded, until the lookups in flight drop to n.
  void settle(int n = 0) {
    for (int i = 0; i < 2000 && cache.running() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(cache.running(), n);
  }
  static edgeView links(std::initializer_list<const char*> to) {
    edgeView v;
    for (const char* t : to) v.Links.push_back({"app", t, "", 1, 0, 0});
    return v;
  }
};

TEST_F(NameCache, offLeavesTheRecordAlone) {
  edgeView v = links({"203.0.113.8:443"});
  cache.annotate(v);
  EXPECT_FALSE(v.Names);
  EXPECT_EQ(askedCount(), 0u);
}

TEST_F(NameCache, startsAtMostThreeAndFillsNamesOnLaterPolls) {
  cache.enable(true);
  edgeView first = links({"203.0.113.8:443", "203.0.113.9", "198.51.100.1:80", "198.51.100.2:80",
                          "10.0.0.1:80", "192.168.1.1:443", "127.0.0.1:80", "YouTube"});
  edgeView v = first;
  cache.annotate(v);
  EXPECT_FALSE(v.Names);
  ASSERT_EQ(askedCount(), 3u);
  EXPECT_EQ(calls[0].address, "203.0.113.8");
  EXPECT_EQ(calls[1].address, "203.0.113.9");
  EXPECT_EQ(calls[2].address, "198.51.100.1");
  EXPECT_EQ(cache.running(), 3);

  // Nothing more starts while three are in flight.
  v = first;
  cache.annotate(v);
  EXPECT_EQ(askedCount(), 3u);

  answer(0, std::vector<std::string>{"edge.example.net.", "other.example"});
  answer(1, std::vector<std::string>{"bare.example.org"});
  answer(2, std::nullopt);
  settle();

  v = first;
  cache.annotate(v);
  ASSERT_TRUE(v.Names);
  EXPECT_EQ(v.Names->at("203.0.113.8:443"), "edge.example.net:443");
  EXPECT_EQ(v.Names->at("203.0.113.9"), "bare.example.org");
  EXPECT_EQ(v.Names->size(), 2u);
  // The fourth public destination is asked now; private, loopback and labels never are.
  ASSERT_EQ(askedCount(), 4u);
  EXPECT_EQ(calls[3].address, "198.51.100.2");
  answer(3, std::nullopt);
  settle();
  for (int i = 0; i < 3; ++i) {
    v = first;
    cache.annotate(v);
  }
  EXPECT_EQ(askedCount(), 4u);
}

TEST_F(NameCache, badAnswerIsNotStoredAndNotAskedAgainFor120s) {
  cache.enable(true);
  const char* answers[] = {"has space.example", "хост.example", nullptr};
  std::string tooLong(254, 'a');
  for (int i = 0; i < 3; ++i) {
    edgeView v = links({"203.0.113.8:443"});
    cache.annotate(v);
    ASSERT_EQ(askedCount(), static_cast<size_t>(i + 1));
    answer(i, std::vector<std::string>{answers[i] ? answers[i] : tooLong});
    settle();
    v = links({"203.0.113.8:443"});
    cache.annotate(v);
    EXPECT_FALSE(v.Names);
    EXPECT_EQ(askedCount(), static_cast<size_t>(i + 1));
    offsetSeconds += 119;
    cache.annotate(v);
    EXPECT_EQ(askedCount(), static_cast<size_t>(i + 1));
    offsetSeconds += 2;  // past the 120 s of the pending entry
  }
}

TEST_F(NameCache, foundNameLasts1200s) {
  cache.enable(true);
  edgeView v = links({"203.0.113.8:443"});
  cache.annotate(v);
  answer(0, std::vector<std::string>{"a.example"});
  settle();
  offsetSeconds = 1199;
  v = links({"203.0.113.8:443"});
  cache.annotate(v);
  EXPECT_TRUE(v.Names);
  EXPECT_EQ(askedCount(), 1u);
  offsetSeconds = 1201;
  v = links({"203.0.113.8:443"});
  cache.annotate(v);
  EXPECT_FALSE(v.Names);
  EXPECT_EQ(askedCount(), 2u);
}

TEST_F(NameCache, switchingOffAndOnEmptiesAndDropsOldAnswers) {
  cache.enable(true);
  edgeView v = links({"203.0.113.8:443", "203.0.113.9:443"});
  cache.annotate(v);
  answer(0, std::vector<std::string>{"a.example"});
  settle(1);
  cache.enable(true);  // same value: the cache survives
  v = links({"203.0.113.8:443"});
  cache.annotate(v);
  EXPECT_TRUE(v.Names);

  cache.enable(false);
  cache.enable(true);
  EXPECT_EQ(cache.size(), 0u);
  answer(1, std::vector<std::string>{"late.example"});  // from the old generation
  settle();
  EXPECT_EQ(cache.size(), 0u);
  v = links({"203.0.113.9:443"});
  cache.annotate(v);
  EXPECT_FALSE(v.Names);
  EXPECT_EQ(askedCount(), 3u);  // asked afresh
}

TEST_F(NameCache, overrunningLookupIsAbandonedAndItsLateAnswerDropped) {
  cache.enable(true);
  edgeView v = links({"203.0.113.8:443"});
  cache.annotate(v);
  EXPECT_EQ(cache.running(), 1);
  std::this_thread::sleep_for(resolverCache::lookupLimit + std::chrono::milliseconds(200));
  EXPECT_EQ(cache.running(), 0);
  answer(0, std::vector<std::string>{"late.example"});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  v = links({"203.0.113.8:443"});
  cache.annotate(v);
  EXPECT_FALSE(v.Names);
}

TEST_F(NameCache, sweepMakesRoomOnlyWhenEntriesExpired) {
  cache.enable(true);
  // Fill the cache past its sweep size with failed lookups, three at a time.
  std::uint32_t next = 0xCB000000;  // 203.0.0.0 and on
  size_t asked = 0;
  while (cache.size() <= resolverCache::sweepAbove) {
    edgeView v;
    for (int i = 0; i < 3; ++i)
      v.Links.push_back({"app", boost::asio::ip::address_v4(next++).to_string(), "", 1, 0, 0});
    cache.annotate(v);
    for (; asked < askedCount(); ++asked) answer(asked, std::nullopt);
    settle();
  }
  size_t full = cache.size();
  edgeView v = links({"198.51.100.200"});
  cache.annotate(v);
  EXPECT_EQ(askedCount(), asked);  // no room: every entry is still alive
  offsetSeconds = 121;
  cache.annotate(v);
  EXPECT_EQ(askedCount(), asked + 1);
  EXPECT_LT(cache.size(), full);
}

}  // namespace
}  // namespace monitor

namespace monitor {
namespace {

TEST(SystemLookup, answersFromTheSystemResolver) {
  boost::asio::thread_pool pool(1);
  std::promise<std::optional<std::vector<std::string>>> answer;
  systemLookup(pool)(
      context::background(), "127.0.0.1",
      [&](std::optional<std::vector<std::string>> names) { answer.set_value(std::move(names)); });
  auto f = answer.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto names = f.get();
  // /etc/hosts names the loopback address on every Debian system.
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_FALSE(names->front().empty());
  pool.join();
}

}  // namespace
}  // namespace monitor
