// The kernel's TCP sockets through sock_diag, seen with connections of this test.
#include "flows/sock_diag_linux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <tuple>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace monitor {
namespace {

namespace ip = boost::asio::ip;

// For a socket descriptor fstat() gives the inode number that sock_diag reports, which is how the
// tests find their own sockets among the machine's. A failed call gives 0.
std::uint64_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Leaves out the user; being a tuple, it lets one EXPECT_EQ compare all six fields.
auto fields(const tcpRow& r) {
  return std::tuple(r.established, r.listening, r.local, r.localPort, r.remote, r.remotePort);
}

// Rows of the given inodes, by inode.
std::map<std::uint64_t, tcpRow> rowsOf(const std::vector<procTcpLine>& lines,
                                       const std::vector<std::uint64_t>& inodes) {
  std::map<std::uint64_t, tcpRow> out;
  for (const auto& l : lines)
    if (std::find(inodes.begin(), inodes.end(), l.inode) != inodes.end()) out[l.inode] = l.row;
  return out;
}

TEST(SockDiag, oneDumpHoldsBothFamiliesAsTheDumpOfEachDoes) {
  boost::asio::io_context io;
  std::vector<std::uint64_t> ours, listening;
  // The sockets and acceptors live to the end of the test, so that the connections are still
  // established at each dump.
  std::vector<ip::tcp::socket> held;
  std::vector<std::unique_ptr<ip::tcp::acceptor>> acceptors;
  for (const char* host : {"127.0.0.1", "::1"}) {
    boost::system::error_code ec;
    auto acceptor = std::make_unique<ip::tcp::acceptor>(io);
    // Port 0 lets the kernel choose a free one, read back through local_endpoint() for the
    // connect.
    ip::tcp::endpoint ep(ip::make_address(host), 0);
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(4, ec);
    if (ec) continue;  // no IPv6 loopback here
    held.emplace_back(io);
    held.back().connect(acceptor->local_endpoint());
    held.push_back(acceptor->accept());
    ours.push_back(inodeOf(held[held.size() - 2].native_handle()));
    ours.push_back(inodeOf(held.back().native_handle()));
    listening.push_back(inodeOf(acceptor->native_handle()));
    acceptors.push_back(std::move(acceptor));
  }
  ASSERT_FALSE(ours.empty());

  auto both = diagTcpSocketsBoth(true, false);
  auto v4 = diagTcpSockets(false, true, false);
  auto v6 = diagTcpSockets(true, true, false);
  ASSERT_TRUE(both && v4 && v6);
  auto all = rowsOf(*both, ours);
  auto each = rowsOf(*v4, ours);
  each.merge(rowsOf(*v6, ours));
  // Sizes come first: each[inode] below would quietly insert a default row for an inode that is
  // missing. Two connections give 4 inodes, IPv4 alone 2.
  ASSERT_EQ(all.size(), ours.size());
  ASSERT_EQ(each.size(), ours.size());
  for (const auto& [inode, row] : all) {
    EXPECT_TRUE(row.established);
    EXPECT_EQ(fields(row), fields(each[inode])) << inode;
  }
  // An acceptor's socket is in the listening state, so a dump of established ones must not hold
  // it.
  EXPECT_TRUE(rowsOf(*both, listening).empty());

  auto listeners = diagTcpSocketsBoth(false, true);
  ASSERT_TRUE(listeners);
  auto found = rowsOf(*listeners, listening);
  EXPECT_EQ(found.size(), listening.size());
  for (const auto& [inode, row] : found) EXPECT_TRUE(row.listening && !row.established);
  EXPECT_TRUE(rowsOf(*listeners, ours).empty());
}

TEST(SockDiag, socketsAskedAgainByTheirAddresses) {
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
  ip::tcp::socket kept(io), closed(io);
  kept.connect(acceptor.local_endpoint());
  auto keptPeer = acceptor.accept();
  closed.connect(acceptor.local_endpoint());
  auto closedPeer = acceptor.accept();
  std::vector<std::uint64_t> ours{inodeOf(kept.native_handle()), inodeOf(closed.native_handle())};
  auto all = diagTcpSocketsBoth(true, false);
  ASSERT_TRUE(all);
  // These point into *all, which must stay unchanged while lines is in use.
  std::vector<const procTcpLine*> lines(2, nullptr);
  for (const auto& l : *all)
    for (size_t i = 0; i < 2; ++i)
      if (l.inode == ours[i]) lines[i] = &l;
  ASSERT_TRUE(lines[0] && lines[1]);
  // Linger with zero seconds makes close() reset the connection, so the socket is gone at once
  // instead of passing through the closing states, in which a lookup could still find it.
  closed.set_option(ip::tcp::socket::linger(true, 0));
  closed.close();
  auto now = diagTcpInodesNow(lines);
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, (std::vector<std::uint64_t>{ours[0], 0}));
}

}  // namespace
}  // namespace monitor
