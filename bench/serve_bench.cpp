// `sample` served in-process: the server on its serving loops, a blocking client on one
// keep-alive connection in the same process, and a realistic published sample. Reported per
// loop count: the median and the 99th percentile of one request's round trip, in microseconds.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>

#include "service/server.h"
#include "support/http_client.h"
#include "telemetry/counters.h"

namespace monitor {
namespace {

// What the sampler publishes on an ordinary desktop: every logical processor of this machine,
// one GPU, two drives.
std::shared_ptr<const sample> desktopSample() {
  std::atomic<bool> trayIdle{false};
  auto source = counterSource::open(trayIdle);
  counterCapture a = source->capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  counterCapture b = source->capture();
  auto s = std::make_shared<sample>(measure(a, b, "bench-desktop"));
  s->info.Processor = "AMD Ryzen 7 7840U w/ Radeon 780M Graphics";
  s->info.Threads = static_cast<std::int64_t>(s->Logical ? s->Logical->size() : 0);
  s->info.MHz = 3792.5, s->info.Temp = 51.25, s->info.Uptime = 86400;
  s->info.Drives = "CD", s->info.Selection = "CD";
  auto g = std::make_shared<gpuInfo>();
  g->Load = 7, g->Name = "NVIDIA GeForce RTX 4070", g->Source = "NVML";
  g->MHz = 2475, g->Memory = 1.25, g->Total = 12, g->Temp = 44, g->Watts = 31.5;
  s->GPU = g;
  auto disks = std::make_shared<volumeList>(2);
  (*disks)[0].Drive = "C:", (*disks)[0].Free = 211.5, (*disks)[0].Total = 476.9;
  (*disks)[1].Drive = "D:", (*disks)[1].Free = 1203.25, (*disks)[1].Total = 1863;
  s->info.Disks = disks;
  auto rates = std::make_shared<diskRateMap>();
  (*rates)["C:"] = {1048576.0, 65536.0};
  (*rates)["D:"] = {0.0, 0.0};
  s->info.DiskRates = rates;
  return s;
}

void sampleOverOneConnection(benchmark::State& state) {
  runtime rt(static_cast<unsigned>(state.range(0)));
  app a;
  a.prefix = "/" + std::string(32, 'b') + "/";
  a.current.store(desktopSample());
  auto work = asio::make_work_guard(rt.io);
  std::thread loop([&rt] { rt.io.run(); });
  auto server = httpServer::create(rt, a);
  if (server->listen()) {
    state.SkipWithError("no listener");
  } else {
    server->start(context::background(), {});
    testing::testConnection conn(server->port());
    const std::string target = a.prefix + "sample";
    std::vector<double> micros;
    micros.reserve(1 << 20);
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      auto reply = conn.request("GET", target, a.host);
      auto t1 = std::chrono::steady_clock::now();
      if (!reply || reply->status != 200) {
        state.SkipWithError("request failed");
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
      state.counters["median_us"] = micros[micros.size() / 2];
      state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    server->close();
  }
  work.reset();
  rt.serving.stop();
  rt.io.stop();
  loop.join();
}
BENCHMARK(sampleOverOneConnection)->ArgName("loops")->Arg(1)->Arg(3)->UseRealTime();

// The floor under any answer on this machine: a blocking echo of one request-sized message on
// a loopback connection, a plain thread on the other side, no HTTP at all.
void loopbackEchoFloor(benchmark::State& state) {
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket served = acceptor.accept();
  client.set_option(tcp::no_delay(true));
  served.set_option(tcp::no_delay(true));
  std::thread echo([&served] {
    char buf[4096];
    boost::system::error_code ec;
    for (;;) {
      size_t n = served.read_some(asio::buffer(buf), ec);
      if (ec || !asio::write(served, asio::buffer(buf, n), ec) || ec) break;
    }
  });
  const std::string request(96, 'x');
  char reply[4096];
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    asio::write(client, asio::buffer(request));
    size_t got = 0;
    while (got < request.size()) got += client.read_some(asio::buffer(reply));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  client.shutdown(tcp::socket::shutdown_both);
  echo.join();
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
}
BENCHMARK(loopbackEchoFloor)->UseRealTime();

}  // namespace
}  // namespace monitor
