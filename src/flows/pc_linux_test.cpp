// This PC's own sockets, seen through the platform readers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "flows/pc.h"

namespace monitor {
namespace {

namespace ip = boost::asio::ip;

// A failed readlink gives an empty path. Without a slash, rfind returns npos, and npos + 1 is 0,
// so the whole text is kept.
std::string ownExeName() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string path(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(path.rfind('/') + 1);
}

TEST(PCLinux, ownListenerIsListedWithOurName) {
  boost::asio::io_context io;
  // Port 0 lets the kernel choose a free port, which is read back to find this listener among all
  // others.
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address_v4("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  auto list = localListeners();
  auto it = std::find_if(list.begin(), list.end(), [&](const listener& l) {
    return l.port == port && l.ip == ip::make_address_v4("127.0.0.1");
  });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->name, ownExeName());
}

// Both ends belong to this process, so the client's row is established with the acceptor as its
// remote. tcpGroups::add must drop it for its loopback remote; the loop would find it otherwise.
TEST(PCLinux, loopbackConnectionIsNotAFlow) {
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address_v4("127.0.0.1"), 0));
  ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  ip::tcp::socket server = acceptor.accept();
  auto view = pcFlows();
  EXPECT_EQ(view.Error, "");
  std::string self =
      endpointText(acceptor.local_endpoint().address(), acceptor.local_endpoint().port());
  for (const auto& link : view.Links) EXPECT_NE(link.To, self);
}

}  // namespace
}  // namespace monitor
