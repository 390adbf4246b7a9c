#pragma once
// Host names for the destinations of the flow map, looked up in the background and cached. A
// reply never waits for a lookup: a name shows up on a later poll once its lookup has finished.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/context.h"
#include "flows/edge_view.h"

namespace monitor {

// The address of a link's To text and the port suffix (":443") it carries, or nullopt when the
// text is not an address. IPv4-mapped IPv6 addresses come back as plain IPv4.
struct destinationParts {
  boost::asio::ip::address address;
  std::string suffix;
};
std::optional<destinationParts> destination(std::string_view to);

// The first name of a lookup answer made usable: one trailing dot removed, then 1-253 of ASCII
// letters, digits, '.', '-', '_'; nullopt otherwise.
std::optional<std::string> usableName(std::string_view name);

// Worth a reverse lookup: global unicast, not private, not unspecified, no zone.
bool lookupWorthy(const boost::asio::ip::address& a);

class resolverCache {
 public:
  using clock = std::chrono::steady_clock;
  // The answer of one lookup: names, or nullopt for a failure. Called at most once.
  using lookupDone = std::function<void(std::optional<std::vector<std::string>>)>;
  // Starts a reverse lookup of an address in its standard text form.
  using lookupFn = std::function<void(contextPtr, std::string address, lookupDone)>;

  static constexpr std::chrono::seconds pendingLife{120};
  static constexpr std::chrono::seconds foundLife{1200};
  static constexpr int maxRunning = 3;
  static constexpr std::size_t sweepAbove = 1023;
  static constexpr std::chrono::milliseconds lookupLimit{1500};

  resolverCache() = default;
  // Lookups run as tasks on ex; the clock is injectable for tests.
  void configure(boost::asio::any_io_executor ex, lookupFn lookup,
                 std::function<clock::time_point()> now = nullptr);

  void enable(bool on);
  void annotate(edgeView& view);

  // For tests and the reply path's own checks.
  int running();
  std::size_t size();

 private:
  struct reverseName {
    std::string host;
    clock::time_point until;
  };

  void resolve(boost::asio::ip::address address, std::uint64_t generation);
  void finish(const boost::asio::ip::address& address, std::uint64_t generation,
              const std::optional<std::vector<std::string>>& names);
  clock::time_point now() const { return now_ ? now_() : clock::now(); }

  std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::map<boost::asio::ip::address, reverseName>> entries_;
  int running_ = 0;
  std::uint64_t generation_ = 0;
  boost::asio::any_io_executor ex_;
  lookupFn lookup_;
  std::function<clock::time_point()> now_;
};

// The system resolver's address-to-name lookup, run on the blocking pool.
resolverCache::lookupFn systemLookup(boost::asio::thread_pool& pool);

}  // namespace monitor
