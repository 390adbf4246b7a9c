/*
 * Performs HTTP GET requests to an IPv4 host and keeps finished connections for reuse. get takes
 * an idle connection or makes a new one, runs exchange on that connection's strand, and then
 * either returns it to the idle list, tries again or lets it go. The idle list is shared and
 * guarded by mutex_, while streams and timers are used on their connection's strand. One deadline
 * covers both attempts.
 */
#include "flows/pulse_client.h"

#include <charconv>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/http_reply.h"

namespace monitor {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// strand must stay declared before stream and idleTimer, which are constructed from it. The buffer
// lives as long as the connection, as it may hold bytes read beyond one message.
struct pulseClient::connection {
  explicit connection(const asio::any_io_executor& ex)
      : strand(asio::make_strand(ex)), stream(strand), idleTimer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  asio::steady_timer idleTimer;
};

namespace {

// Makes operations return their error code as a value, so that exchange can tell the failures
// apart without exceptions.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Port 80 applies when no colon is present; "0", "65536" and an empty port are refused. The host
// must be an IPv4 address in digits, since no name is resolved.
bool parseHostPort(const std::string& text, tcp::endpoint& out) {
  std::string host = text;
  unsigned port = 80;
  if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    std::string_view p(text.data() + colon + 1, text.size() - colon - 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (ec != std::errc{} || end != p.data() + p.size() || port == 0 || port > 65535) return false;
  }
  boost::system::error_code ec;
  auto addr = asio::ip::make_address_v4(host, ec);
  if (ec) return false;
  out = tcp::endpoint(addr, static_cast<unsigned short>(port));
  return true;
}

// The peer closed a kept connection before answering: worth one more try on a fresh one.
bool staleReuse(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

// Both flags start false, so an early return from exchange means neither a second try nor a kept
// connection.
struct exchangeResult {
  pulseFetch fetch;
  bool retry = false;
  bool reusable = false;
};

asio::awaitable<exchangeResult> exchange(std::shared_ptr<pulseClient::connection> c, contextPtr ctx,
                                         tcp::endpoint ep, std::string hostPort, std::string target,
                                         steadyClock::time_point deadline, bool reused) {
  exchangeResult out;
  c->idleTimer.cancel();
  std::weak_ptr<pulseClient::connection> weak = c;
  // The hook may run on another thread, so it posts the close to the strand instead of touching
  // the stream. The weak pointer keeps the hook from prolonging the connection's life.
  auto hook = ctx->onCancel([weak] {
    if (auto conn = weak.lock()) asio::post(conn->strand, [conn] { conn->stream.close(); });
  });
  // Tested after the hook is set, so a cancellation that came earlier is still noticed.
  if (ctx->cancelled()) co_return out;

  if (!reused) {
    c->stream.expires_at(deadline);
    auto [ec] = co_await c->stream.async_connect(ep, tuple);
    if (ec) co_return out;
  }

  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, hostPort);
  // Set again for the write because a reused stream skipped the connect branch and would still
  // carry the deadline of its previous exchange.
  c->stream.expires_at(deadline);
  if (auto [ec, n] = co_await http::async_write(c->stream, req, tuple); ec) {
    out.retry = reused && staleReuse(ec);
    co_return out;
  }

  std::optional<replyParser> reply;
  auto [headerError, interims] =
      co_await readAnswerHeader(c->stream, c->buffer, reply, [](replyParser& p) {
        p.header_limit(pulseClient::headerLimit);
        p.body_limit(pulseClient::bodyLimit);
      });
  auto& parser = *reply;
  // A declared length above the cap fails here, with the header itself read whole.
  bool tooLarge = headerError == http::error::body_limit && parser.is_header_done();
  if (headerError && !tooLarge) {
    // A retry is allowed only if no part of an answer arrived: no interim reply and no byte left
    // in the buffer. Otherwise the server had already begun to respond on this connection.
    out.retry = reused && interims == 0 && staleReuse(headerError) && c->buffer.size() == 0;
    co_return out;
  }
  out.fetch.status = parser.get().result_int();
  out.fetch.result = pulseFetch::answered;
  if (auto it = parser.get().find("X-Server-Time"); it != parser.get().end())
    out.fetch.serverTime = std::string(it->value());
  // Another status is the answer as it stands; its body is not read and the connection ends.
  if (out.fetch.status != 200) co_return out;

  if (tooLarge) {
    // The status is known but the body stays unread, so the connection cannot serve another
    // request and reusable remains false.
    out.fetch.result = pulseFetch::badBody;
    co_return out;
  }
  if (auto [ec, n] = co_await http::async_read(c->stream, c->buffer, parser, tuple); ec) {
    out.fetch.result = pulseFetch::badBody;
    co_return out;
  }
  out.fetch.body = std::move(parser.get().body());
  // The cancel hook may already have posted a close for this stream, so a cancelled exchange does
  // not offer its connection for reuse.
  out.reusable = parser.get().keep_alive() && !ctx->cancelled();
  co_return out;
}

}  // namespace

pulseClient::~pulseClient() {
  closeIdle();
}

std::shared_ptr<pulseClient::connection> pulseClient::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Searches from the back, where keep appends, so the most recently used connection is preferred.
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->key != key) continue;
    auto conn = std::move(it->conn);
    // A reverse iterator's base() points one element further on; stepping next first makes it name
    // the element just found.
    idle_.erase(std::next(it).base());
    return conn;
  }
  return nullptr;
}

void pulseClient::keep(const std::string& key, std::shared_ptr<connection> conn) {
  // The idle timer belongs to the connection's strand; a later exchange on the same strand
  // cancels it before use.
  {
    std::lock_guard lock(mutex_);
    idle_.push_back({key, conn});
  }
  asio::post(conn->strand, [this, conn] {
    conn->idleTimer.expires_after(idleLimit);
    std::weak_ptr<connection> weak = conn;
    // The wait holds only a weak pointer, so a pending timer does not keep the connection alive. A
    // cancelled wait arrives with an error and does nothing.
    conn->idleTimer.async_wait([this, weak](boost::system::error_code ec) {
      if (ec) return;
      if (auto c = weak.lock()) expire(c);
    });
  });
}

void pulseClient::expire(const std::shared_ptr<connection>& conn) {
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->conn == conn) {
        idle_.erase(it);
        found = true;
        break;
      }
    }
  }
  // If the entry is gone, take has handed the connection to an exchange or closeIdle has claimed
  // it, so it must not be closed here.
  if (found) conn->stream.close();
}

void pulseClient::closeIdle() {
  std::vector<idleEntry> all;
  {
    std::lock_guard lock(mutex_);
    // Emptying the list under the lock leaves each connection with one owner; the posts then run
    // without holding it.
    all.swap(idle_);
  }
  for (auto& e : all) {
    auto conn = e.conn;
    // The stream belongs to its strand, so the close is posted there; the captured pointer keeps
    // the connection alive until it runs.
    asio::post(conn->strand, [conn] {
      conn->idleTimer.cancel();
      conn->stream.close();
    });
  }
}

std::size_t pulseClient::idleCount() {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

asio::awaitable<pulseFetch> pulseClient::get(contextPtr ctx, std::string hostPort,
                                             std::string target) {
  auto deadline = steadyClock::now() + exchangeLimit;
  tcp::endpoint ep;
  if (!parseHostPort(hostPort, ep)) co_return pulseFetch{};
  // Built from the parsed endpoint, so an address given with and without ":80" shares the same
  // idle connections.
  std::string key = ep.address().to_string() + ":" + std::to_string(ep.port());
  auto ex = co_await asio::this_coro::executor;
  try {
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto conn = take(key);
      bool reused = conn != nullptr;
      if (!conn) conn = std::make_shared<connection>(ex);
      // Running on the connection's strand keeps the exchange from overlapping a close posted by
      // the cancel hook.
      exchangeResult r = co_await asio::co_spawn(
          conn->strand, exchange(conn, ctx, ep, hostPort, target, deadline, reused),
          asio::use_awaitable);
      if (r.retry && steadyClock::now() < deadline) continue;
      if (r.reusable) keep(key, conn);
      co_return std::move(r.fetch);
    }
  } catch (const std::exception&) {
  }
  co_return pulseFetch{};
}

}  // namespace monitor
