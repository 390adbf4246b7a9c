#pragma once
// The one HTTP client every AI probe goes through: a whole-request deadline, no redirects (a
// redirect is the answer), no proxy, no compressed transfer, no credentials, bounded headers and
// bodies, and keep-alive connections that are closed after a short idle time.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "core/context.h"

namespace monitor {

class probeClient {
 public:
  struct limits {
    steadyClock::duration request = std::chrono::milliseconds(850);  // connect to last body byte
    steadyClock::duration idle = std::chrono::seconds(6);
    std::size_t header = 16 * 1024;
    std::size_t body = 512 * 1024;
  };

  struct answer {
    int status = 0;         // 0 when the request failed or the body was too large
    bool bodyRead = false;  // the body below is the whole body
    std::string body;
  };

  explicit probeClient(limits l);
  probeClient() : probeClient(limits{}) {}
  // Closes every idle connection.
  ~probeClient();
  probeClient(const probeClient&) = delete;
  probeClient& operator=(const probeClient&) = delete;

  // GET path. The body is read for 200, and for 503 when read503 is set; otherwise only the
  // status comes back and the connection is dropped. Ends early when ctx does.
  boost::asio::awaitable<answer> fetch(boost::asio::ip::address_v4 addr, std::uint16_t port,
                                       contextPtr ctx, std::string_view path, bool read503);

  // For tests: connections opened so far, and connections now kept for reuse.
  std::uint64_t opened() const;
  std::size_t idle() const;

 private:
  struct pool;
  limits limits_;
  std::shared_ptr<pool> pool_;
};

}  // namespace monitor
