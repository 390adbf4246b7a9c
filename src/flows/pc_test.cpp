/*
 * Checks the grouping, naming and ordering of connections on made-up tables, so the results do not
 * depend on this machine's sockets. Most tests print kernel-style lines, parse them with
 * parseProcNetTcp, attach process numbers with ownedRows and pass the rows to pcView or
 * listenersFrom. The inode ties these steps together: a line carries it, the owners map turns it
 * into a process number, and the names map turns that number into a name. Tests about users and
 * about the link limit fill tcpRow directly and skip the text.
 */
#include "flows/pc.h"

#include <map>

#include <gtest/gtest.h>

#include <cstring>

#include "flows/proc_net_tcp.h"

namespace monitor {
namespace {

namespace ip = boost::asio::ip;

// One table line as the kernel prints it: each address word in this machine's byte order.
std::string words(const unsigned char* bytes, size_t n) {
  std::string out;
  char buf[9];
  for (size_t i = 0; i < n; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, bytes + i, 4);
    std::snprintf(buf, sizeof buf, "%08X", w);
    out += buf;
  }
  return out;
}

// Unlike the address words, the port is printed as a plain number: 443 gives ":01BB" on any
// machine.
std::string endpoint(const std::string& addr, unsigned port) {
  auto a = ip::make_address(addr);
  char p[8];
  std::snprintf(p, sizeof p, ":%04X", port);
  if (a.is_v4()) return words(a.to_v4().to_bytes().data(), 4) + p;
  return words(a.to_v6().to_bytes().data(), 16) + p;
}

// The user column is fixed at 1000, so these lines cannot tell users apart. Tests give lines
// different inodes wherever an owner has to be found.
std::string line(int slot, const std::string& local, unsigned lport, const std::string& remote,
                 unsigned rport, unsigned state, std::uint64_t inode) {
  char head[16], st[8];
  std::snprintf(head, sizeof head, "%4d: ", slot);
  std::snprintf(st, sizeof st, " %02X ", state);
  return std::string(head) + endpoint(local, lport) + " " + endpoint(remote, rport) + st +
         "00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
         " 1 0000000000000000 20 4 30 10 -1\n";
}

const char* heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// The kernel's state numbers. Only established rows count as flows and only listen rows as
// listeners; the other two are there to be left out.
constexpr unsigned established = 1, listen = 0x0A, timeWait = 6, closeWait = 8;

TEST(ProcNetTcp, parsesKernelLinesAndSkipsGarbage) {
  // A real line of this machine's kind: 127.0.0.1:631 listening.
  std::string text = std::string(heading) +
                     "   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 "
                     "00000000     0        0 21718 1 0000000000000000 100 0 0 10 0\n"
                     "garbage line\n"
                     "   1: 0100007F:ZZZZ 00000000:0000 0A 0 0 0 0 0 1\n";
  if (ip::make_address_v4("127.0.0.1").to_uint() != 0x7F000001 ||
      std::endian::native != std::endian::little)
    GTEST_SKIP() << "the literal fixture is little-endian";
  // The heading, the garbage line and the line with port ZZZZ must each give no row, which leaves
  // one. Its port 0277 is 2*256 + 7*16 + 7 = 631.
  auto rows = parseProcNetTcp(text, false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].row.listening);
  EXPECT_EQ(rows[0].row.local.to_string(), "127.0.0.1");
  EXPECT_EQ(rows[0].row.localPort, 631);
  EXPECT_EQ(rows[0].inode, 21718u);
  EXPECT_EQ(rows[0].row.user, 0u);

  // The parser keeps the IPv4-mapped form; turning it into plain IPv4 is left to the grouping and
  // to endpointText.
  auto v6 = parseProcNetTcp(
      std::string(heading) + line(0, "::", 22, "::ffff:203.0.113.5", 443, established, 77), true);
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].row.user, 1000u);
  EXPECT_EQ(v6[0].row.remote.to_string(), "::ffff:203.0.113.5");
  EXPECT_EQ(v6[0].row.remotePort, 443);
}

// Sockets whose process a normal user cannot see: grouped by their owning user, not merged
// into one "PID 0".
TEST(PCView, untracedConnectionsGroupedByTheirUser) {
  auto row = [](std::uint32_t pid, std::optional<std::uint32_t> user, const char* remote) {
    tcpRow r;
    r.established = true;
    r.local = ip::make_address("192.168.1.5");
    r.localPort = 50000;
    r.remote = ip::make_address(remote);
    r.remotePort = 443;
    r.pid = pid;
    r.user = user;
    return r;
  };
  // All seven rows share one endpoint, so only the owner separates them. keyOf keeps the user only
  // when pid is 0: process 300 therefore becomes "PID 300" and not "1000", and the row with
  // neither process nor user becomes "PID 0".
  std::vector<tcpRow> rows = {row(0, 0, "203.0.113.5"),
                              row(0, 0, "203.0.113.5"),
                              row(0, 102, "203.0.113.5"),
                              row(0, 4242, "203.0.113.5"),
                              row(0, std::nullopt, "203.0.113.5"),
                              row(100, 1000, "203.0.113.5"),
                              row(300, 1000, "203.0.113.5")};
  processNameMap names = {{100, "firefox"}};
  userNameMap users = {{0, "root"}, {102, "systemd-resolve"}};
  edgeView v = pcView(&rows, nullptr, names, users);
  std::map<std::string, std::int64_t> n;
  for (const auto& l : v.Links) n[l.From] += l.N;
  EXPECT_EQ(n, (std::map<std::string, std::int64_t>{{"root", 2},
                                                    {"systemd-resolve", 1},
                                                    {"4242", 1},  // a user without a name
                                                    {"PID 0", 1},
                                                    {"firefox", 1},
                                                    {"PID 300", 1}}));
}

// The brackets must hold digits and nothing else: an empty pair, a stray letter or another prefix
// gives no inode.
TEST(ProcNetTcp, socketInodeLinks) {
  EXPECT_EQ(socketInode("socket:[12345]"), 12345u);
  EXPECT_EQ(socketInode("socket:[]"), std::nullopt);
  EXPECT_EQ(socketInode("pipe:[12345]"), std::nullopt);
  EXPECT_EQ(socketInode("socket:[12a]"), std::nullopt);
  EXPECT_EQ(socketInode("/dev/null"), std::nullopt);
}

// Both tables are always passed, even when empty, so this helper never produces the
// unreadable-table error.
edgeView viewOf(const std::string& v4, const std::string& v6,
                const std::unordered_map<std::uint64_t, std::uint32_t>& owners,
                const processNameMap& names) {
  auto r4 = ownedRows(parseProcNetTcp(std::string(heading) + v4, false), owners);
  auto r6 = ownedRows(parseProcNetTcp(std::string(heading) + v6, true), owners);
  return pcView(&r4, &r6, names);
}

TEST(PCView, groupsCountsAndSkips) {
  // Slots 3 to 6 must vanish: a loopback remote, a listener, and two states that are not
  // established. Slots 0 and 1 share a key, slot 2 differs from them by port alone.
  std::string v4 = line(0, "192.168.1.5", 50000, "203.0.113.5", 443, established, 1) +
                   line(1, "192.168.1.5", 50001, "203.0.113.5", 443, established, 2) +
                   line(2, "192.168.1.5", 50002, "203.0.113.5", 80, established, 3) +
                   line(3, "127.0.0.1", 50003, "127.0.0.1", 631, established, 4) +
                   line(4, "0.0.0.0", 22, "0.0.0.0", 0, listen, 5) +
                   line(5, "192.168.1.5", 50004, "198.51.100.1", 443, timeWait, 0) +
                   line(6, "192.168.1.5", 50005, "198.51.100.2", 443, closeWait, 6) +
                   line(7, "192.168.1.5", 50006, "198.51.100.3", 22, established, 99);
  // Slot 0 joins the IPv4 group only after unmapping, and slot 1 is seen as loopback only after it
  // too. Slot 2 has a loopback remote and slot 4 an unspecified one, so both are dropped.
  std::string v6 = line(0, "::ffff:192.168.1.5", 50010, "::ffff:203.0.113.5", 443, established, 7) +
                   line(1, "::1", 50011, "::ffff:127.0.0.1", 8080, established, 8) +
                   line(2, "::1", 50012, "::1", 8080, established, 9) +
                   line(3, "2001:db8::5", 50013, "2001:db8::1", 443, established, 10) +
                   line(4, "::", 0, "::", 0, established, 11);
  std::unordered_map<std::uint64_t, std::uint32_t> owners = {
      {1, 100}, {2, 100}, {3, 100},  {4, 100},  {6, 100}, {7, 100},
      {8, 100}, {9, 100}, {10, 200}, {11, 100}, {99, 300}};
  processNameMap names = {{100, "firefox"}, {200, "ssh"}, {300, ""}};
  edgeView v = viewOf(v4, v6, owners, names);
  EXPECT_EQ(v.Error, "");
  ASSERT_EQ(v.Links.size(), 4u);
  // Same process and remote: one link; the IPv4-mapped connection joins the IPv4 ones.
  EXPECT_EQ(v.Links[0].From, "firefox");
  EXPECT_EQ(v.Links[0].To, "203.0.113.5:443");
  EXPECT_EQ(v.Links[0].N, 3);
  // Ties by From, then To; an empty stored name falls back to the number.
  EXPECT_EQ(v.Links[1].From, "PID 300");
  // Strings compare by byte and uppercase "P" comes before lowercase "f", so "PID 300" leads the
  // links with one connection.
  EXPECT_EQ(v.Links[1].To, "198.51.100.3:22");
  EXPECT_EQ(v.Links[2].From, "firefox");
  EXPECT_EQ(v.Links[2].To, "203.0.113.5:80");
  EXPECT_EQ(v.Links[3].From, "ssh");
  EXPECT_EQ(v.Links[3].To, "[2001:db8::1]:443");
  // 3 + 1 + 1 + 1: dropped rows are not in the total either.
  EXPECT_EQ(v.Total, 6);
  for (const auto& l : v.Links) {
    EXPECT_EQ(l.Via, "");
    EXPECT_EQ(l.Down, 0);
    EXPECT_EQ(l.Up, 0);
  }
  EXPECT_FALSE(v.Network);
  EXPECT_FALSE(v.Router);
}

TEST(PCView, endpointTexts) {
  struct {
    const char* addr;
    std::uint16_t port;
    const char* text;
  } cases[] = {
      {"0.0.0.0", 0, "0.0.0.0:0"},
      {"10.0.0.5", 80, "10.0.0.5:80"},
      {"255.255.255.255", 65535, "255.255.255.255:65535"},
      {"::ffff:203.0.113.5", 443, "203.0.113.5:443"},
      {"2001:db8::1", 443, "[2001:db8::1]:443"},
      {"fe80::1%1", 22, "[fe80::1]:22"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpointText(ip::make_address(c.addr), c.port), c.text);
}

TEST(PCView, processesOfOneNameShareALink) {
  // Two processes of one program, one of them through an IPv4-mapped socket, and a third
  // process of another program: links by name, not by number.
  std::string v4 = line(0, "192.168.1.5", 1, "203.0.113.9", 443, established, 1) +
                   line(1, "192.168.1.5", 2, "203.0.113.9", 443, established, 2) +
                   line(2, "192.168.1.5", 3, "203.0.113.9", 443, established, 3);
  std::string v6 = line(0, "::ffff:192.168.1.5", 4, "::ffff:203.0.113.9", 443, established, 4);
  // The tables are added one after the other, so "worker" enters counts three times: process 10
  // once and process 11 once from each table. view merges these equal keys into one link with N 3.
  edgeView v = viewOf(v4, v6, {{1, 10}, {2, 11}, {3, 12}, {4, 11}},
                      {{10, "worker"}, {11, "worker"}, {12, "other"}});
  ASSERT_EQ(v.Links.size(), 2u);
  EXPECT_EQ(v.Links[0].From, "worker");
  EXPECT_EQ(v.Links[0].N, 3);
  EXPECT_EQ(v.Links[1].From, "other");
  EXPECT_EQ(v.Links[1].N, 1);
}

// The socket has an owner but the names map is empty, as when a process is missing from the list
// of names.
TEST(PCView, ownerMissingFromTheSnapshotIsNamedByNumber) {
  std::string v4 = line(0, "192.168.1.5", 1, "203.0.113.9", 443, established, 5);
  edgeView v = viewOf(v4, "", {{5, 4242}}, {});
  ASSERT_EQ(v.Links.size(), 1u);
  EXPECT_EQ(v.Links[0].From, "PID 4242");
}

TEST(PCView, bothTablesUnreadableIsTheOnlyError) {
  edgeView v = pcView(nullptr, nullptr, {});
  EXPECT_EQ(v.Error, "Таблица TCP недоступна");
  EXPECT_TRUE(v.Links.empty());
  EXPECT_EQ(v.Total, 0);
  std::vector<tcpRow> empty;
  // A table that was read but has no rows is a valid empty view; only two null pointers mean an
  // error.
  EXPECT_EQ(pcView(&empty, nullptr, {}).Error, "");
}

TEST(PCView, limitKeepsLargestGroupsAndCountsAll) {
  std::vector<tcpRow> rows;
  processNameMap names;
  std::int64_t total = 0;
  // 3000 different remotes, of which every third (k = 0, 3, ... 2997) gets two connections: 1000 *
  // 2 + 2000 * 1 = 4000 in total.
  for (std::uint32_t k = 0; k < 3000; ++k) {
    int n = k % 3 == 0 ? 2 : 1;  // 1000 keys with two connections
    for (int i = 0; i < n; ++i) {
      tcpRow r;
      r.established = true;
      r.remote = ip::address_v4(0xCB007100 + k);  // 203.0.113.0 and on
      r.remotePort = 443;
      // Numbers run from 1 to 200, since 0 would mean an unknown process. Each process gets 15
      // remotes, so ties are settled by From and then by To.
      r.pid = k % 200 + 1;
      rows.push_back(r);
      ++total;
    }
  }
  for (std::uint32_t p = 1; p <= 200; ++p) names[p] = "app" + std::to_string(p);
  edgeView v = pcView(&rows, nullptr, names);
  // The limit keeps all 1000 pairs and the first 1048 single connections, while Total still counts
  // the links that were cut.
  EXPECT_EQ(v.Links.size(), 2048u);
  EXPECT_EQ(v.Total, total);
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(v.Links[i].N, 2) << i;
  for (size_t i = 1000; i < 2048; ++i) EXPECT_EQ(v.Links[i].N, 1) << i;
  for (size_t i = 1; i < v.Links.size(); ++i) {
    const auto &a = v.Links[i - 1], &b = v.Links[i];
    // A strict comparison also proves that no key appears twice among neighbours with equal
    // counts.
    if (a.N == b.N) {
      EXPECT_LT(std::tie(a.From, a.To), std::tie(b.From, b.To));
    }
  }
}

TEST(Listeners, keepsOwnAddressesInTableOrder) {
  std::string v4 = line(0, "0.0.0.0", 8080, "0.0.0.0", 0, listen, 1) +
                   line(1, "127.0.0.1", 11434, "0.0.0.0", 0, listen, 2) +
                   line(2, "192.168.1.5", 9000, "0.0.0.0", 0, listen, 3) +
                   line(3, "192.168.1.77", 9001, "0.0.0.0", 0, listen, 4) +
                   line(4, "192.168.1.5", 50000, "203.0.113.5", 443, established, 5);
  // Inode 2 has no owner, and process 30 has no entry among the names passed below. Neither may
  // remove a listener from the list.
  auto rows = ownedRows(parseProcNetTcp(std::string(heading) + v4, false), {{1, 10}, {3, 30}});
  auto list = listenersFrom(rows, {{10, "Brenik"}}, {ip::make_address("192.168.1.5")});
  // Slot 3 is bound to an address that is not among the interfaces given, and slot 4 is not
  // listening, so three of the five rows remain.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ip.to_string(), "0.0.0.0");
  EXPECT_EQ(list[0].port, 8080);
  EXPECT_EQ(list[0].name, "Brenik");
  EXPECT_EQ(list[1].ip.to_string(), "127.0.0.1");
  EXPECT_EQ(list[1].name, "");  // no number in place of a missing name
  EXPECT_EQ(list[2].port, 9000);
}

}  // namespace
}  // namespace monitor
