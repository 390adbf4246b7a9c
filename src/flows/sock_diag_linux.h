#pragma once
// This PC's TCP sockets of the chosen states through netlink sock_diag.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "flows/proc_net_tcp.h"

namespace monitor {

// nullopt when the kernel does not answer the dump; the caller then reads /proc/net/tcp.
std::optional<std::vector<procTcpLine>> diagTcpSockets(bool ipv6, bool established, bool listening);

// Both families from one dump. Each request walks the kernel's whole table of connections
// (TIME_WAIT included, often the most of it); the older request, which names no family, walks
// it once for both. nullopt when the kernel does not answer it.
std::optional<std::vector<procTcpLine>> diagTcpSocketsBoth(bool established, bool listening);

// The inode that the socket with each line's addresses and ports has now, asked one by one: 0
// where there is none any more (or only its TIME_WAIT entry). nullopt when the kernel does not
// answer.
std::optional<std::vector<std::uint64_t>> diagTcpInodesNow(
    const std::vector<const procTcpLine*>& lines);

// Which of the inodes (of sockets among lines) are still open, each asked again. All of them
// when the kernel does not answer; a link-local socket whose interface is not known counts as
// open, as it can be found again only through it.
std::unordered_set<std::uint64_t> stillOpenAmong(const std::vector<procTcpLine>& lines,
                                                 const std::unordered_set<std::uint64_t>& inodes);

}  // namespace monitor
