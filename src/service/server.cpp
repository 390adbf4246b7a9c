#include "service/server.h"

#include <openssl/crypto.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstring>

namespace monitor {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// What a client that sent something unreadable gets before the connection closes.
http::response<http::string_body> badRequest(const beast::error_code& ec) {
  bool tooLarge = ec == http::error::header_limit || ec == http::error::body_limit;
  auto status =
      tooLarge ? http::status::request_header_fields_too_large : http::status::bad_request;
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = tooLarge ? "431 Request Header Fields Too Large" : "400 Bad Request";
  res.prepare_payload();
  return res;
}

// Overwrites the already consumed part of the read buffer; unread bytes stay in place.
void wipeConsumed(beast::flat_buffer& buffer) {
  std::string unread = beast::buffers_to_string(buffer.data());
  buffer.clear();
  auto whole = buffer.prepare(buffer.capacity());
  OPENSSL_cleanse(whole.data(), whole.size());
  auto refill = buffer.prepare(unread.size());
  std::memcpy(refill.data(), unread.data(), unread.size());
  buffer.commit(unread.size());
  OPENSSL_cleanse(unread.data(), unread.size());
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  using namespace boost::asio::error;
  return ec == no_descriptors || ec == no_buffer_space || ec == no_memory ||
         ec == connection_aborted || ec.value() == ENFILE || ec == try_again;
}

}  // namespace

struct httpServer::connection {
  connection(tcp::socket s, contextPtr c) : stream(std::move(s)), ctx(std::move(c)) {}
  beast::tcp_stream stream;
  // Ends with the process, when the server closes, and when the connection does.
  contextPtr ctx;
};

std::shared_ptr<httpServer> httpServer::create(runtime& rt, app& a, serverLimits limits) {
  return std::make_shared<httpServer>(token{}, rt, a, limits);
}

httpServer::httpServer(token, runtime& rt, app& a, serverLimits limits)
    : rt_(rt), app_(a), limits_(limits), acceptor_(asio::make_strand(rt.io)) {}

std::error_code httpServer::listen() {
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  port_ = acceptor_.local_endpoint(ec).port();
  if (ec) return ec;
  app_.host = "127.0.0.1:" + std::to_string(port_);
  return {};
}

void httpServer::start(contextPtr ctx, std::function<void(const std::error_code&)> onFailure) {
  ctx_ = std::move(ctx);
  asio::co_spawn(acceptor_.get_executor(), acceptLoop(shared_from_this(), std::move(onFailure)),
                 asio::detached);
}

void httpServer::close() {
  std::set<std::shared_ptr<connection>> open;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    open.swap(open_);
  }
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
  });
  for (auto& c : open) {
    c->ctx->cancel();
    asio::post(c->stream.get_executor(), [c] {
      boost::system::error_code ignored;
      c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      c->stream.close();
    });
  }
}

asio::awaitable<void> httpServer::acceptLoop(
    std::shared_ptr<httpServer> self, std::function<void(const std::error_code&)> onFailure) {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(rt_.io), asTuple);
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return;
    }
    if (ec) {
      if (!temporaryAcceptError(ec)) {
        if (onFailure) onFailure(ec);
        co_return;
      }
      // Out of descriptors or memory: wait a little and try again, as a busy server should.
      asio::steady_timer pause(acceptor_.get_executor(), backoff);
      co_await pause.async_wait(asTuple);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<connection>(std::move(socket),
                                          ctx_ ? ctx_->child() : context::background());
    {
      std::lock_guard lock(mutex_);
      if (closed_) co_return;
      open_.insert(c);
    }
    asio::co_spawn(c->stream.get_executor(), session(self, c), asio::detached);
  }
}

asio::awaitable<void> httpServer::session(std::shared_ptr<httpServer> self,
                                          std::shared_ptr<connection> c) {
  beast::flat_buffer buffer;
  bool first = true;
  const contextPtr& connectionCtx = c->ctx;
  for (;;) {
    if (!first && buffer.size() == 0) {
      // Between requests only the idle limit applies; the header deadline starts with the
      // first byte of the next request.
      c->stream.expires_after(limits_.idle);
      auto space = buffer.prepare(4096);
      auto [ec, n] = co_await c->stream.async_read_some(space, asTuple);
      if (ec) break;
      buffer.commit(n);
    }
    first = false;

    c->stream.expires_after(limits_.headerRead);
    http::request_parser<http::string_body> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(1 << 20);
    auto [hec, hn] = co_await http::async_read_header(c->stream, buffer, parser, asTuple);
    if (hec) {
      if (hec != beast::error::timeout && hec != http::error::end_of_stream &&
          hec != asio::error::eof && hec != asio::error::operation_aborted &&
          hec != asio::error::connection_reset) {
        c->stream.expires_after(limits_.write);
        auto refusal = badRequest(hec);
        co_await http::async_write(c->stream, refusal, asTuple);
      }
      break;
    }
    // The write limit covers the body, the route and the answer, as it starts with the header.
    c->stream.expires_after(limits_.write);
    if (!parser.is_done()) {
      auto [bec, bn] = co_await http::async_read(c->stream, buffer, parser, asTuple);
      if (bec) {
        if (bec == http::error::body_limit) {
          auto refusal = badRequest(bec);
          co_await http::async_write(c->stream, refusal, asTuple);
        }
        break;
      }
    }

    auto req = parser.release();
    rawRequest raw;
    raw.method = std::string(req.method_string());
    raw.target = std::string(req.target());
    raw.host = std::string(req[http::field::host]);
    raw.origin = std::string(req[http::field::origin]);
    for (const auto& f : req)
      raw.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    raw.body = std::move(req.body());
    // A body may carry a router password: the bytes read for it are wiped once it is parsed.
    if (!raw.body.empty()) wipeConsumed(buffer);
    bool keepAlive = req.keep_alive();
    unsigned version = req.version();

    servedAnswer served;
    try {
      served = co_await serve(app_, std::move(raw), connectionCtx);
    } catch (const std::exception&) {
      // A route that fails unexpectedly must not take the connection bookkeeping with it.
      served = {httpAnswer::text(500, "Internal Server Error"), true};
    }
    auto wec = co_await answers_.write(c->stream, served, version, keepAlive);
    if (wec || !keepAlive) break;
  }
  connectionCtx->cancel();
  boost::system::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
  std::lock_guard lock(mutex_);
  open_.erase(c);
}

}  // namespace monitor
