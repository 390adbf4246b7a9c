#pragma once
// Fake model servers for the AI tests: a small HTTP/1.1 server on a loopback address with a port
// chosen by the system, answering fixed routes, counting requests and keeping the last request's
// headers. Routes can hang (accept, read the request, never answer) or drop the connection after
// answering without saying so.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace monitor::testing {

namespace fakeasio = boost::asio;
namespace fakehttp = boost::beast::http;

struct fakeRoute {
  int status = 200;
  std::string body;
  bool hang = false;     // never answer
  bool chunked = false;  // send the body in chunks without a length
  std::map<std::string, std::string> headers;
  int interims = 0;  // "100 Continue" replies sent before the answer
  // Only this many bytes of the answer are written; then the server stalls, or closes the
  // connection when cutCloses is set.
  std::size_t cut = std::string::npos;
  bool cutCloses = false;
};

class fakeAIServer {
 public:
  // Listens on addr:port (port 0 = chosen by the system). ok() is false when the bind failed.
  explicit fakeAIServer(const std::string& addr = "127.0.0.1", std::uint16_t port = 0)
      : acceptor_(io_) {
    boost::system::error_code ec;
    auto at = fakeasio::ip::tcp::endpoint(fakeasio::ip::make_address(addr, ec), port);
    if (ec) return;
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(fakeasio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(64, ec);
    if (ec) return;
    port_ = acceptor_.local_endpoint().port();
    ok_ = true;
    fakeasio::co_spawn(io_, accept(), fakeasio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~fakeAIServer() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

  void route(const std::string& path, fakeRoute r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  // Close every connection right after its answer, without a "Connection: close" header.
  void dropAfterAnswer(bool on) { drop_ = on; }

  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  int totalHits() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& [p, h] : hits_) n += h;
    return n;
  }
  int connections() const { return connections_.load(); }
  // Header names of the last request, lower case, with their values.
  std::map<std::string, std::string> lastHeaders() const {
    std::lock_guard lock(mutex_);
    return lastHeaders_;
  }

 private:
  fakeasio::awaitable<void> accept() {
    for (;;) {
      auto [ec, sock] =
          co_await acceptor_.async_accept(fakeasio::as_tuple(fakeasio::use_awaitable));
      if (ec) co_return;
      ++connections_;
      fakeasio::co_spawn(io_, serve(std::move(sock)), fakeasio::detached);
    }
  }

  fakeasio::awaitable<void> serve(fakeasio::ip::tcp::socket sock) {
    boost::beast::flat_buffer buffer;
    auto use = fakeasio::as_tuple(fakeasio::use_awaitable);
    for (;;) {
      fakehttp::request<fakehttp::string_body> req;
      auto [ec, n] = co_await fakehttp::async_read(sock, buffer, req, use);
      if (ec) co_return;
      std::string path(req.target());
      std::optional<fakeRoute> r;
      {
        std::lock_guard lock(mutex_);
        ++hits_[path];
        lastHeaders_.clear();
        for (auto& f : req) {
          std::string name(f.name_string());
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          lastHeaders_[name] = std::string(f.value());
        }
        if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      if (!r) r = fakeRoute{404, "404 page not found\n"};
      if (r->hang) {
        fakeasio::steady_timer forever(sock.get_executor(),
                                       fakeasio::steady_timer::time_point::max());
        co_await forever.async_wait(use);
        co_return;
      }
      fakehttp::response<fakehttp::string_body> res{static_cast<fakehttp::status>(r->status), 11};
      res.set(fakehttp::field::content_type, "application/json");
      for (auto& [k, v] : r->headers) res.set(k, v);
      res.body() = r->body;
      res.keep_alive(req.keep_alive());
      if (r->chunked) {
        res.chunked(true);
      } else {
        res.prepare_payload();
      }
      static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
      for (int i = 0; i < r->interims; ++i) {
        auto [iec, in] = co_await fakeasio::async_write(sock, fakeasio::buffer(interim), use);
        if (iec) co_return;
      }
      if (r->cut != std::string::npos) {
        std::ostringstream whole;
        whole << res;
        std::string part = whole.str().substr(0, r->cut);
        auto [cec, cn] = co_await fakeasio::async_write(sock, fakeasio::buffer(part), use);
        if (cec || r->cutCloses) co_return;
        fakeasio::steady_timer forever(sock.get_executor(),
                                       fakeasio::steady_timer::time_point::max());
        co_await forever.async_wait(use);
        co_return;
      }
      auto [wec, wn] = co_await fakehttp::async_write(sock, res, use);
      if (wec || !req.keep_alive() || drop_) co_return;
    }
  }

  fakeasio::io_context io_;
  fakeasio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  bool ok_ = false;
  std::atomic<bool> drop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, fakeRoute> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> lastHeaders_;
};

// A Brenik or Solvar lookalike: "/health" and "/metrics" as JSON texts.
inline void serveHealth(fakeAIServer& s, const std::string& health, int healthStatus = 200,
                        const std::string& metrics = "", int metricsStatus = 200) {
  s.route("/health", fakeRoute{healthStatus, health});
  if (!metrics.empty() || metricsStatus != 200)
    s.route("/metrics", fakeRoute{metricsStatus, metrics});
}

// An Ollama lookalike: "/api/version" and "/api/ps" with the given models array text.
inline void serveOllama(fakeAIServer& s, const std::string& modelsJSON,
                        const std::string& version = "0.5.7") {
  s.route("/api/version", fakeRoute{200, "{\"version\":\"" + version + "\"}"});
  s.route("/api/ps", fakeRoute{200, "{\"models\":" + modelsJSON + "}"});
}

}  // namespace monitor::testing
