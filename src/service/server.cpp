#include "service/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "core/codec.h"
#include "core/wipe.h"
#include "service/heap.h"
#include "service/request_body.h"

namespace monitor {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// What a client that sent something unreadable gets before the connection closes.
http::response<http::string_body> badRequest(const beast::error_code& ec) {
  bool tooLarge = ec == http::error::header_limit;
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
void wipeConsumed(readBuffer& buffer) {
  std::string unread = beast::buffers_to_string(buffer.data());
  buffer.clear();
  auto whole = buffer.prepare(buffer.capacity());
  wipeBytes(whole.data(), whole.size());
  auto refill = buffer.prepare(unread.size());
  std::memcpy(refill.data(), unread.data(), unread.size());
  buffer.commit(unread.size());
  wipeBytes(unread.data(), unread.size());
}

// At most this much of a pipelined next request is read while a route runs.
constexpr std::size_t pipelinedLimit = 64 * 1024;

// A read that failed on what the client sent (not on its silence or its going away) is answered.
bool malformed(const beast::error_code& ec) {
  return ec != beast::error::timeout && ec != http::error::end_of_stream &&
         ec != asio::error::eof && ec != asio::error::operation_aborted &&
         ec != asio::error::connection_reset;
}

using requestParser = http::request_parser<reservedBody>;

// What a header may hold without drawing on the budget: far more than a page's requests need.
constexpr std::size_t headerShare = 8 * 1024;
// The most one request's header may take, start line and fields together.
constexpr std::size_t headerLimit = 1 << 20;

// Reads until the request's header is complete. What it holds past its own share comes out of
// the budget that all connections share; once that is spent the header is refused as too large.
asio::awaitable<beast::error_code> readHeader(beast::tcp_stream& stream, readBuffer& buffer,
                                              requestParser& parser, headerBudget& budget) {
  headerLease lease(budget, headerShare);
  constexpr std::size_t step = 4096;
  // The fields parsed so far are kept in the request: they count as much as the unparsed rest.
  std::size_t parsed = 0;
  for (;;) {
    if (buffer.size() != 0) {
      beast::error_code ec;
      try {
        std::size_t used = parser.put(buffer.data(), ec);
        buffer.consume(used);
        parsed += used;
      } catch (const std::length_error&) {
        // A field of more than 64 KiB does not fit the parser's record of it.
        co_return http::error::header_limit;
      }
      // The parser applies its own limit only to what it has not parsed yet, so a header of
      // many small fields, fed in pieces, would pass it: the whole is counted here.
      if (parsed > headerLimit) co_return http::error::header_limit;
      if (parser.is_header_done()) co_return beast::error_code{};
      if (ec && ec != http::error::need_more) co_return ec;
      if (parsed + buffer.size() >= headerLimit) co_return http::error::header_limit;
    }
    if (!lease.cover(parsed + buffer.size() + step)) co_return http::error::header_limit;
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(step), asTuple);
    buffer.commit(n);
    if (ec == asio::error::eof)
      co_return parser.got_some() || buffer.size() != 0 ? http::error::partial_message
                                                        : http::error::end_of_stream;
    if (ec) co_return ec;
  }
}

// Once this many connections were open at once, their memory is handed back to the system when
// no more than quietConnections stay open for quietFor. A page and a few tools stay far below.
constexpr std::size_t busyConnections = 256;
constexpr std::size_t quietConnections = 16;
constexpr auto quietFor = std::chrono::seconds(1);

bool temporaryAcceptError(const boost::system::error_code& ec) {
  using namespace boost::asio::error;
  return ec == no_descriptors || ec == no_buffer_space || ec == no_memory ||
         ec == connection_aborted || ec.value() == ENFILE || ec == try_again;
}

}  // namespace

struct httpServer::listener {
  explicit listener(runtime& rt) : acceptor(asio::make_strand(rt.accepting)) {}
  tcp::acceptor acceptor;
};

struct httpServer::connection {
  connection(tcp::socket s, contextPtr c, servingLoops::loop& l)
      : stream(std::move(s)), ctx(std::move(c)), home(l) {}
  beast::tcp_stream stream;
  // Ends with the process, when the server closes, and when the connection does.
  contextPtr ctx;
  // Counts the connection until it ends.
  servingLoops::loop& home;
};

// While a route works, a read on the socket tells at once when the client gives up: the end of
// the stream (or a failure) cancels the connection's context, and with it the work under the
// route. Bytes of a pipelined next request that arrive meanwhile stay in the buffer.
class httpServer::endWatch {
 public:
  endWatch(connection& c, readBuffer& buffer)
      : c_(c),
        buffer_(buffer),
        done_(c.stream.get_executor(), asio::steady_timer::time_point::max()) {}

  void start() {
    running_ = true;
    arm();
  }
  // Ends the read and waits for it: the buffer and the socket are the session's again.
  asio::awaitable<void> stop() {
    stopping_ = true;
    if (!running_) co_return;
    boost::system::error_code ignored;
    c_.stream.socket().cancel(ignored);
    co_await done_.async_wait(asTuple);
  }
  bool clientGone() const { return gone_; }

 private:
  void arm() {
    if (buffer_.size() >= pipelinedLimit) return finish();
    auto space = buffer_.prepare(4096);
    c_.stream.socket().async_read_some(space, [this](boost::system::error_code ec, std::size_t n) {
      buffer_.commit(n);
      if (ec && !stopping_) {
        gone_ = true;
        c_.ctx->cancel();
      }
      if (ec || stopping_) return finish();
      arm();
    });
  }
  void finish() {
    running_ = false;
    done_.cancel();
  }

  connection& c_;
  readBuffer& buffer_;
  asio::steady_timer done_;
  bool running_ = false;
  bool stopping_ = false;
  bool gone_ = false;
};

std::shared_ptr<httpServer> httpServer::create(runtime& rt, app& a, serverLimits limits) {
  return std::make_shared<httpServer>(token{}, rt, a, limits);
}

httpServer::httpServer(token, runtime& rt, app& a, serverLimits limits)
    : rt_(rt),
      app_(a),
      limits_(limits),
      headers_(limits.headerBudget),
      listener_(std::make_shared<listener>(rt)),
      listening_(listener_) {}

std::error_code httpServer::listen() {
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  tcp::acceptor& acceptor = listener_->acceptor;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  port_ = acceptor.local_endpoint(ec).port();
  if (ec) return ec;
  app_.host = "127.0.0.1:" + std::to_string(port_);
  return {};
}

void httpServer::start(contextPtr ctx, std::function<void(const std::error_code&)> onFailure) {
  ctx_ = std::move(ctx);
  auto ex = listener_->acceptor.get_executor();
  // Taken here, before the accept loop starts on its own thread: io, which times the quiet after
  // a load, must not run out of work meanwhile.
  auto work = asio::make_work_guard(rt_.io);
  asio::co_spawn(
      ex,
      acceptLoop(shared_from_this(), std::move(listener_), std::move(work), std::move(onFailure)),
      asio::detached);
}

void httpServer::close() {
  std::set<std::shared_ptr<connection>> open;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    open.swap(open_);
    if (auto l = listening_.lock()) {
      asio::post(l->acceptor.get_executor(), [l] {
        boost::system::error_code ignored;
        l->acceptor.close(ignored);
      });
    }
    // Queued under the lock: a connection not yet ended keeps its loop until then.
    for (auto& c : open) {
      asio::post(c->stream.get_executor(), [c] {
        boost::system::error_code ignored;
        c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        c->stream.close();
      });
    }
  }
  for (auto& c : open) c->ctx->cancel();
}

void httpServer::release(servingLoops::loop& home) {
  if (rt_.serving.done(home)) endRenewedLoops();
}

void httpServer::endRenewedLoops() {
  asio::post(rt_.blocking, [&loops = rt_.serving] {
    loops.reap();
    returnFreedMemory();
  });
}

asio::awaitable<void> httpServer::acceptLoop(
    std::shared_ptr<httpServer> self, std::shared_ptr<listener> l, ioWork work,
    std::function<void(const std::error_code&)> onFailure) {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    // Connections take turns on the serving loops. Nothing of the connection is made here but
    // the loop's record of its socket.
    servingLoops::loop& home = rt_.serving.take();
    boost::system::error_code ec;
    bool closed = false;
    const servingLoops::loop* servedOn = nullptr;
    {
      auto [accepted, socket] = co_await l->acceptor.async_accept(home.executor(), asTuple);
      ec = accepted;
      {
        std::lock_guard lock(mutex_);
        closed = closed_;
      }
      if (!closed && !ec) servedOn = handOver(self, std::move(socket), home);
    }
    // Only now, with the socket made on it gone, may the loop end.
    if (servedOn != &home) release(home);
    if (closed) co_return;
    // Cancelled by a renewal: the next accept waits on a fresh loop.
    if (ec == asio::error::operation_aborted) continue;
    if (ec) {
      if (!temporaryAcceptError(ec)) {
        if (onFailure) onFailure(ec);
        co_return;
      }
      // Out of descriptors or memory: wait a little and try again, as a busy server should.
      asio::steady_timer pause(l->acceptor.get_executor(), backoff);
      co_await pause.async_wait(asTuple);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
  }
}

servingLoops::loop* httpServer::handOver(const std::shared_ptr<httpServer>& self,
                                         tcp::socket socket, servingLoops::loop& home) {
  servingLoops::loop* to = &home;
  if (home.retiring()) {
    // The loops were renewed while the accept waited: the connection goes to a fresh one.
    to = &rt_.serving.take();
    boost::system::error_code failed;
    int fd = socket.release(failed);
    tcp::socket moved(to->executor());
    if (!failed) moved.assign(tcp::v4(), fd, failed);
    if (failed) {
      if (fd >= 0) ::close(fd);
      release(*to);
      return nullptr;
    }
    socket = std::move(moved);
  }
  asio::post(to->executor(), asio::bind_allocator(handoffAllocator<char>(handoff_),
                                                  [self, s = std::move(socket), to]() mutable {
                                                    self->serve(self, std::move(s), *to);
                                                  }));
  return to;
}

void httpServer::serve(std::shared_ptr<httpServer> self, tcp::socket socket,
                       servingLoops::loop& home) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto c = std::make_shared<connection>(std::move(socket),
                                        ctx_ ? ctx_->child() : context::background(), home);
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      c->stream.close();
      release(home);
      return;
    }
    open_.insert(c);
    if (open_.size() >= busyConnections) busy_ = true;
  }
  asio::co_spawn(c->stream.get_executor(), session(std::move(self), c), asio::detached);
}

void httpServer::ended(const std::shared_ptr<httpServer>& self,
                       const std::shared_ptr<connection>& c) {
  bool settle = false;
  {
    std::lock_guard lock(mutex_);
    open_.erase(c);
    if (busy_ && !settling_ && !closed_ && open_.size() <= quietConnections) {
      settling_ = true;
      settle = true;
    }
  }
  release(c->home);
  if (settle) asio::co_spawn(rt_.io, releaseWhenQuiet(self), asio::detached);
}

// The heap that thousands of sessions used stays resident in free holes between the few blocks
// still in use; once the load has passed, the holes go back to the system. The loops that served
// the load are renewed too: what stays with a loop until it ends goes with its last connection.
asio::awaitable<void> httpServer::releaseWhenQuiet(std::shared_ptr<httpServer> self) {
  asio::steady_timer wait(rt_.io, quietFor);
  co_await wait.async_wait(asTuple);
  {
    std::lock_guard lock(mutex_);
    settling_ = false;
    // Busy again: the next quiet moment tries again.
    if (closed_ || open_.size() > quietConnections) co_return;
    busy_ = false;
  }
  rt_.serving.renew();
  endRenewedLoops();
  // The accept under way counts on an old loop, which could then wait for the next client.
  if (auto l = listening_.lock()) {
    asio::post(l->acceptor.get_executor(), [l] {
      boost::system::error_code ignored;
      l->acceptor.cancel(ignored);
    });
  }
}

asio::awaitable<void> httpServer::session(std::shared_ptr<httpServer> self,
                                          std::shared_ptr<connection> c) {
  readBuffer buffer;
  bool first = true;
  bool unreadBody = false;  // the client may still be sending what will never be read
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
    requestParser parser;
    parser.header_limit(headerLimit);
    // The body's limit depends on the route, known once the gate has seen the header.
    parser.body_limit(boost::none);
    parser.eager(false);
    beast::error_code hec = co_await readHeader(c->stream, buffer, parser, headers_);
    const auto& head = parser.get();
    // Two Host headers leave it open which one the gate would judge.
    if (!hec && head.count(http::field::host) > 1) hec = http::error::bad_field;
    if (hec) {
      if (malformed(hec)) {
        c->stream.expires_after(limits_.write);
        auto refusal = badRequest(hec);
        co_await http::async_write(c->stream, refusal, asTuple);
      }
      // The rest of a header too large to hold may still be on its way.
      unreadBody = hec == http::error::header_limit;
      break;
    }
    rawRequest raw;
    raw.method = std::string(head.method_string());
    raw.target = std::string(head.target());
    raw.host = std::string(head[http::field::host]);
    raw.origin = std::string(head[http::field::origin]);
    for (const auto& f : head)
      raw.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    bool keepAlive = head.keep_alive();
    unsigned version = head.version();
    admission admitted = admit(app_, raw);

    // The write limit covers the body, the route and the answer, as it starts with the header.
    c->stream.expires_after(limits_.write);
    // A refused request's body is read past (up to the general limit) to keep the connection.
    std::size_t limit = admitted.refusal ? bodyLimit : admitted.bodyLimit;
    bool tooLarge = parser.content_length() && *parser.content_length() > limit;
    bool hadBody = !parser.is_done();
    auto& body = parser.get().body();
    body.keep = !admitted.refusal && admitted.keepsBody;
    if (body.keep) body.bytes.reserve(limit);
    if (!tooLarge && !parser.is_done()) {
      parser.body_limit(limit);
      auto [bec, bn] = co_await http::async_read(c->stream, buffer, parser, asTuple);
      tooLarge = bec == http::error::body_limit;
      if (bec && !tooLarge) {
        // A malformed chunk size, say: the client hears why before the connection ends.
        if (malformed(bec)) {
          auto refusal = badRequest(bec);
          co_await http::async_write(c->stream, refusal, asTuple);
        }
        break;
      }
    }
    // The rest of a body over its limit is never read: the connection ends with this answer.
    if (tooLarge) {
      keepAlive = false;
      unreadBody = true;
    }
    // A body may carry a router password: the bytes read for it are wiped once it is parsed.
    if (hadBody) wipeConsumed(buffer);

    httpRequest request;
    // The body's one buffer goes over to the request, and is wiped on every way out.
    struct wipeOnExit {
      std::string& bytes;
      ~wipeOnExit() { wipe(bytes); }
    } wipeBody{request.body};
    servedAnswer served;
    if (admitted.refusal) {
      served = std::move(*admitted.refusal);
    } else {
      request = routeRequest(app_, raw);
      request.bodyTooLarge = tooLarge;
      if (!tooLarge) request.body = std::move(body.bytes);
      // Only work that may take a while is watched; the sample and the page files answer at once.
      std::optional<endWatch> watch;
      if (!unreadBody && routed(app_, request)) {
        watch.emplace(*c, buffer);
        watch->start();
      }
      try {
        served = co_await dispatch(app_, request, connectionCtx);
      } catch (const std::exception&) {
        // A route that fails unexpectedly must not take the connection bookkeeping with it.
        served = {httpAnswer::text(500, "Internal Server Error"), true};
      }
      if (watch) {
        co_await watch->stop();
        if (watch->clientGone()) keepAlive = false;
      }
    }
    // A renewed loop ends with its last connection; the client comes back on a fresh one.
    if (c->home.retiring()) keepAlive = false;
    auto wec = co_await answers_.write(c->stream, served, version, keepAlive);
    if (wec || !keepAlive) break;
  }
  connectionCtx->cancel();
  boost::system::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (unreadBody) {
    // What the client still sends is read and dropped for a moment, so that closing with it
    // unread does not reset the connection before the client has taken the answer.
    c->stream.expires_after(std::chrono::seconds(1));
    std::array<char, 4096> sink;
    for (std::size_t drained = 0; drained < bodyLimit;) {
      auto [dec, dn] = co_await c->stream.async_read_some(asio::buffer(sink), asTuple);
      if (dec) break;
      drained += dn;
    }
    wipeBytes(sink.data(), sink.size());  // a login body over its limit passed through
  }
  c->stream.close();
  ended(self, c);
}

}  // namespace monitor
