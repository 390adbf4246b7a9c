#pragma once
// The HTTP client of the private data source: a whole exchange within 1.8 s, no redirects
// followed, no proxy, no compression asked for, idle connections kept 6 s for reuse, reply
// headers up to 16 KiB and bodies up to 512 KiB.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"

namespace monitor {

struct pulseFetch {
  enum outcome { noReply, badBody, answered };
  outcome result = noReply;
  unsigned status = 0;
  std::string body;        // read only for status 200
  std::string serverTime;  // the X-Server-Time header, "" when absent
};

class pulseClient {
 public:
  static constexpr std::chrono::milliseconds exchangeLimit{1800};
  static constexpr std::chrono::seconds idleLimit{6};
  static constexpr std::size_t headerLimit = 16384;
  static constexpr std::size_t bodyLimit = 524288;

  pulseClient() = default;
  ~pulseClient();
  pulseClient(const pulseClient&) = delete;
  pulseClient& operator=(const pulseClient&) = delete;

  // GET http://hostPort + target. hostPort is a dotted IPv4 address with an optional port.
  boost::asio::awaitable<pulseFetch> get(contextPtr ctx, std::string hostPort, std::string target);

  // Closes every idle connection, so an I/O context that served requests can run dry.
  void closeIdle();
  std::size_t idleCount();

  struct connection;

 private:
  struct idleEntry {
    std::string key;
    std::shared_ptr<connection> conn;
  };

  std::shared_ptr<connection> take(const std::string& key);
  void keep(const std::string& key, std::shared_ptr<connection> conn);
  void expire(const std::shared_ptr<connection>& conn);

  std::mutex mutex_;
  std::vector<idleEntry> idle_;
};

}  // namespace monitor
