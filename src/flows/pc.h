#pragma once
// Connections of this PC grouped by process, and the TCP ports its processes listen on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "flows/edge_view.h"

namespace monitor {

// One row of a TCP table, whatever the platform's table looks like.
struct tcpRow {
  bool established = false;
  bool listening = false;
  boost::asio::ip::address local;
  std::uint16_t localPort = 0;
  boost::asio::ip::address remote;
  std::uint16_t remotePort = 0;
  std::uint32_t pid = 0;  // owning process, 0 when not known
  // The socket's owning user where the platform tells it: a normal user cannot trace another
  // user's socket to its process, but still learns whose it is.
  std::optional<std::uint32_t> user;
};

// Process number → executable file name.
using processNameMap = std::map<std::uint32_t, std::string>;
// User number → user name.
using userNameMap = std::map<std::uint32_t, std::string>;

struct tcpKey {
  std::string process;  // executable file name, or "PID n"
  std::string remote;   // "a.b.c.d:port" or "[v6]:port"
  auto operator<=>(const tcpKey&) const = default;
};

struct tcpGroups {
  // One entry a process number and remote endpoint; processes of one name may repeat a key,
  // which view merges.
  std::vector<std::pair<tcpKey, std::int64_t>> counts;

  // Counts the established connections of one table. Connections of no known process are
  // grouped by their owning user where one is given, named by users (else by the number).
  void add(const std::vector<tcpRow>& rows, const processNameMap& names,
           const userNameMap& users = {});
  // The counts as a flow view: larger N first, ties by From then To; at most 2048 links,
  // Total counting every connection.
  edgeView view() const;
};

inline constexpr std::size_t maxPCLinks = 2048;
inline constexpr const char* errNoTCPTable = "Таблица TCP недоступна";

// "a.b.c.d:port" or "[v6]:port"; an IPv4-mapped IPv6 address is written as plain IPv4.
std::string endpointText(const boost::asio::ip::address& a, std::uint16_t port);

// The flow view from already read tables; both absent means the tables were unreadable.
edgeView pcView(const std::vector<tcpRow>* v4, const std::vector<tcpRow>* v6,
                const processNameMap& names, const userNameMap& users = {});

struct listener {
  boost::asio::ip::address_v4 ip;
  std::uint16_t port = 0;
  std::string name;  // executable file name, empty when not known
};

// Listening IPv4 rows bound to loopback, 0.0.0.0 or one of this PC's interface addresses,
// in table order.
std::vector<listener> listenersFrom(const std::vector<tcpRow>& rows, const processNameMap& names,
                                    const std::vector<boost::asio::ip::address>& interfaceAddrs);

class socketOwnerCache;

// Platform readers. The first form reads every process's descriptor table; the second reads
// only what moved since kept's last read (see socketOwnerCache).
edgeView pcFlows();
edgeView pcFlows(socketOwnerCache& kept);
std::vector<listener> localListeners();

}  // namespace monitor
