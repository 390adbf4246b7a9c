/*
 * Sends GET requests over pooled keep-alive connections and reduces each result to a status and
 * perhaps a body. A fetch takes an idle connection for its address or makes a new one, runs the
 * exchange on that connection's strand, and puts the connection back if it can carry another
 * request. A reused connection that the server had already closed is replaced once by a fresh one,
 * under the same deadline. The pool is shared between concurrent fetches under a mutex, while
 * stream operations are serialised by the strand. The client must outlive its running fetches,
 * which return to its pool after the exchange.
 */
#include "ai/probe_client.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/http_reply.h"

namespace monitor {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using strandType = asio::strand<asio::any_io_executor>;

namespace {

// One keep-alive connection. Its stream lives on its own strand; every operation on it, and the
// cancel that a context end posts, run there.
struct connection {
  explicit connection(strandType s) : strand(s), stream(s) {}
  strandType strand;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;  // bytes after the previous answer belong to the next one
};

// The default value means failure: status 0, connection dropped, no second try. The early returns
// in exchange rely on that.
struct outcome {
  probeClient::answer answer;
  bool keep = false;   // the connection may carry another request
  bool retry = false;  // a reused connection failed before any answer byte arrived
};

// Passed by value so that the coroutine owns its strings. Between attempts fetch changes only
// fresh, so a second try gets what is left of the deadline, not a new one.
struct exchangeArgs {
  tcp::endpoint to;
  std::string host;
  std::string path;
  steadyClock::time_point deadline;
  bool fresh = true;
  bool read503 = false;
  probeClient::limits limits;
};

// Errors a server causes by closing a kept connection. A timeout is not among them, so a spent
// deadline leads to no retry.
bool peerClosed(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

// One request and answer on c, run on c's strand.
asio::awaitable<outcome> exchange(std::shared_ptr<connection> c, contextPtr ctx, exchangeArgs a) {
  outcome out;
  auto& s = c->stream;
  // One absolute time for connect, write and both reads; it also replaces the deadline left by the
  // connection's previous request.
  s.expires_at(a.deadline);
  std::weak_ptr<connection> weak = c;
  // The context may end on another thread, so the cancel is posted to the strand. The weak pointer
  // keeps the callback from prolonging the connection's life.
  auto stop = ctx->onCancel([ex = c->strand, weak] {
    asio::post(ex, [weak] {
      if (auto alive = weak.lock()) alive->stream.cancel();
    });
  });
  auto use = asio::as_tuple(asio::use_awaitable);
  beast::error_code ec;

  if (a.fresh) {
    // A cancel stops just the operation pending at that moment. One that lands between two
    // operations stops nothing, so the flag is checked again before each.
    if (ctx->cancelled()) co_return out;
    std::tie(ec) = co_await s.async_connect(a.to, use);
    if (ec) co_return out;
  }

  // No Accept-Encoding (no compressed transfer) and no Authorization: the probe carries nothing
  // a server could mistake for credentials.
  http::request<http::empty_body> req{http::verb::get, a.path, 11};
  req.set(http::field::host, a.host);
  req.set(http::field::user_agent, "MONITOR");
  if (ctx->cancelled()) co_return out;
  std::tie(ec, std::ignore) = co_await http::async_write(s, req, use);
  if (ec) {
    out.retry = !a.fresh && peerClosed(ec);
    co_return out;
  }

  if (ctx->cancelled()) co_return out;
  std::optional<replyParser> reply;
  auto header = co_await readAnswerHeader(s, c->buffer, reply, [&](replyParser& p) {
    p.header_limit(static_cast<std::uint32_t>(a.limits.header));
    p.body_limit(boost::none);  // the body limit applies only to bodies that are read
  });
  // Read even when the header failed, so readAnswerHeader must leave a parser in reply in either
  // case.
  auto& p = *reply;
  if (header.error) {
    // Any byte of an answer, interim replies included, shows that the server took up the request,
    // and then it is not sent again.
    out.retry = !a.fresh && header.interims == 0 && !p.got_some() && peerClosed(header.error);
    co_return out;
  }

  int status = static_cast<int>(p.get().result_int());
  if (status != 200 && !(a.read503 && status == 503)) {
    out.answer.status = status;  // the body stays unread; the connection is dropped
    co_return out;
  }
  // A declared length over the limit fails before any body is read: with 524288 allowed, 524289 is
  // refused. A chunked body declares none and is stopped by the parser's limit below.
  if (auto length = p.content_length(); length && *length > a.limits.body) co_return out;
  p.body_limit(a.limits.body);
  if (!p.is_done()) {
    if (ctx->cancelled()) co_return out;
    std::tie(ec, std::ignore) = co_await http::async_read(s, c->buffer, p, use);
    if (ec) co_return out;
  }
  out.answer.status = status;
  out.answer.bodyRead = true;
  // After ctx ends, a cancel is posted to this stream; a kept connection could carry it into the
  // next request.
  out.keep = p.keep_alive() && !ctx->cancelled();
  out.answer.body = std::move(p.get().body());
  co_return out;
}

}  // namespace

// Idle connections by "address:port", each with the timer that closes it.
struct probeClient::pool : std::enable_shared_from_this<probeClient::pool> {
  struct entry {
    std::shared_ptr<connection> conn;
    std::shared_ptr<asio::steady_timer> timer;
  };

  mutable std::mutex mutex;
  std::multimap<std::string, entry> idle;
  std::atomic<std::uint64_t> opened{0};

  // Erasing the entry under the lock gives the caller sole use of the connection. If its timer has
  // already fired, expire finds no entry and leaves the connection alone.
  std::shared_ptr<connection> take(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto e = std::move(it->second);
    idle.erase(it);
    asio::post(e.conn->strand, [t = e.timer] { t->cancel(); });
    return e.conn;
  }

  void put(const std::string& key, std::shared_ptr<connection> c, steadyClock::duration after) {
    auto timer = std::make_shared<asio::steady_timer>(c->strand, after);
    std::weak_ptr<pool> self = weak_from_this();
    std::weak_ptr<connection> weak = c;
    // The wait starts before the entry can be taken, so a take's cancel always finds it.
    std::lock_guard lock(mutex);
    // The handler owns the timer, which must live until the wait completes, but holds pool and
    // connection weakly so that a pending wait keeps neither alive.
    timer->async_wait([self, weak, timer](beast::error_code ec) {
      if (ec) return;
      auto p = self.lock();
      auto conn = weak.lock();
      if (p && conn) p->expire(conn);
    });
    idle.emplace(key, entry{std::move(c), timer});
  }

  // Closes c if it is still waiting for reuse.
  void expire(const std::shared_ptr<connection>& c) {
    std::lock_guard lock(mutex);
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      // Compared by pointer, because several idle connections can share one key.
      if (it->second.conn == c) {
        beast::error_code ignored;
        c->stream.socket().close(ignored);
        idle.erase(it);
        return;
      }
    }
  }

  void closeAll() {
    std::multimap<std::string, entry> all;
    {
      std::lock_guard lock(mutex);
      all.swap(idle);
    }
    for (auto& [key, e] : all) {
      beast::error_code ignored;
      e.conn->stream.socket().close(ignored);
      asio::post(e.conn->strand, [t = e.timer] { t->cancel(); });
    }
  }
};

probeClient::probeClient(limits l) : limits_(l), pool_(std::make_shared<pool>()) {}

probeClient::~probeClient() {
  pool_->closeAll();
}

std::uint64_t probeClient::opened() const {
  return pool_->opened.load();
}

std::size_t probeClient::idle() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->idle.size();
}

asio::awaitable<probeClient::answer> probeClient::fetch(asio::ip::address_v4 addr,
                                                        std::uint16_t port, contextPtr ctx,
                                                        std::string_view path, bool read503) {
  if (ctx->cancelled()) co_return answer{};
  exchangeArgs args;
  args.to = tcp::endpoint(addr, port);
  args.host = addr.to_string() + ":" + std::to_string(port);
  args.path = std::string(path);
  args.deadline = steadyClock::now() + limits_.request;
  // The earlier of the two wins: with 850 ms per request and 200 ms left in ctx, the request gets
  // 200 ms.
  if (auto d = ctx->deadline()) args.deadline = std::min(args.deadline, *d);
  args.read503 = read503;
  args.limits = limits_;

  auto home = co_await asio::this_coro::executor;
  // The second round skips the pool and is therefore fresh, and a fresh connection does not ask
  // for a retry, so two rounds suffice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto conn = attempt == 0 ? pool_->take(args.host) : nullptr;
    args.fresh = conn == nullptr;
    if (!conn) {
      conn = std::make_shared<connection>(asio::make_strand(home));
      // Counted before the connect, so a refused connection counts as opened too.
      pool_->opened.fetch_add(1);
    }
    outcome out;
    try {
      out = co_await asio::co_spawn(conn->strand, exchange(conn, ctx, args), asio::use_awaitable);
    } catch (const std::exception&) {
      co_return answer{};
    }
    if (out.retry) continue;
    if (out.keep) pool_->put(args.host, conn, limits_.idle);
    co_return std::move(out.answer);
  }
  co_return answer{};
}

}  // namespace monitor
