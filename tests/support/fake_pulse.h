#pragma once
// A private data source of our own for tests: an HTTP server on a given local address whose
// replies the test writes byte for byte.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace monitor::testing {

class fakePulse {
 public:
  struct reply {
    std::string raw;      // the whole reply as written to the socket
    bool silent = false;  // read the request, then never answer
    bool close = false;   // close the connection after the reply
  };
  using handler = std::function<reply(const std::string& target)>;

  explicit fakePulse(const std::string& address = "127.0.0.1", unsigned short port = 0);
  ~fakePulse();
  fakePulse(const fakePulse&) = delete;
  fakePulse& operator=(const fakePulse&) = delete;

  unsigned short port() const { return port_; }
  std::string hostPort() const;
  void respond(handler h);

  int requests() const { return requests_.load(); }
  int connections() const { return connections_.load(); }
  std::string lastRequest();

  // A 200 (or other status) reply with a Content-Length and any extra header lines.
  static std::string answer(const std::string& body, const std::string& extraHeaders = "",
                            unsigned status = 200);

 private:
  void accept();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> s);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string address_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  handler handler_;
  std::string lastRequest_;
  std::atomic<int> requests_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace monitor::testing
