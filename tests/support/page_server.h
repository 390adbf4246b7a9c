#pragma once
// A tiny HTTP server on 127.0.0.1 that serves fixed pages by path, for tests of a web view.
#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace monitor::testing {

class pageServer {
 public:
  // pages: path ("/a/") -> HTML body; anything else answers 404.
  explicit pageServer(std::map<std::string, std::string> pages);
  ~pageServer();
  pageServer(const pageServer&) = delete;
  pageServer& operator=(const pageServer&) = delete;

  // "http://127.0.0.1:PORT" + path
  std::string url(const std::string& path) const;

 private:
  void serve();
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace monitor::testing
