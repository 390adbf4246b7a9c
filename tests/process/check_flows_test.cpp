// `monitor -check-flows` as a user runs it: the argument rules, this PC's view, and a private
// source read inside a network namespace the test creates (the test binary runs itself again
// there, so private addresses are never reached outside it).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_pulse.h"

namespace monitor::testing {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Checks the text that -check-flows prints, partly on the host and partly in a network namespace
// built for the purpose. insideItsOwnNetwork forks, sets this variable and runs the same binary
// again under unshare, filtered to the inNamespace tests. The variable tells the two runs apart,
// so tests meant for the other side skip themselves. The inner run's exit status travels back
// through waitpid to the outer test.
constexpr const char* insideVar = "MONITOR_CHECK_FLOWS_NETNS";
bool inside() { return std::getenv(insideVar) != nullptr; }

// Expects exit status 0 for every call, so a rejected address or a silent source shows up only in
// the printed text.
std::string checkFlows(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-check-flows"};
  all.insert(all.end(), args.begin(), args.end());
  childProcess p(MONITOR_EXE, all);
  EXPECT_TRUE(p.started());
  std::string out = p.readAll(10s);
  EXPECT_EQ(p.wait(5s), 0);
  return out;
}

TEST(checkFlows, unusableArgumentsPrintInvalidAddress) {
  if (inside()) GTEST_SKIP() << "outside only";
  for (auto args : std::vector<std::vector<std::string>>{
           {"203.0.113.8"}, {"192.168.1.10", "192.168.1.11"}, {"127.0.0.1"}, {"host.lan"},
           {"192.168.1.10:0"}})
    EXPECT_EQ(checkFlows(args), "Invalid address\n") << args[0];
}

TEST(checkFlows, withoutArgumentCountsThisPC) {
  if (inside()) GTEST_SKIP() << "outside only";
  std::string out = checkFlows({});
  auto j = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << out;
  ASSERT_EQ(out.back(), '\n');
  // Exactly these keys, in this order.
  EXPECT_EQ(out.rfind(R"({"Total":)", 0), 0u) << out;
  // nlohmann::json iterates object keys in sorted order, not in document order, so the parsed
  // value can only prove the count. The order is checked on the raw text instead.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_LT(out.find("\"Rows\""), out.find("\"Gateways\""));
  EXPECT_LT(out.find("\"Gateways\""), out.find("\"Error\""));
  EXPECT_EQ(j["Error"], "");
  EXPECT_GE(j["Total"].get<int>(), j["Rows"].get<int>());
}

TEST(checkFlows, insideItsOwnNetwork) {
  if (inside()) GTEST_SKIP() << "already inside";
  // Creating a throwaway namespace is the probe: being root is not enough where the system forbids
  // it.
  if (::geteuid() != 0 || std::system("unshare -n true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare to create a network namespace";
  char self[4096];
  // readlink adds no terminating zero, so one byte of the buffer is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The binary's path is passed after the script and so becomes $0. sysfs is mounted again because
  // a mount shows the devices of the namespace it was made in, and -m keeps that mount away from
  // the host. The final exec lets the test run's exit status replace the shell's, while set -e
  // stops at the first failed setup step.
  std::string script =
      "set -e; mount -t sysfs none /sys; ip link set lo up; ip addr add 192.168.77.1/24 dev lo;"
      " ip link add v0 type veth peer name v1; ip link set v1 up; ip link set v0 up;"
      " ip addr add 192.168.50.2/24 dev v0; ip route add default via 192.168.50.1 dev v0;"
      " exec \"$0\" --gtest_filter='inNamespace.*'";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv(insideVar, "1", 1);
    ::execlp("unshare", "unshare", "-n", "-m", "sh", "-c", script.c_str(), self,
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "tests inside the namespace failed (output above)";
}

TEST(inNamespace, privateSourceCounts) {
  if (!inside()) GTEST_SKIP() << "runs only inside the namespace of insideItsOwnNetwork";
  fakePulse fake("192.168.77.1");
  auto now = std::time(nullptr);
  fake.respond([&](const std::string&) {
    std::string doc = R"({"T":)" + std::to_string(now) +
                      R"(,"Devices":[],"Links":[{"IP":"192.168.77.5","Svc":"a","N":1,"Up":1},)"
                      R"({"IP":"192.168.77.5","Svc":"b","N":4,"Down":2},)"
                      R"({"IP":"192.168.77.6","Svc":"c","N":1,"Down":0,"Up":0}],)"
                      R"("Local":[{"A":"192.168.77.5","B":"192.168.77.6","AB":5}]})";
    return fakePulse::reply{fakePulse::answer(doc)};
  });
  // The N values in the links add up to 1 + 4 + 1 = 6, yet Total is 3: for a private source it is
  // not the sum of N.
  EXPECT_EQ(checkFlows({fake.hostPort()}), R"({"Total":3,"Rows":3,"Gateways":1,"Error":""})"
                                           "\n");
  EXPECT_EQ(fake.requests(), 1);
  // A source that is not there.
  EXPECT_EQ(checkFlows({"192.168.77.1:1"}),
            R"({"Total":0,"Rows":0,"Gateways":1,"Error":"Источник данных не отвечает. )"
            R"(Проверь адрес и подключение к сети"})"
            "\n");
}

TEST(inNamespace, thisPCCountsEstablishedConnections) {
  if (!inside()) GTEST_SKIP() << "runs only inside the namespace of insideItsOwnNetwork";
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(ip::make_address("192.168.77.1"), 0));
  // Keeps both ends of the connections open while the program counts; destroying a socket would
  // close it.
  std::vector<ip::tcp::socket> sockets;
  for (int i = 0; i < 2; ++i) {
    sockets.emplace_back(io);
    // One thread can connect before it accepts, because the kernel completes the handshake for a
    // listening socket.
    sockets.back().connect(acceptor.local_endpoint());
    sockets.push_back(acceptor.accept());
  }
  // Two client sockets to one remote (one link with N 2) and two server sockets to two ports.
  EXPECT_EQ(checkFlows({}), R"({"Total":4,"Rows":3,"Gateways":1,"Error":""})"
                            "\n");
}

}  // namespace
}  // namespace monitor::testing
