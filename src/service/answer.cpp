#include "service/answer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <array>
#include <cstdint>
#include <utility>

namespace monitor {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto asTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

constexpr std::string_view contentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
    "img-src 'self' data:; font-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

// A body that is shared, immutable text: the message around it holds the text, not a copy.
struct sharedTextBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& text) { return text ? text->size() : 0; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& text) : text_(text) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (!text_ || text_->empty()) return boost::none;
      return std::make_pair(boost::asio::const_buffer(text_->data(), text_->size()), false);
    }

   private:
    const value_type& text_;
  };
};

template <class Body>
http::response<Body> toResponse(const servedAnswer& served, typename Body::value_type body,
                                unsigned version, bool keepAlive) {
  http::response<Body> res{static_cast<http::status>(served.answer.status), version};
  res.set(http::field::content_type, served.answer.contentType);
  if (served.secured) {
    res.set("Referrer-Policy", "no-referrer");
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", contentSecurityPolicy);
  }
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(body);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  return res;
}

}  // namespace

struct answerWriter::prepared {
  // What the bytes were built from; a shared answer with the same text, status, type and
  // headers has the same bytes.
  unsigned status;
  std::string contentType;
  bool secured;
  std::shared_ptr<const std::string> text;
  std::string header;  // status line and fields as Beast writes them, up to the blank line

  bool fits(const servedAnswer& s) const {
    return text == s.answer.shared && status == s.answer.status && secured == s.secured &&
           contentType == s.answer.contentType;
  }
};

answerWriter::answerWriter() = default;
answerWriter::~answerWriter() = default;

boost::asio::awaitable<beast::error_code> answerWriter::write(beast::tcp_stream& stream,
                                                              servedAnswer& served,
                                                              unsigned version, bool keepAlive) {
  if (!served.answer.shared) {
    auto res =
        toResponse<http::string_body>(served, std::move(served.answer.body), version, keepAlive);
    auto [ec, n] = co_await http::async_write(stream, res, asTuple);
    co_return ec;
  }
  if (version != 11 || !keepAlive) {
    auto res = toResponse<sharedTextBody>(served, served.answer.shared, version, keepAlive);
    auto [ec, n] = co_await http::async_write(stream, res, asTuple);
    co_return ec;
  }
  auto ready = last_.load();
  if (!ready || !ready->fits(served)) {
    // Several connections may build it at once after a new sample; each build is the same.
    auto res = toResponse<sharedTextBody>(served, served.answer.shared, version, keepAlive);
    http::fields::writer header(res.base(), res.version(), res.result_int());
    ready = std::make_shared<const prepared>(
        prepared{served.answer.status, served.answer.contentType, served.secured,
                 served.answer.shared, beast::buffers_to_string(header.get())});
    last_.store(ready);
  }
  // One gathered write of the kept header and the shared text, with the stream's deadline.
  const std::array<boost::asio::const_buffer, 2> bytes{boost::asio::buffer(ready->header),
                                                       boost::asio::buffer(*ready->text)};
  auto [ec, n] = co_await boost::asio::async_write(stream, bytes, asTuple);
  co_return ec;
}

}  // namespace monitor
