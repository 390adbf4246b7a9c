#pragma once
// A plain blocking HTTP/1.1 client for tests: one connection, raw bytes or whole requests,
// every read bounded by a time limit.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace monitor::testing {

struct httpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

class testConnection {
 public:
  testConnection(unsigned short port);
  bool connected() const { return connected_; }
  void sendRaw(const std::string& bytes);
  // Sends a request with the given Host (and Origin, when not empty) and reads the reply.
  std::optional<httpReply> request(const std::string& method, const std::string& target,
                                   const std::string& host, const std::string& origin = "",
                                   const std::string& body = "");
  std::optional<httpReply> readReply(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // True when the server closes the connection within the limit.
  bool closedWithin(std::chrono::milliseconds limit);
  // Closes at once with a reset, as a client that goes away without a goodbye.
  void reset();

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  bool connected_ = false;
  std::string pending_;
};

}  // namespace monitor::testing
