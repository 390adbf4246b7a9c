// OpenWrt reading costs: decoding a full 16,384-connection snapshot, and one whole reading
// (exec over SSH + decode) of a 2,000-connection snapshot against a local sshd.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "router/openwrt.h"
#include "router/sshd_harness.h"

namespace monitor {
namespace {

std::string snapshotOf(int connections, int k) {
  std::string out = "MONITOR-OW2\ncpu " + std::to_string(1000 * k) + " " + std::to_string(600 * k) +
                    "\nmem 1000 400\nuptime 183900\ncount " + std::to_string(connections) +
                    "\nacct 1\nwan eth1 1000 2000 10 20\nip br-lan 192.168.1.1/24\n";
  for (int i = 0; i < 200; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "lease 192.168.1.%d 02:00:00:00:00:%02x host%d\n",
                  10 + i % 240, i % 240, i);
    out += line;
  }
  for (int i = 0; i < connections; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "c tcp 192.168.1.%d %d 198.51.%d.%d 443 198.51.%d.%d %d %d\n",
                  10 + i % 200, 30000 + i, i % 250, i % 200 + 1, i % 250, i % 200 + 1, 1000 * k + i,
                  5000 * k + i);
    out += line;
  }
  return out + "complete\nEND\n";
}

template <class T>
T await(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr, T v) {
    out.emplace(std::move(v));
    io.stop();
  });
  io.restart();
  io.run();
  return std::move(*out);
}

void decode16384(benchmark::State& state) {
  asio::io_context io;
  routerSession session(io.get_executor());
  session.address = "192.168.1.1";
  openWrtState ow;
  std::string texts[2] = {snapshotOf(16384, 1), snapshotOf(16384, 2)};
  auto t = std::chrono::steady_clock::now();
  int k = 0;
  for (auto _ : state) {
    edgeView v;
    t += std::chrono::seconds(2);
    auto ec = decodeOpenWrt(session, ow, t, texts[k ^= 1], v);
    benchmark::DoNotOptimize(ec);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(decode16384)->Unit(benchmark::kMillisecond);

// The line reading alone, without the measuring step.
void scan16384(benchmark::State& state) {
  auto text = snapshotOf(16384, 1);
  for (auto _ : state) {
    owScan s;
    benchmark::DoNotOptimize(scanOpenWrt(text, "192.168.1.1", s));
  }
}
BENCHMARK(scan16384)->Unit(benchmark::kMillisecond);

void readOverSSH2000(benchmark::State& state) {
  testing::sshdHarness server;
  if (auto why = server.start(); !why.empty()) {
    state.SkipWithError(why.c_str());
    server.stop();
    return;
  }
  server.putFixture("normal", snapshotOf(2000, 1));
  server.setMode("normal");
  asio::io_context io;
  routerLogin login;
  login.IP = testing::sshdIP;
  login.Port = testing::sshdPort;
  login.User = testing::sshdUser;
  login.Password = testing::sshdPassword;
  login.Pin = server.fingerprint();
  login.Protocol = "openwrt";
  auto r = await(io, connectOpenWrt(context::background(), login));
  if (!r.session) {
    state.SkipWithError(r.message.c_str());
    server.stop();
    return;
  }
  auto ow = std::dynamic_pointer_cast<openWrtState>(r.session->ow);
  for (auto _ : state) {
    edgeView v;
    auto ec = await(io, readOpenWrt(*r.session, *ow, v));
    if (ec) state.SkipWithError(ec.message().c_str());
    benchmark::DoNotOptimize(v);
  }
  r.session->close();
  r.session.reset();
  ow.reset();
  server.stop();
}
BENCHMARK(readOverSSH2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace monitor
