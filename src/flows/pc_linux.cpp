// This PC's TCP tables from sock_diag or /proc/net/tcp{,6}; socket owners from the descriptors
// in /proc/*/fd.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <vector>

#include "flows/pc.h"

#include "core/proc_file_linux.h"
#include "flows/proc_net_tcp.h"
#include "flows/sock_diag_linux.h"
#include "flows/socket_owners.h"

namespace monitor {

namespace {

namespace ip = boost::asio::ip;

// Larger tables than this are taken as unreadable.
constexpr size_t tableCap = 4 * 1024 * 1024;

// Netlink first; the text table when the kernel refuses the dump.
std::optional<std::vector<procTcpLine>> readTable(bool ipv6, bool established, bool listening) {
  if (auto rows = diagTcpSockets(ipv6, established, listening)) return rows;
  auto text = readSmallFile(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", tableCap);
  if (!text) return std::nullopt;
  return parseProcNetTcp(*text, ipv6);
}

std::vector<ip::address> interfaceAddresses() {
  std::vector<ip::address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin->sin_addr, 4);
      out.push_back(ip::address_v4(b));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      out.push_back(ip::address_v6(b));
    }
  }
  ::freeifaddrs(list);
  return out;
}

// The tables of established connections that could be read: one dump of both families when
// the kernel answers it, else the IPv4 and the IPv6 table.
std::vector<std::vector<procTcpLine>> establishedTables() {
  std::vector<std::vector<procTcpLine>> out;
  if (auto both = diagTcpSocketsBoth(true, false)) {
    out.push_back(std::move(*both));
    return out;
  }
  for (bool ipv6 : {false, true})
    if (auto table = readTable(ipv6, true, false)) out.push_back(std::move(*table));
  return out;
}

inodeSet establishedInodes(const std::vector<std::vector<procTcpLine>>& tables) {
  inodeSet out;
  out.reserve(tables.empty() ? 0 : tables.front().size());
  for (const auto& t : tables)
    for (const auto& l : t)
      if (l.row.established && l.inode != 0) out.insert(l.inode);
  return out;
}

// The names of the users owning connections of no known process.
userNameMap ownersOfUntraced(const std::vector<std::vector<tcpRow>>& tables) {
  userNameMap out;
  std::vector<char> buf(16384);
  for (const auto& rows : tables)
    for (const auto& r : rows) {
      if (r.pid != 0 || !r.user || out.contains(*r.user)) continue;
      passwd pw{}, *found = nullptr;
      if (getpwuid_r(*r.user, &pw, buf.data(), buf.size(), &found) == 0 && found &&
          found->pw_name && *found->pw_name)
        out[*r.user] = found->pw_name;
    }
  return out;
}

edgeView viewOf(const std::vector<std::vector<procTcpLine>>& tables, const socketOwners& o) {
  if (tables.empty()) return errorView(errNoTCPTable);
  std::vector<std::vector<tcpRow>> rows;
  for (const auto& t : tables) rows.push_back(ownedRows(t, o.byInode));
  return pcView(&rows[0], rows.size() > 1 ? &rows[1] : nullptr, o.names, ownersOfUntraced(rows));
}

}  // namespace

edgeView pcFlows() {
  auto tables = establishedTables();
  if (tables.empty()) return errorView(errNoTCPTable);
  return viewOf(tables, freshSocketOwners(establishedInodes(tables)));
}

edgeView pcFlows(socketOwnerCache& kept) {
  std::vector<std::vector<procTcpLine>> tables;
  auto readWanted = [&] {
    tables = establishedTables();
    return establishedInodes(tables);
  };
  // Busy peers open and close connections faster than a search could find their holders.
  auto stillOpen = [&](const inodeSet& inodes) {
    inodeSet open;
    for (const auto& t : tables) open.merge(stillOpenAmong(t, inodes));
    return open;
  };
  socketOwners o = kept.owners(readWanted, stillOpen);
  return viewOf(tables, o);
}

std::vector<listener> localListeners() {
  auto v4 = readTable(false, false, true);
  if (!v4) return {};
  inodeSet wanted;
  for (const auto& l : *v4)
    if (l.row.listening && l.inode != 0) wanted.insert(l.inode);
  socketOwners o = freshSocketOwners(wanted);
  return listenersFrom(ownedRows(*v4, o.byInode), o.names, interfaceAddresses());
}

}  // namespace monitor
