// libFuzzer entry for what local clients send to the HTTP server: the input goes as it is, over
// one loopback connection, to a server started once for the whole run, and the client then ends
// its side and reads until the server closes. "@HOST@" in the input becomes the server's own
// host and port, so the bytes also get past the gate to the routes (the prefix is fixed here).
// Whatever arrives, the server answers with HTTP or not at all, and ends the connection.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "service/server.h"
#include "support/fuzz_input.h"

namespace {

using namespace monitor;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<httpAnswer> echoBody(const httpRequest& req, contextPtr) {
  co_return httpAnswer::json("{\"Bytes\":" + std::to_string(req.body.size()) + "}");
}

struct fuzzServer {
  runtime rt;
  app a;
  std::shared_ptr<httpServer> server;
  unsigned round = 0;

  fuzzServer() {
    a.allowRouter = true;
    a.prefix = "/fuzzfuzzfuzzfuzzfuzzfuzzfuzzfuzz/";
    a.routes.router = echoBody;
    a.routes.routerCheck = echoBody;
    a.routes.flows = echoBody;
    serverLimits limits;
    limits.headerRead = std::chrono::milliseconds(1000);
    limits.write = std::chrono::milliseconds(2000);
    limits.idle = std::chrono::milliseconds(1000);
    server = httpServer::create(rt, a, limits);
    if (server->listen()) std::abort();
    server->start(context::background(), [](const std::error_code&) { std::abort(); });
  }
};

asio::awaitable<void> exchange(fuzzServer& f, std::string request, std::string& reply, bool& done) {
  tcp::socket s(f.rt.io);
  // Source addresses in turn, so that closed connections waiting out their time on one
  // address never use up its ports.
  boost::system::error_code ec;
  s.open(tcp::v4(), ec);
  s.bind({asio::ip::address_v4(0x7F000002u + f.round++ % 250), 0}, ec);
  auto [cec] =
      co_await s.async_connect({asio::ip::make_address_v4("127.0.0.1"), f.server->port()}, tuple);
  if (cec) std::abort();
  co_await asio::async_write(s, asio::buffer(request), tuple);
  s.shutdown(tcp::socket::shutdown_send, ec);
  co_await asio::async_read(s, asio::dynamic_buffer(reply), tuple);
  done = true;
}

std::string withHost(std::string_view text, const std::string& host) {
  std::string out;
  for (std::size_t at; (at = text.find("@HOST@")) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(host);
    text.remove_prefix(at + 6);
  }
  return out.append(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzServer f;
  std::string reply;
  bool done = false;
  asio::co_spawn(f.rt.io,
                 exchange(f, withHost(testing::fuzzText(data, size), f.a.host), reply, done),
                 asio::detached);
  while (!done) f.rt.io.run_one();
  if (!reply.empty() && !reply.starts_with("HTTP/1.")) __builtin_trap();
  return 0;
}
