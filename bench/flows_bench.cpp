// The flow map's per-request costs: this PC's view with 3,000 connections across 200
// processes (rebuilt every 2 s while the map is open) with the kernel calls beneath it, and the
// private source's document.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "flows/pc.h"
#include "flows/proc_net_tcp.h"
#include "flows/pulse.h"
#include "flows/sock_diag_linux.h"
#include "flows/socket_owners.h"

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

// 200 child processes holding 3,000 established connections to this PC's own non-loopback
// address (loopback is skipped by the view but costs the same to read); the accepted ends stay
// in this process.
class population {
 public:
  population() {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 4000) return;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    ip::tcp::acceptor acceptor(io_, ip::tcp::endpoint(ownAddress(), 0));
    acceptor.listen(4096);
    auto ep = acceptor.local_endpoint();
    if (pipe(hold_) != 0) return;
    for (int p = 0; p < processes; ++p) {
      pid_t c = fork();
      if (c == 0) {
        close(hold_[1]);
        // Descriptors inherited from the parent would make every child look like its owner.
        accepted_.clear();
        acceptor.close();
        boost::asio::io_context cio;
        std::vector<ip::tcp::socket> socks;
        for (int i = 0; i < connections / processes; ++i) {
          socks.emplace_back(cio);
          boost::system::error_code ec;
          socks.back().connect(ep, ec);
          // Ended by a reset: a TIME_WAIT entry left behind would slow every later figure's
          // walk of the kernel's table.
          socks.back().set_option(ip::tcp::socket::linger(true, 0), ec);
        }
        char b;
        [[maybe_unused]] auto r = read(hold_[0], &b, 1);  // until the parent closes the pipe
        _exit(0);
      }
      children_.push_back(c);
      for (int i = 0; i < connections / processes; ++i) accepted_.push_back(acceptor.accept());
    }
    close(hold_[0]);
    ready_ = true;
  }
  ~population() {
    if (hold_[1] >= 0) close(hold_[1]);
    for (pid_t c : children_) waitpid(c, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  // Prefer an address the view counts: a non-loopback address of this PC's own interfaces.
  static ip::address ownAddress() {
    ip::address self = ip::make_address("127.0.0.1");
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return self;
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
    return self;
  }

  boost::asio::io_context io_;
  int hold_[2] = {-1, -1};
  std::vector<pid_t> children_;
  std::vector<ip::tcp::socket> accepted_;
  bool ready_ = false;
};

// The real reader over the population. cold: a new reader each time, reading every process's
// descriptor table as the first request after start does; warm: one kept reader, each read
// after its first (what a request costs while the map is open and the connections stay);
// tables: the one sock_diag dump of both families beneath either, which no reader can skip.
enum class liveRead { cold, warm, tables };

// TIME_WAIT entries in the kernel's table of connections, which every dump walks past: other
// programs' closed connections weigh on the figures.
double timeWaitEntries() {
  char text[512] = {};
  FILE* f = std::fopen("/proc/net/sockstat", "r");
  if (!f) return -1;
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const char* tw = std::strstr(text, " tw ");
  return n > 0 && tw ? std::atof(tw + 4) : -1;
}

void pcFlowsLive(benchmark::State& state, liveRead mode) {
  population pop;
  if (!pop.ready()) {
    state.SkipWithError("needs 4000 descriptors");
    return;
  }
  auto kept = std::make_unique<socketOwnerCache>();
  if (mode == liveRead::warm) pcFlows(*kept);
  double total = 0, reread = 0, searched = 0;
  for (auto _ : state) {
    if (mode == liveRead::tables) {
      auto rows = diagTcpSocketsBoth(true, false);
      total = rows ? static_cast<double>(rows->size()) : 0;
      benchmark::DoNotOptimize(rows);
      continue;
    }
    if (mode == liveRead::cold) {
      state.PauseTiming();
      kept = std::make_unique<socketOwnerCache>();
      state.ResumeTiming();
    }
    edgeView v = pcFlows(*kept);
    total = static_cast<double>(v.Total);
    benchmark::DoNotOptimize(v);
    ownerReadStats last = kept->lastRead();
    reread += static_cast<double>(last.reread);
    searched += static_cast<double>(last.searched);
  }
  state.counters["Total"] = total;
  state.counters["time_wait"] = timeWaitEntries();
  if (mode != liveRead::tables) {
    state.counters["tables_read"] = benchmark::Counter(reread, benchmark::Counter::kAvgIterations);
    state.counters["searched"] = benchmark::Counter(searched, benchmark::Counter::kAvgIterations);
    state.counters["processes"] = static_cast<double>(kept->lastRead().processes);
  }
}
BENCHMARK_CAPTURE(pcFlowsLive, cold, liveRead::cold)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3);
BENCHMARK_CAPTURE(pcFlowsLive, warm, liveRead::warm)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3);
BENCHMARK_CAPTURE(pcFlowsLive, tables, liveRead::tables)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3);

// The kernel's floor under those figures: one descriptor link of a socket read as the full read
// does it, one descriptor followed to its inode, and one stat of a process's descriptor
// directory as the kept reader does for every process.
class selfSocket {
 public:
  selfSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    dir_ = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::snprintf(name_, sizeof name_, "%d", fd_);
  }
  ~selfSocket() {
    close(dir_);
    close(fd_);
  }
  int dir() const { return dir_; }
  const char* name() const { return name_; }

 private:
  int fd_;
  int dir_;
  char name_[16];
};

void procFdReadlink(benchmark::State& state) {
  selfSocket s;
  char link[64];
  for (auto _ : state) benchmark::DoNotOptimize(readlinkat(s.dir(), s.name(), link, sizeof link));
}
BENCHMARK(procFdReadlink)->Unit(benchmark::kMicrosecond);

void procFdFstatat(benchmark::State& state) {
  selfSocket s;
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(fstatat(s.dir(), s.name(), &st, 0));
}
BENCHMARK(procFdFstatat)->Unit(benchmark::kMicrosecond);

void procFdDirStat(benchmark::State& state) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/fd", getpid());
  struct stat st {};
  for (auto _ : state) benchmark::DoNotOptimize(stat(path, &st));
}
BENCHMARK(procFdDirStat)->Unit(benchmark::kMicrosecond);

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
