#pragma once
// The text of the kernel's TCP tables (/proc/net/tcp and tcp6) and the socket links of process
// descriptors, read as values so the rules around them test without the system.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flows/pc.h"

namespace monitor {

// One parsed line: the row with pid 0 and the socket inode that names its owner.
struct procTcpLine {
  tcpRow row;
  std::uint64_t inode = 0;
  std::uint32_t boundInterface = 0;  // from sock_diag only: a link-local socket's interface
};

// Every well-formed line of a table; the heading and malformed lines are skipped.
std::vector<procTcpLine> parseProcNetTcp(std::string_view text, bool ipv6);

// The inode of a descriptor link text "socket:[12345]", or nullopt for anything else.
std::optional<std::uint64_t> socketInode(std::string_view link);

// Rows with their owners filled from an inode → process map.
std::vector<tcpRow> ownedRows(const std::vector<procTcpLine>& lines,
                              const std::unordered_map<std::uint64_t, std::uint32_t>& owners);

}  // namespace monitor
