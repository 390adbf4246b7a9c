#include "support/http_client.h"

#include <poll.h>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>

namespace monitor::testing {

namespace asio = boost::asio;

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
}  // namespace

testConnection::testConnection(unsigned short port) {
  boost::system::error_code ec;
  socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  connected_ = !ec;
}

void testConnection::sendRaw(const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
}

std::optional<httpReply> testConnection::request(const std::string& method,
                                                 const std::string& target, const std::string& host,
                                                 const std::string& origin,
                                                 const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!origin.empty()) req += "Origin: " + origin + "\r\n";
  if (!body.empty() || method == "POST")
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  sendRaw(req);
  return readReply();
}

std::optional<httpReply> testConnection::readReply(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  auto fill = [&]() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    boost::system::error_code ec;
    size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (ec || n == 0) return false;
    pending_.append(buf, n);
    return true;
  };
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return std::nullopt;
  httpReply reply;
  std::string head = pending_.substr(0, end);
  pending_.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  reply.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[lower(line.substr(0, colon))] = value;
    }
    pos = next + 2;
  }
  size_t length = reply.has("content-length") ? std::stoul(reply.headers["content-length"]) : 0;
  while (pending_.size() < length)
    if (!fill()) return std::nullopt;
  reply.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return reply;
}

bool testConnection::closedWithin(std::chrono::milliseconds limit) {
  pollfd p{socket_.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[256];
  boost::system::error_code ec;
  size_t n = socket_.read_some(asio::buffer(buf), ec);
  return ec || n == 0;
}

void testConnection::reset() {
  boost::system::error_code ec;
  socket_.set_option(asio::socket_base::linger(true, 0), ec);
  socket_.close(ec);
}

}  // namespace monitor::testing
