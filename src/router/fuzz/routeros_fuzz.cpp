// libFuzzer entry for RouterOS API replies. The input is everything the router sends, handed over
// in pieces as small as its first byte says; a session takes two readings from it (the metadata
// tables, then resource, interfaces and connections), so the bytes go through the wire's limits
// and the conversion into the flow view.
#include <algorithm>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "flows/edge_view.h"
#include "router/router_api.h"
#include "router/router_stats.h"
#include "router/wifi.h"
#include "support/fuzz_input.h"

namespace {

using namespace monitor;

class replayConn : public rosConn {
 public:
  replayConn(std::string_view bytes, std::size_t chunk) : rest_(bytes), chunk_(chunk) {}
  asio::awaitable<std::error_code> write(std::string_view) override {
    co_return closed_ ? std::make_error_code(std::errc::broken_pipe) : std::error_code();
  }
  asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(char* data,
                                                                    std::size_t size) override {
    if (closed_ || rest_.empty()) co_return std::pair{make_error_code(asio::error::eof), 0};
    std::size_t n = std::min({size, chunk_, rest_.size()});
    std::memcpy(data, rest_.data(), n);
    rest_.remove_prefix(n);
    co_return std::pair{std::error_code(), n};
  }
  void expiresAfter(std::chrono::steady_clock::duration) override {}
  void close() override { closed_ = true; }

 private:
  std::string_view rest_;
  std::size_t chunk_;
  bool closed_ = false;
};

asio::awaitable<void> twoReadings(routerSession& s) {
  edgeView first, second;
  if (co_await s.sample(first)) co_return;
  co_await s.sample(second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = testing::fuzzText(data, size);
  std::size_t chunk = 1 + testing::fuzzChoice(text) % 64 * 512;
  static asio::io_context io;
  io.restart();
  routerSession s(io.get_executor());
  s.address = "192.168.88.1";
  s.defaultGateways = [] { return std::vector<std::string>{"192.168.88.1"}; };
  s.wire = std::make_unique<rosWire>(std::make_shared<replayConn>(text, chunk));
  asio::co_spawn(io, twoReadings(s), asio::detached);
  io.run();
  radioSignal(text.substr(0, 64));
  return 0;
}
