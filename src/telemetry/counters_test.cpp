#include "telemetry/counters.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

using namespace std::chrono_literals;

counterCapture at(double seconds) {
  counterCapture c;
  c.at.wall =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000) +
                                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::duration<double>(seconds)));
  c.at.mono = std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1000 + seconds)));
  return c;
}

TEST(Measure, ProcessorTotalsAndPerProcessorEntries) {
  counterCapture a = at(0), b = at(0.25);
  a.idle = 1000, a.busy = 1000;
  b.idle = 1300, b.busy = 1100;  // 100 busy of 400
  // Second processor did not move: null beside numbers. Third went backwards: null.
  a.threads = {{100, 200}, {50, 80}, {10, 500}};
  b.threads = {{150, 300}, {50, 80}, {5, 400}};
  sample s = measure(a, b, "pc");
  ASSERT_TRUE(s.CPU);
  EXPECT_DOUBLE_EQ(*s.CPU, 25);
  ASSERT_TRUE(s.Logical);
  ASSERT_EQ(s.Logical->size(), 3u);
  ASSERT_TRUE((*s.Logical)[0]);
  EXPECT_DOUBLE_EQ(*(*s.Logical)[0], 50);
  EXPECT_FALSE((*s.Logical)[1]);
  EXPECT_FALSE((*s.Logical)[2]);
  EXPECT_EQ(s.ComputerName, "pc");
  EXPECT_EQ(s.Time, 1'700'000'000'250);

  b.threads.pop_back();  // counts differ: no list at all
  EXPECT_FALSE(measure(a, b, "pc").Logical);
}

TEST(Measure, NetworkSumsOnlyAdaptersPresentInBothWithRisingCounters) {
  counterCapture a = at(0), b = at(0.5);
  a.interfaces = {{1, {1000, 2000}}, {2, {5000, 5000}}, {3, {0, 0}}};
  b.interfaces = {{1, {1000 + 62'500, 2000 + 125'000}},  // 1 and 2 Mbit/s over 0.5 s
                  {2, {10, 10}},                         // reset: left out
                  {4, {999, 999}}};                      // appeared: left out
  sample s = measure(a, b, "");
  ASSERT_TRUE(s.RX && s.TX);
  EXPECT_DOUBLE_EQ(*s.RX, 1);
  EXPECT_DOUBLE_EQ(*s.TX, 2);

  // Only a reset adapter (or none, as with only loopback or tunnels counted out): null rates.
  b.interfaces = {{2, {10, 10}}};
  s = measure(a, b, "");
  EXPECT_FALSE(s.RX);
  EXPECT_FALSE(s.TX);
}

TEST(Measure, EmptyFirstCaptureGivesNullRates) {
  counterCapture empty;
  counterCapture b = at(1);
  b.idle = 10, b.busy = 10, b.threads = {{1, 2}}, b.interfaces = {{1, {5, 5}}};
  b.total = 8ull << 30, b.used = 2ull << 30;
  sample s = measure(empty, b, "");
  EXPECT_FALSE(s.CPU);
  EXPECT_FALSE(s.Logical);
  EXPECT_FALSE(s.RX);
  EXPECT_FALSE(s.TX);
  ASSERT_TRUE(s.Total && s.Used);  // memory needs only the second capture
  EXPECT_DOUBLE_EQ(*s.Total, 8);
  EXPECT_DOUBLE_EQ(*s.Used, 2);
  b.used = b.total + 1;
  EXPECT_FALSE(measure(empty, b, "").Used);
}

TEST(CountedLink, OnlyUpHardwareAdaptersThatAreNotLoopbackOrTunnel) {
  struct {
    linkInfo link;
    bool counted;
  } cases[] = {
      {{1, 1, true, true, 0, 0}, true},        // Ethernet, up
      {{1, 801, true, true, 0, 0}, true},      // Wi-Fi (IEEE 802.11)
      {{1, 1, false, true, 0, 0}, false},      // down
      {{1, 1, true, false, 0, 0}, false},      // virtual (bridge, veth)
      {{1, 772, true, true, 0, 0}, false},     // loopback
      {{1, 0xFFFE, true, true, 0, 0}, false},  // tun / WireGuard
      {{1, 768, true, true, 0, 0}, false},     // IPIP tunnel
  };
  for (const auto& c : cases) EXPECT_EQ(countedLink(c.link), c.counted) << c.link.type;
}

TEST(ProcStat, TicksBecomeHundredNanosecondUnitsWithIowaitAsIdle) {
  const char* text =
      "cpu  100 0 50 800 50 0 0 0 30 0\n"
      "cpu0 60 0 30 400 10 0 0 0 30 0\n"
      "cpu1 40 0 20 400 40 0 0 0 0 0\n"
      "cpux bad\n"
      "intr 1 2 3\n";
  procStat p = parseProcStat(text, 100);
  ASSERT_TRUE(p.valid);
  EXPECT_EQ(p.idle, 850u * 100'000);
  EXPECT_EQ(p.total, 1000u * 100'000);  // guest time is already inside user time
  ASSERT_EQ(p.cpus.size(), 2u);
  EXPECT_EQ(p.cpus[0].first, 0);
  EXPECT_EQ(p.cpus[0].second.idle, 410u * 100'000);
  EXPECT_EQ(p.cpus[1].first, 1);
  EXPECT_EQ(p.cpus[1].second.total, 500u * 100'000);
  EXPECT_FALSE(parseProcStat("intr 1\n", 100).valid);
}

// The capture parses into the same record each time: nothing of an earlier text may remain.
TEST(ProcStat, ParsingAgainLeavesNothingOfTheLastText) {
  procStat p;
  parseProcStat("cpu  1 0 1 8 0 0 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0 0 0\ncpu3 2 0 0 8 0 0 0 0 0 0\n",
                100, p);
  ASSERT_EQ(p.cpus.size(), 2u);
  parseProcStat("cpu2 1 0 1 8 0 0 0 0 0 0\ncpu1 1 0 1 8 0 0 0 0 0 0\n", 100, p);
  EXPECT_FALSE(p.valid);
  EXPECT_EQ(p.total, 0u);
  ASSERT_EQ(p.cpus.size(), 1u);  // cpu1 after cpu2 breaks the kernel's order
  EXPECT_EQ(p.cpus[0].first, 2);
}

TEST(MemInfo, TotalAndAvailableInBytes) {
  memInfo m =
      parseMemInfo("MemTotal:       16318412 kB\nMemFree: 1 kB\nMemAvailable:   8000000 kB\n");
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(m.total, 16318412ull * 1024);
  EXPECT_EQ(m.available, 8000000ull * 1024);
  EXPECT_FALSE(parseMemInfo("MemTotal: 10 kB\n").valid);
  EXPECT_FALSE(parseMemInfo("MemTotal: 10 kB\nMemAvailable: 20 kB\n").valid);
}

TEST(GameClass, ExactCaseSensitiveNames) {
  EXPECT_TRUE(gameClass("UnityWndClass"));
  EXPECT_TRUE(gameClass("Valve001"));
  EXPECT_FALSE(gameClass("unitywndclass"));
  EXPECT_FALSE(gameClass(""));
}

TEST(CounterSource, ReadsThisMachine) {
  std::atomic<bool> trayIdle{false};
  auto source = counterSource::open(trayIdle);
  counterCapture a = source->capture();
  EXPECT_GT(a.total, 0u);
  EXPECT_GT(a.idle + a.busy, 0u);
  EXPECT_EQ(static_cast<int>(a.threads.size()), logicalProcessors());
  counterCapture b = source->capture();
  sample s = measure(a, b, "x");
  EXPECT_TRUE(s.Total);
  EXPECT_TRUE(s.Logical);

  // Hidden to the tray: no per-processor times, the rest as before.
  trayIdle = true;
  counterCapture idle = source->capture();
  EXPECT_TRUE(idle.threads.empty());
  EXPECT_GT(idle.total, 0u);
  trayIdle = false;
  EXPECT_EQ(static_cast<int>(source->capture().threads.size()), logicalProcessors());
}

}  // namespace
}  // namespace monitor
