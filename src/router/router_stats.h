#pragma once
// One live router session and its RouterOS reading: metadata tables every 15 s, three commands
// per reading, byte counters turned into rates, the connection table turned into links between
// LAN devices and remote addresses, upstream channels and the device list.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "router/router_api.h"

namespace monitor {

struct edgeView;
struct routerInfo;
class routerSession;

// Serialises readings across suspension points (a std::mutex cannot be held over co_await).
class asyncMutex {
 public:
  explicit asyncMutex(asio::any_io_executor ex) : slot_(std::move(ex), 1) {}
  asio::awaitable<void> lock();
  void unlock();

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// What a session needs from the OpenWrt reader; its state record implements it.
struct openWrtSide {
  virtual ~openWrtSide() = default;
  // One reading into view; the caller holds mu (or owns an unpublished session).
  virtual asio::awaitable<std::error_code> read(routerSession& session, edgeView& view) = 0;
  // Closes the SSH transport, then the access point's session, if any.
  virtual void close() = 0;
};

struct counterPair {
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};

// Counters of one measurement by key. Keys and nodes live in one arena that is released whole
// when the next measurement replaces the table, so a 16,384-row reading allocates almost nothing.
struct counterTable {
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::pmr::string, counterPair> map{&arena};
};

struct ipv4Prefix {
  std::uint32_t network = 0;  // host order, already masked
  int bits = 0;
  bool contains(std::uint32_t address) const;
};

class routerSession {
 public:
  using clock = std::chrono::steady_clock;

  explicit routerSession(asio::any_io_executor ex) : mu(std::move(ex)) {}
  routerSession(const routerSession&) = delete;
  routerSession& operator=(const routerSession&) = delete;
  ~routerSession();

  // The locked reading used by the flow view; failures become an edgeView with Error.
  asio::awaitable<edgeView> read();
  // One complete reading; the caller holds mu or owns a session nobody else sees yet.
  asio::awaitable<std::error_code> sample(edgeView& view);
  // Rereads the RouterOS metadata tables.
  asio::awaitable<std::error_code> refresh();
  // Raw rows to rates, channels, links and devices (shared with the OpenWrt reader).
  void measure(clock::time_point now, const routerInfo& info, const std::vector<rosRow>& interfaces,
               const std::vector<rosRow>& connections, edgeView& view);
  // Whether the address is a LAN client of the router.
  bool client(std::string_view ip) const;
  // Closes the connection once; later calls do nothing. Safe from any task.
  void close();
  bool isClosed() const { return closed.load(); }

  std::shared_ptr<openWrtSide> ow;
  std::string address;
  std::string protectedText;  // the stored-access text prepared at login; empty when none
  asyncMutex mu;
  std::atomic<bool> closed{false};
  std::unique_ptr<rosWire> wire;
  clock::time_point last{};
  clock::time_point metadata{};
  clock::time_point trackingChecked{};
  std::string tracking;
  std::optional<bool> activeIPv4;
  std::string gateway;
  std::unique_ptr<counterTable> previous = std::make_unique<counterTable>();
  std::map<std::string, std::string, std::less<>> names;
  std::map<std::string, std::string, std::less<>> signals;
  std::map<std::string, std::string, std::less<>> bands;
  std::optional<std::int64_t> temp;
  std::set<std::string, std::less<>> self;
  std::set<std::string, std::less<>> wan;
  std::vector<ipv4Prefix> networks;
  // The PC's default gateways; the system's own list when unset (tests put theirs here).
  std::function<std::vector<std::string>()> defaultGateways;
};

// The address part of a RouterOS address ("a.b.c.d" or "a.b.c.d:port"); empty when not IPv4.
std::string rosIP(std::string_view text);

}  // namespace monitor
