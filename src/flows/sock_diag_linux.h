#pragma once
// This PC's TCP sockets of the chosen states through netlink sock_diag.
#include <optional>
#include <vector>

#include "flows/proc_net_tcp.h"

namespace monitor {

// nullopt when the kernel does not answer the dump; the caller then reads /proc/net/tcp.
std::optional<std::vector<procTcpLine>> diagTcpSockets(bool ipv6, bool established, bool listening);

// Both families from one dump. Each request walks the kernel's whole table of connections
// (TIME_WAIT included, often the most of it); the older request, which names no family, walks
// it once for both. nullopt when the kernel does not answer it.
std::optional<std::vector<procTcpLine>> diagTcpSocketsBoth(bool established, bool listening);

}  // namespace monitor
