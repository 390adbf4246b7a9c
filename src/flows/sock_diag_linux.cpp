// TCP sockets through netlink sock_diag: the kernel filters by state and sends binary records,
// which costs far less than formatting /proc/net/tcp when thousands of sockets are open.
#include "flows/sock_diag_linux.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace monitor {

namespace {

namespace ip = boost::asio::ip;

// A dump larger than this is refused rather than read without end.
constexpr size_t dumpCap = 64u << 20;
constexpr int stateEstablished = 1, stateListen = 10;

class fdGuard {
 public:
  explicit fdGuard(int fd) : fd_(fd) {}
  ~fdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The kernel's words are already in network byte order, as bytes_type holds them, so nothing is
// swapped. IPv4 uses only the first of the four words; a family other than AF_INET is read as
// IPv6.
ip::address addressOf(int family, const __be32* words) {
  if (family == AF_INET) {
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), words, 4);
    return ip::address_v4(b);
  }
  ip::address_v6::bytes_type b;
  std::memcpy(b.data(), words, 16);
  return ip::address_v6(b);
}

// The reverse of addressOf(). An IPv4 address fills only the first word, so the caller must hand
// over words that are already zero, as diagRequest leaves them.
void wordsOf(const ip::address& a, __be32* words) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::memcpy(words, b.data(), b.size());
  } else {
    auto b = a.to_v6().to_bytes();
    std::memcpy(words, b.data(), b.size());
  }
}

// The filter has one bit for each state number: both flags give 1 << 1 | 1 << 10 = 1026, and
// neither gives 0, which matches no state.
std::uint32_t stateMask(bool established, bool listening) {
  return (established ? 1u << stateEstablished : 0u) | (listening ? 1u << stateListen : 0u);
}

// A request of the given type carrying one request body.
template <class Body>
struct diagRequest {
  nlmsghdr header;
  Body body;
  diagRequest(std::uint16_t type, std::uint16_t flags) : header{}, body{} {
    // The length covers header and body together: 16 + 56 = 72 bytes for inet_diag_req_v2. Fields
    // that nobody sets stay zero through the braces above.
    header.nlmsg_len = sizeof *this;
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
  }
};

// A sock_diag socket that waits at most a second for an answer; -1 when none opens.
int diagSocket() {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

template <class Request>
bool sendRequest(int sock, const Request& req) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(sock, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(sizeof req);
}

// Sends one dump request and reads its answer: the socket messages carry replyType.
template <class Request>
std::optional<std::vector<procTcpLine>> dump(const Request& req, std::uint16_t replyType) {
  fdGuard sock(diagSocket());
  if (sock.get() < 0 || !sendRequest(sock.get(), req)) return std::nullopt;

  std::vector<procTcpLine> out;
  std::vector<char> buf(1 << 17);
  size_t total = 0;
  for (;;) {
    ssize_t n = ::recv(sock.get(), buf.data(), buf.size(), 0);
    // An error, the one second timeout included, throws away the rows read so far: a partial list
    // would look as if the other sockets had closed.
    if (n <= 0) return std::nullopt;
    total += static_cast<size_t>(n);
    if (total > dumpCap) return std::nullopt;
    // Signed, because NLMSG_NEXT subtracts the padded message length and may take it below zero,
    // where NLMSG_OK must see a negative number and stop.
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      // NLMSG_OK proves only that the message fits in the bytes received, so its length is checked
      // before the payload is read as an inet_diag_msg.
      if (h->nlmsg_type != replyType || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      procTcpLine l;
      l.row.established = m->idiag_state == stateEstablished;
      l.row.listening = m->idiag_state == stateListen;
      l.row.local = addressOf(m->idiag_family, m->id.idiag_src);
      // Ports travel in network order: 443 is the bytes 01 BB, which a little-endian machine would
      // read as 47873 without ntohs().
      l.row.localPort = ntohs(m->id.idiag_sport);
      l.row.remote = addressOf(m->idiag_family, m->id.idiag_dst);
      l.row.remotePort = ntohs(m->id.idiag_dport);
      l.inode = m->idiag_inode;
      l.row.user = m->idiag_uid;
      l.boundInterface = m->id.idiag_if;
      out.push_back(std::move(l));
    }
  }
}

}  // namespace

std::optional<std::vector<procTcpLine>> diagTcpSockets(bool ipv6, bool established,
                                                       bool listening) {
  diagRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP);
  req.body.sdiag_family = static_cast<__u8>(ipv6 ? AF_INET6 : AF_INET);
  req.body.sdiag_protocol = IPPROTO_TCP;
  req.body.idiag_states = stateMask(established, listening);
  return dump(req, SOCK_DIAG_BY_FAMILY);
}

std::optional<std::vector<procTcpLine>> diagTcpSocketsBoth(bool established, bool listening) {
  diagRequest<inet_diag_req> req(TCPDIAG_GETSOCK, NLM_F_REQUEST | NLM_F_DUMP);
  req.body.idiag_family = AF_INET;  // not looked at: this request walks both families
  req.body.idiag_states = stateMask(established, listening);
  return dump(req, TCPDIAG_GETSOCK);
}

std::optional<std::vector<std::uint64_t>> diagTcpInodesNow(
    const std::vector<const procTcpLine*>& lines) {
  std::vector<std::uint64_t> out;
  if (lines.empty()) return out;
  fdGuard sock(diagSocket());
  if (sock.get() < 0) return std::nullopt;
  std::vector<char> buf(8192);
  for (const procTcpLine* l : lines) {
    // Without NLM_F_DUMP this is an exact lookup, answered by one message, so a single recv() per
    // line is enough and out[i] belongs to lines[i].
    diagRequest<inet_diag_req_v2> req(SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST);
    req.body.sdiag_family = static_cast<__u8>(l->row.local.is_v4() ? AF_INET : AF_INET6);
    req.body.sdiag_protocol = IPPROTO_TCP;
    req.body.idiag_states = ~0u;
    req.body.id.idiag_sport = htons(l->row.localPort);
    req.body.id.idiag_dport = htons(l->row.remotePort);
    wordsOf(l->row.local, req.body.id.idiag_src);
    wordsOf(l->row.remote, req.body.id.idiag_dst);
    req.body.id.idiag_if = l->boundInterface;
    // This value turns off the kernel's cookie comparison; the addresses, ports and interface
    // alone then pick the socket.
    req.body.id.idiag_cookie[0] = req.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!sendRequest(sock.get(), req)) return std::nullopt;
    ssize_t n = ::recv(sock.get(), buf.data(), buf.size(), 0);
    // Giving up closes the socket too, so a late answer to this request cannot be taken for the
    // next line's.
    if (n <= 0) return std::nullopt;
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf.data());
    int left = static_cast<int>(n);
    std::uint64_t inode = 0;  // an error answer: no such socket
    if (NLMSG_OK(h, left) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
      inode = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_inode;
    out.push_back(inode);
  }
  return out;
}

std::unordered_set<std::uint64_t> stillOpenAmong(const std::vector<procTcpLine>& lines,
                                                 const std::unordered_set<std::uint64_t>& inodes) {
  std::vector<const procTcpLine*> asked;
  std::unordered_set<std::uint64_t> open;
  for (const auto& l : lines) {
    // An inode that appears in no line is missing from the result, unless the kernel does not
    // answer.
    if (!inodes.contains(l.inode)) continue;
    // is_v6() has to come first, as to_v6() throws for an IPv4 address.
    bool scoped = l.row.local.is_v6() && l.row.local.to_v6().is_link_local();
    if (scoped && l.boundInterface == 0)
      open.insert(l.inode);
    else
      asked.push_back(&l);
  }
  auto now = diagTcpInodesNow(asked);
  if (!now) return inodes;
  // The addresses may belong to a newer socket by now, so the inode must match: a line with 500 is
  // open if the answer is 500, and closed if it is 731 or 0.
  for (size_t i = 0; i < asked.size(); ++i)
    if ((*now)[i] == asked[i]->inode) open.insert(asked[i]->inode);
  return open;
}

}  // namespace monitor
