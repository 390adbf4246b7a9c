#pragma once
// This PC's TCP sockets of the chosen states through netlink sock_diag.
#include <optional>
#include <vector>

#include "flows/proc_net_tcp.h"

namespace monitor {

// nullopt when the kernel does not answer the dump; the caller then reads /proc/net/tcp.
std::optional<std::vector<procTcpLine>> diagTcpSockets(bool ipv6, bool established, bool listening);

}  // namespace monitor
