// Reverse names through the system resolver, on the blocking pool so no I/O thread waits.
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "flows/naming.h"

namespace monitor {

namespace ip = boost::asio::ip;
namespace asio = boost::asio;

resolverCache::lookupFn systemLookup(asio::thread_pool& pool) {
  // A lookup abandoned at its time limit still holds a pool thread until the resolver returns;
  // counting those too keeps a stuck resolver from taking the whole shared pool.
  auto busy = std::make_shared<std::atomic<int>>(0);
  return [&pool, busy](contextPtr, std::string address, resolverCache::lookupDone done) {
    if (busy->fetch_add(1) >= resolverCache::maxRunning) {
      busy->fetch_sub(1);
      return done(std::nullopt);
    }
    asio::post(pool, [address = std::move(address), done = std::move(done), busy] {
      struct release {
        std::atomic<int>& n;
        ~release() { n.fetch_sub(1); }
      } guard{*busy};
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
