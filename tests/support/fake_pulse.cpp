/*
 * Answers HTTP requests on one background thread running io_, while the test sets replies and
 * inspects requests from its own. accept hands each connection to serve and queues the next
 * accept; serve reads one request head, gets a reply from handler_, writes it and calls itself
 * again for the same connection. mutex_ guards handler_ and lastRequest_, which both threads use.
 */
#include "support/fake_pulse.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace monitor::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

fakePulse::fakePulse(const std::string& address, unsigned short port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), port)), address_(address) {
  // With port 0 the system picks a free port, so the real one is read back.
  port_ = acceptor_.local_endpoint().port();
  handler_ = [](const std::string&) { return reply{answer("{}")}; };
  // Queued before the thread starts, since run returns at once when it has no work.
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

fakePulse::~fakePulse() {
  io_.stop();
  thread_.join();
}

std::string fakePulse::hostPort() const {
  return address_ + ":" + std::to_string(port_);
}

void fakePulse::respond(handler h) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(h);
}

std::string fakePulse::lastRequest() {
  std::lock_guard lock(mutex_);
  return lastRequest_;
}

std::string fakePulse::answer(const std::string& body, const std::string& extraHeaders,
                              unsigned status) {
  // Each extra header must bring its own "\r\n".
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

void fakePulse::accept() {
  auto s = std::make_shared<tcp::socket>(io_);
  acceptor_.async_accept(*s, [this, s](boost::system::error_code ec) {
    if (ec) return;
    ++connections_;
    serve(s);
    accept();
  });
}

void fakePulse::serve(std::shared_ptr<tcp::socket> s) {
  auto buf = std::make_shared<asio::streambuf>();
  asio::async_read_until(
      *s, *buf, "\r\n\r\n", [this, s, buf](boost::system::error_code ec, size_t n) {
        if (ec) return;
        std::string head(asio::buffers_begin(buf->data()), asio::buffers_begin(buf->data()) + n);
        buf->consume(n);
        ++requests_;
        std::string target;
        // "GET /data HTTP/1.1" gives "/data".
        if (auto sp = head.find(' '); sp != std::string::npos)
          target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        reply r;
        {
          std::lock_guard lock(mutex_);
          lastRequest_ = head;
          // The handler runs under the lock, so it must not call respond or lastRequest.
          r = handler_(target);
        }
        if (r.silent) {
          // Keep the socket open and unanswered until the peer gives up.
          auto sink = std::make_shared<std::array<char, 256>>();
          s->async_read_some(asio::buffer(*sink), [s, sink](boost::system::error_code, size_t) {});
          return;
        }
        auto raw = std::make_shared<std::string>(std::move(r.raw));
        asio::async_write(*s, asio::buffer(*raw),
                          [this, s, raw, close = r.close](boost::system::error_code ec, size_t) {
                            // Returning drops the last reference to the socket, which closes it.
                            if (ec || close) return;
                            serve(s);
                          });
      });
}

}  // namespace monitor::testing
