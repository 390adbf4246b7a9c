#pragma once
// An answer on the wire. A body of shared text is written straight from that text, and the
// header before it is serialised once and kept until the text changes: every answer to one
// published sample shares one header as well as one body.
#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "service/app.h"

namespace monitor {

class answerWriter {
 public:
  answerWriter();
  ~answerWriter();

  // Writes served as the answer to a request of that HTTP version and keep-alive wish.
  boost::asio::awaitable<boost::beast::error_code> write(boost::beast::tcp_stream& stream,
                                                         servedAnswer& served, unsigned version,
                                                         bool keepAlive);

 private:
  struct prepared;
  // The last shared answer's header bytes, for HTTP/1.1 with keep-alive, which is what every poll
  // of the page sends; other requests get a message of their own around the same text.
  std::atomic<std::shared_ptr<const prepared>> last_;
};

}  // namespace monitor
