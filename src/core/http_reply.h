#pragma once
// The header of the answer an HTTP client reads, past the interim replies that may come first.
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/errc.hpp>

namespace monitor {

using replyParser = boost::beast::http::response_parser<boost::beast::http::string_body>;

// 101 switches protocols, which no client here asks for: like any other status it is the
// answer.
inline bool interimStatus(unsigned status) {
  return status >= 100 && status < 200 && status != 101;
}
inline constexpr int interimLimit = 8;

struct answerHeader {
  boost::system::error_code error;  // protocol_error after more than interimLimit interims
  int interims = 0;                 // interim replies passed over
};

// Reads the answer's header into reply. Interim replies ("100 Continue", "103 Early Hints") may
// precede it; each gets a parser of its own, set up by configure, and is passed over, a bounded
// number of times.
template <class Stream, class Buffer, class Configure>
boost::asio::awaitable<answerHeader> readAnswerHeader(Stream& stream, Buffer& buffer,
                                                      std::optional<replyParser>& reply,
                                                      Configure configure) {
  answerHeader out;
  for (;;) {
    configure(reply.emplace());
    auto [ec, n] = co_await boost::beast::http::async_read_header(
        stream, buffer, *reply, boost::asio::as_tuple(boost::asio::use_awaitable));
    out.error = ec;
    if (ec || !interimStatus(reply->get().result_int())) co_return out;
    if (++out.interims > interimLimit) {
      out.error = make_error_code(boost::system::errc::protocol_error);
      co_return out;
    }
  }
}

}  // namespace monitor
