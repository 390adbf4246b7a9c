// The flow map's per-request costs: this PC's view with 3,000 connections across 200
// processes (rebuilt every 2 s while the map is open), and the private source's document.
#include <benchmark/benchmark.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "flows/pc.h"
#include "flows/proc_net_tcp.h"
#include "flows/pulse.h"

namespace {

using namespace monitor;
namespace ip = boost::asio::ip;

constexpr int connections = 3000;
constexpr int processes = 200;

std::string hexWord(const unsigned char* b) {
  std::uint32_t w;
  std::memcpy(&w, b, 4);
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", w);
  return buf;
}

// A kernel-format table of established connections from 192.168.1.5 to 600 remotes.
std::string tableText() {
  std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  auto local = ip::make_address_v4("192.168.1.5").to_bytes();
  char line[256];
  for (int i = 0; i < connections; ++i) {
    auto remote = ip::address_v4(0xCB007100u + static_cast<unsigned>(i % 600)).to_bytes();
    std::snprintf(line, sizeof line,
                  "%4d: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000  1000        0 "
                  "%d 1 0000000000000000 20 4 30 10 -1\n",
                  i, hexWord(local.data()).c_str(), 40000 + i, hexWord(remote.data()).c_str(),
                  i % 3 == 0 ? 443 : 80, 100000 + i);
    text += line;
  }
  return text;
}

void pcViewFromTables(benchmark::State& state) {
  std::string text = tableText();
  std::unordered_map<std::uint64_t, std::uint32_t> owners;
  processNameMap names;
  for (int i = 0; i < connections; ++i) owners[100000 + i] = 1000 + i % processes;
  for (int p = 0; p < processes; ++p) names[1000 + p] = "process-" + std::to_string(p);
  for (auto _ : state) {
    auto rows = ownedRows(parseProcNetTcp(text, false), owners);
    edgeView v = pcView(&rows, nullptr, names);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(pcViewFromTables)->Unit(benchmark::kMillisecond);

// The real reader while 200 child processes hold 3,000 established connections to this PC's
// own non-loopback address (loopback is skipped by the view but costs the same to read).
void pcFlowsLive(benchmark::State& state) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_max < 4000) {
    state.SkipWithError("needs 4000 descriptors");
    return;
  }
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  boost::asio::io_context io;
  ip::address self = ip::make_address("127.0.0.1");
  {
    // Prefer an address the view counts: a non-loopback address of this PC's own interfaces.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
        ip::address_v4 a(b);
        if (!a.is_loopback()) {
          self = a;
          break;
        }
      }
      freeifaddrs(list);
    }
  }
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(self, 0));
  acceptor.listen(4096);
  auto ep = acceptor.local_endpoint();
  int hold[2];
  if (pipe(hold) != 0) return;
  std::vector<pid_t> children;
  std::vector<ip::tcp::socket> accepted;
  for (int p = 0; p < processes; ++p) {
    pid_t c = fork();
    if (c == 0) {
      close(hold[1]);
      // Descriptors inherited from the parent would make every child look like its owner.
      accepted.clear();
      acceptor.close();
      boost::asio::io_context cio;
      std::vector<ip::tcp::socket> socks;
      for (int i = 0; i < connections / processes; ++i) {
        socks.emplace_back(cio);
        boost::system::error_code ec;
        socks.back().connect(ep, ec);
      }
      char b;
      [[maybe_unused]] auto r = read(hold[0], &b, 1);  // until the parent closes the pipe
      _exit(0);
    }
    children.push_back(c);
    for (int i = 0; i < connections / processes; ++i) accepted.push_back(acceptor.accept());
  }
  close(hold[0]);
  std::int64_t total = 0;
  for (auto _ : state) {
    edgeView v = pcFlows();
    total = v.Total;
    benchmark::DoNotOptimize(v);
  }
  state.counters["Total"] = static_cast<double>(total);
  close(hold[1]);
  for (pid_t c : children) waitpid(c, nullptr, 0);
}
BENCHMARK(pcFlowsLive)->Unit(benchmark::kMillisecond)->Iterations(50);

// A document of about 500 KiB: many devices and links, full histories, 40 events.
std::string bigDocument() {
  nlohmann::json d;
  d["T"] = std::time(nullptr);
  auto& devices = d["Devices"] = nlohmann::json::array();
  for (int i = 0; i < 250; ++i)
    devices.push_back({{"IP", "192.168.1." + std::to_string(i % 250)},
                       {"Name", "Device number " + std::to_string(i % 120)},
                       {"Kind", i % 2 ? "wifi" : "lan"},
                       {"Band", "5 GHz"},
                       {"Signal", -60},
                       {"Down", 12345.5},
                       {"Up", 678.25}});
  auto& links = d["Links"] = nlohmann::json::array();
  for (int i = 0; i < 4600; ++i)
    links.push_back({{"IP", "192.168.1." + std::to_string(i % 250)},
                     {"Svc", "service-" + std::to_string(i % 400) + ".example.net"},
                     {"Via", "wan1"},
                     {"N", 3},
                     {"Down", 1000.5 + i},
                     {"Up", 10.25}});
  for (const char* k : {"wan1", "wan2", "lte"}) {
    d["Wan"][k] = {{"if", k},     {"Title", k}, {"Run", true}, {"Active", k[0] == 'w'},
                   {"Down", 1e6}, {"Up", 1e5},  {"PPS", 300}};
    std::vector<double> h(300, 123456.789);
    d["Hist"][std::string(k) + "_d"] = h;
    d["Hist"][std::string(k) + "_u"] = h;
  }
  for (int i = 0; i < 40; ++i)
    d["Events"].push_back({{"T", 1700000000 + i}, {"K", "on"}, {"X", "Device came online"}});
  return d.dump();
}

void pulseDecode(benchmark::State& state) {
  std::string doc = bigDocument();
  state.counters["KiB"] = static_cast<double>(doc.size()) / 1024;
  for (auto _ : state) benchmark::DoNotOptimize(decodePulse(doc));
}
BENCHMARK(pulseDecode)->Unit(benchmark::kMillisecond);

void pulseViewOfDocument(benchmark::State& state) {
  std::string doc = bigDocument();
  auto data = decodePulse(doc);
  double now = static_cast<double>(data->T);
  state.counters["KiB"] = static_cast<double>(doc.size()) / 1024;
  for (auto _ : state) benchmark::DoNotOptimize(pulseView(now, *data));
}
BENCHMARK(pulseViewOfDocument)->Unit(benchmark::kMillisecond);

}  // namespace
