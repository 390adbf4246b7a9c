/*
 * Turns the kernel's TCP table text into rows and joins them with the processes that own the
 * sockets. parseProcNetTcp cuts the text into lines and consumes each line field by field,
 * dropping a line whose slot, endpoints, state or inode does not parse. The socket inode is the
 * link between the two halves: socketInode reads it from a descriptor link, and ownedRows looks up
 * each line's inode in the resulting owner map. Nothing here touches the system or keeps state
 * between calls.
 */
#include "flows/proc_net_tcp.h"

#include <array>
#include <charconv>
#include <cstring>

namespace monitor {

namespace {

namespace ip = boost::asio::ip;

// Values of the table's state column, which is hexadecimal.
constexpr unsigned stateEstablished = 0x01;
constexpr unsigned stateListen = 0x0A;

// Returns the next run of non-blank characters and moves line past it, so the order of calls is
// the order of columns. At the end of the line it keeps returning an empty field, which the number
// parsers then reject.
std::string_view nextField(std::string_view& line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  size_t end = line.find_first_of(" \t", start);
  std::string_view field = line.substr(start, end == std::string_view::npos ? end : end - start);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return field;
}

// The whole text must be digits that fit T: from_chars stops at the first foreign character, so
// "1G" leaves p short of the end and fails, as does a "0x" prefix.
template <class T>
bool parseHex(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc{} && p == s.data() + s.size();
}

// The kernel prints each 32-bit word of an address as the hexadecimal value of the word as it
// lies in memory, so the native byte order of this machine restores the network order bytes.
bool parseWord(std::string_view hex, unsigned char* bytes) {
  if (hex.size() != 8) return false;
  std::uint32_t word = 0;
  if (!parseHex(hex, word)) return false;
  std::memcpy(bytes, &word, 4);
  return true;
}

// On a little-endian machine "0100007F:1F90" gives the address bytes 7F 00 00 01 and port 8080.
// The port must have exactly four digits. addr is written only on success, but port may already be
// set when the address fails.
bool parseEndpoint(std::string_view text, bool ipv6, ip::address& addr, std::uint16_t& port) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  if (!parseHex(text.substr(colon + 1), port) || text.size() - colon - 1 != 4) return false;
  if (!ipv6) {
    ip::address_v4::bytes_type b;
    if (!parseWord(hex, b.data())) return false;
    addr = ip::address_v4(b);
    return true;
  }
  if (hex.size() != 32) return false;
  ip::address_v6::bytes_type b;
  // An IPv6 address is four words of 8 digits; each is converted alone because the byte order
  // applies within a word, not across the 32 digits.
  for (size_t w = 0; w < 4; ++w)
    if (!parseWord(hex.substr(w * 8, 8), b.data() + w * 4)) return false;
  addr = ip::address_v6(b);
  return true;
}

}  // namespace

std::vector<procTcpLine> parseProcNetTcp(std::string_view text, bool ipv6) {
  std::vector<procTcpLine> out;
  // A guess of about 150 bytes per line, to avoid regrowth; a wrong guess costs only memory or a
  // reallocation.
  out.reserve(text.size() / 150 + 1);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

    std::string_view slot = nextField(line);
    if (slot.empty() || slot.back() != ':') continue;  // heading or garbage
    procTcpLine l;
    unsigned state = 0;
    if (!parseEndpoint(nextField(line), ipv6, l.row.local, l.row.localPort)) continue;
    if (!parseEndpoint(nextField(line), ipv6, l.row.remote, l.row.remotePort)) continue;
    if (!parseHex(nextField(line), state)) continue;
    // tx:rx queues, timer, retransmits, uid, timeout, then the inode.
    for (int skip = 0; skip < 3; ++skip) nextField(line);
    std::string_view uid = nextField(line);
    std::uint32_t user = 0;
    // An unreadable uid leaves the user unset but keeps the line, unlike a bad inode below,
    // without which no owner could be found.
    if (auto [u, uec] = std::from_chars(uid.data(), uid.data() + uid.size(), user);
        uec == std::errc{} && u == uid.data() + uid.size())
      l.row.user = user;
    nextField(line);
    std::string_view inode = nextField(line);
    auto [p, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), l.inode);
    if (ec != std::errc{} || p != inode.data() + inode.size()) continue;
    l.row.established = state == stateEstablished;
    l.row.listening = state == stateListen;
    out.push_back(std::move(l));
  }
  return out;
}

std::optional<std::uint64_t> socketInode(std::string_view link) {
  constexpr std::string_view head = "socket:[";
  // The length test demands at least one character between the brackets: "socket:[]" has 9 and is
  // refused.
  if (link.size() <= head.size() + 1 || link.substr(0, head.size()) != head || link.back() != ']')
    return std::nullopt;
  std::string_view digits = link.substr(head.size(), link.size() - head.size() - 1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::vector<tcpRow> ownedRows(const std::vector<procTcpLine>& lines,
                              const std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
  std::vector<tcpRow> rows;
  rows.reserve(lines.size());
  for (const auto& l : lines) {
    tcpRow r = l.row;
    // A socket without a known owner keeps its pid as parsed, so the result has one row per line
    // in the same order.
    if (auto it = owners.find(l.inode); it != owners.end()) r.pid = it->second;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace monitor
