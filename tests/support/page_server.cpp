/*
 * Answers HTTP requests one at a time on a background thread, from a page map fixed at
 * construction. The constructor binds a loopback socket and starts the thread, which runs serve()
 * until the destructor sets the stop flag. The map, the descriptor and the port are set before the
 * thread starts and only read while it runs, so just the flag has to be atomic.
 */
#include "support/page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace monitor::testing {

pageServer::pageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

pageServer::~pageServer() {
  stop_ = true;
  // Joined before the close, because serve() still polls and accepts on fd_.
  thread_.join();
  close(fd_);
}

std::string pageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void pageServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The timeout bounds how long an idle server takes to notice stop_.
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string request;
    char buf[2048];
    // One request per connection, read until the end of its header (bounded).
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto sp = request.find(' ');
    auto sp2 = request.find(' ', sp + 1);
    // "GET /a/ HTTP/1.1" has its spaces at 3 and 7, so substr(4, 3) gives "/a/".
    std::string path = sp == std::string::npos || sp2 == std::string::npos
                           ? std::string()
                           : request.substr(sp + 1, sp2 - sp - 1);
    auto page = pages_.find(path);
    std::string body = page == pages_.end() ? "not found" : page->second;
    std::string head =
        std::string(page == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string answer = head + body;
    std::size_t sent = 0;
    // write may take only part of the answer, so the rest is sent from where it stopped.
    while (sent < answer.size()) {
      ssize_t n = write(c, answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(c);
  }
}

}  // namespace monitor::testing
