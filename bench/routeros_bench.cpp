// Cost of the RouterOS reading: parsing a full 16,384-row connection reply from memory, turning
// it into links, and one whole reading over loopback against a scripted router with 2,000
// connections.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "flows/edge_view.h"
#include "router/router_api.h"
#include "router/router_stats.h"

namespace {

using namespace monitor;
using namespace std::chrono_literals;

std::string word(std::string_view w) {
  std::string out;
  if (w.size() < 0x80) {
    out.push_back(char(w.size()));
  } else {
    out.push_back(char(0x80 | (w.size() >> 8)));
    out.push_back(char(w.size() & 0xFF));
  }
  return out.append(w);
}

std::string sentence(std::string_view type, const rosRow& row) {
  std::string out = word(type);
  for (const auto& [k, v] : row) out += word("=" + k + "=" + v);
  out.push_back('\0');
  return out;
}

std::vector<rosRow> connectionRows(int n, std::uint64_t scale) {
  std::vector<rosRow> rows;
  for (int i = 0; i < n; ++i) {
    std::string client = "192.168.88." + std::to_string(10 + i % 200);
    std::string remote = "198.51." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250);
    rows.push_back({{".id", "*" + std::to_string(1000 + i)},
                    {"protocol", i % 3 ? "tcp" : "udp"},
                    {"src-address", client + ":" + std::to_string(40000 + i % 20000)},
                    {"src-port", std::to_string(40000 + i % 20000)},
                    {"dst-address", remote + ":443"},
                    {"dst-port", "443"},
                    {"reply-src-address", remote + ":443"},
                    {"dstnat", "false"},
                    {"orig-bytes", std::to_string(scale * (1000 + i))},
                    {"repl-bytes", std::to_string(scale * (20000 + 7 * i))},
                    {"connection-mark", i % 5 ? "no-mark" : "vpn"}});
  }
  return rows;
}

std::string reply(const std::vector<rosRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += sentence("!re", r);
  return out + sentence("!done", {});
}

// Serves a prepared reply from memory in socket-sized pieces.
class bufferConn : public rosConn {
 public:
  explicit bufferConn(const std::string& bytes) : bytes_(bytes) {}
  asio::awaitable<std::error_code> write(std::string_view) override { co_return std::error_code{}; }
  asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(char* data,
                                                                    std::size_t size) override {
    std::size_t n = std::min({size, std::size_t(65536), bytes_.size() - at_});
    std::memcpy(data, bytes_.data() + at_, n);
    at_ += n;
    co_return std::pair<std::error_code, std::size_t>{
        n ? std::error_code{} : make_error_code(std::errc::connection_reset), n};
  }
  void expiresAfter(std::chrono::steady_clock::duration) override {}
  void close() override {}

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

template <class T>
T runOn(asio::io_context& io, asio::awaitable<T> a) {
  T out{};
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr, T v) { out = std::move(v); });
  io.restart();
  io.run();
  return out;
}

void BM_ParseConnectionReply(benchmark::State& state) {
  std::string bytes = reply(connectionRows(int(rosMaxRows), 1));
  asio::io_context io;
  for (auto _ : state) {
    rosWire wire(std::make_shared<bufferConn>(bytes));
    auto result = runOn(io, wire.run({"/ip/firewall/connection/print"}));
    if (result.error || result.rows.size() != rosMaxRows) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(result);
  }
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_ParseConnectionReply)->Unit(benchmark::kMillisecond);

void prepare(routerSession& s) {
  s.address = "192.168.88.1";
  s.self = {"192.168.88.1"};
  s.networks = {ipv4Prefix{0xC0A85800u, 24}};
  for (int i = 10; i < 210; i += 2) {
    std::string ip = "192.168.88." + std::to_string(i);
    s.names[ip] = "host" + std::to_string(i) + " · " + ip;
  }
}

void BM_MeasureConnections(benchmark::State& state) {
  asio::io_context io;
  routerSession s(io.get_executor());
  prepare(s);
  auto before = connectionRows(int(rosMaxRows), 1);
  auto after = connectionRows(int(rosMaxRows), 2);
  auto t0 = routerSession::clock::now();
  routerInfo info;
  edgeView view;
  std::size_t links = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.last = {};
    s.measure(t0, info, {}, before, view);  // the reading before: counters to compare with
    state.ResumeTiming();
    s.measure(t0 + 1s, info, {}, after, view);
    links = view.Links.size();
  }
  if (links == 0) state.SkipWithError("no links measured");
  state.counters["links"] = double(links);
}
BENCHMARK(BM_MeasureConnections)->Unit(benchmark::kMillisecond);

// A scripted router on its own thread: blocking loopback socket, replies by command path.
class loopbackRouter {
 public:
  explicit loopbackRouter(std::map<std::string, std::string> replies)
      : replies_(std::move(replies)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  // The client closes first; the server thread then reads the end of the stream and returns.
  ~loopbackRouter() { thread_.join(); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    socket_.emplace(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket_, ec);
    std::string pending;
    char buf[16384];
    while (!ec) {
      std::size_t n = socket_->read_some(asio::buffer(buf), ec);
      pending.append(buf, n);
      while (auto path = takeCommand(pending)) {
        auto it = replies_.find(*path);
        const std::string& out = it == replies_.end() ? empty_ : it->second;
        asio::write(*socket_, asio::buffer(out), ec);
      }
    }
  }

  // The first word of the next whole sentence, removing the sentence.
  static std::optional<std::string> takeCommand(std::string& b) {
    std::size_t i = 0;
    std::string first;
    for (;;) {
      if (i >= b.size()) return std::nullopt;
      std::size_t n = static_cast<unsigned char>(b[i]), prefix = 1;
      if (n >= 0x80) {
        if (i + 1 >= b.size()) return std::nullopt;
        n = ((n & 0x3F) << 8) | static_cast<unsigned char>(b[i + 1]);
        prefix = 2;
      }
      if (i + prefix + n > b.size()) return std::nullopt;
      if (n == 0) {
        b.erase(0, i + 1);
        return first;
      }
      if (first.empty()) first = b.substr(i + prefix, n);
      i += prefix + n;
    }
  }

  std::map<std::string, std::string> replies_;
  std::string empty_ = sentence("!done", {});
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::thread thread_;
};

void BM_FullReading2000(benchmark::State& state) {
  std::vector<rosRow> interfaces{{{"name", "ether1"},
                                  {"type", "ether"},
                                  {"running", "true"},
                                  {"rx-byte", "123456789"},
                                  {"tx-byte", "23456789"},
                                  {"rx-packet", "123456"},
                                  {"tx-packet", "23456"}}};
  std::vector<rosRow> resource{{{"cpu-load", "7"},
                                {"total-memory", "1073741824"},
                                {"free-memory", "536870912"},
                                {"board-name", "hAP ax3"},
                                {"uptime", "4d8h"},
                                {"version", "7.16"}}};
  loopbackRouter router({{"/system/resource/print", reply(resource)},
                         {"/interface/print", reply(interfaces)},
                         {"/ip/firewall/connection/print", reply(connectionRows(2000, 1))}});
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.socket().connect({asio::ip::make_address("127.0.0.1"), router.port()});
  auto s = std::make_shared<routerSession>(io.get_executor());
  s->wire = std::make_unique<rosWire>(plainConn(std::move(stream)));
  prepare(*s);
  s->metadata = routerSession::clock::now() + 24h;  // regular readings: three commands
  for (auto _ : state) {
    s->last -= 1s;
    auto view = runOn(io, s->read());
    if (!view.Error.empty()) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(view);
  }
  s->close();
  io.restart();
  io.run_for(50ms);
}
BENCHMARK(BM_FullReading2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
