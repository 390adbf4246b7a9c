// Reverse names through the system resolver, on the blocking pool so no I/O thread waits.
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "flows/naming.h"

namespace monitor {

namespace ip = boost::asio::ip;
namespace asio = boost::asio;

resolverCache::lookupFn systemLookup(asio::thread_pool& pool) {
  return [&pool](contextPtr, std::string address, resolverCache::lookupDone done) {
    asio::post(pool, [address = std::move(address), done = std::move(done)] {
      boost::system::error_code ec;
      auto a = ip::make_address(address, ec);
      if (ec) return done(std::nullopt);
      ip::tcp::endpoint ep(a, 0);
      char host[NI_MAXHOST];
      int rc = ::getnameinfo(ep.data(), static_cast<socklen_t>(ep.size()), host, sizeof host,
                             nullptr, 0, NI_NAMEREQD);
      if (rc != 0) return done(std::nullopt);
      done(std::vector<std::string>{host});
    });
  };
}

}  // namespace monitor
