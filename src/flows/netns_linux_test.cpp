// Readings that need private addresses run inside a network namespace this test creates: the
// binary runs itself again under unshare with its own loopback, veth pair and routes, so no
// traffic ever reaches a private address outside it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "flows/flows.h"
#include "flows/gateways.h"
#include "flows/pc.h"
#include "flows/pulse.h"
#include "flows/pulse_client.h"
#include "flows/routes.h"
#include "support/fake_pulse.h"

namespace monitor {
namespace {

namespace asio = boost::asio;
using testing::fakePulse;

// Only its presence counts, not its value. The child sets it before exec, and it passes down
// through unshare and sh to the second run of this binary.
constexpr const char* insideVar = "MONITOR_FLOWS_NETNS";

// readlink writes no terminating zero, so the length comes from its result. A failed call gives an
// empty string.
std::string selfPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool inside() {
  return std::getenv(insideVar) != nullptr;
}

TEST(PrivateNetwork, runsInsideItsOwnNamespace) {
  // The second run's filter leaves this test out; the skip also stops a nested run when the
  // variable is already set.
  if (inside()) GTEST_SKIP() << "already inside";
  // Being root is not always enough, so a trial unshare runs first: a refusal there skips the test
  // instead of failing it.
  if (::geteuid() != 0 || std::system("unshare -n true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and unshare to create a network namespace";
  // With set -e a failed setup command ends the shell with a nonzero status, which the parent
  // reports as a failure. The sysfs mount makes /sys show this namespace's interfaces. The
  // permanent neighbour entry gives the gateway a hardware address although nothing answers there.
  // "$0" is the argument after the script text, the path of this binary.
  std::string script =
      "set -e; mount -t sysfs none /sys; ip link set lo up;"
      " ip addr add 192.168.77.1/24 dev lo; ip addr add 192.168.88.20/24 dev lo;"
      " ip link add v0 type veth peer name v1; ip link set v1 up; ip link set v0 up;"
      " ip addr add 192.168.50.2/24 dev v0; ip route add default via 192.168.50.1 dev v0;"
      " ip neigh add 192.168.50.1 lladdr 00:0c:42:11:22:33 dev v0 nud permanent;"
      " exec \"$0\" --gtest_filter='InNamespace.*'";
  // Read before the exec, since inside sh /proc/self/exe would name the shell.
  std::string self = selfPath();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit is reached only when execlp fails. It ends the copy without running the parent's exit
  // handlers or the remaining tests.
  if (child == 0) {
    ::setenv(insideVar, "1", 1);
    ::execlp("unshare", "unshare", "-n", "-m", "sh", "-c", script.c_str(), self.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status has a meaning only for a child that exited by itself, so death by a signal
  // must fail here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "tests inside the namespace failed (output above)";
}

// A skip raised in SetUp keeps the test body from running, so an ordinary run of the binary never
// touches the private addresses.
struct InNamespace : ::testing::Test {
  void SetUp() override {
    if (!inside()) GTEST_SKIP() << "runs only inside the namespace of PrivateNetwork";
  }

  flowState flows;

  // Idle connections are closed inside the coroutine, while the io_context of run still exists:
  // flows outlives that context. If the awaited call throws, closeIdle is not reached.
  template <class T>
  asio::awaitable<T> thenCloseIdle(asio::awaitable<T> a) {
    T v = co_await std::move(a);
    flows.pulse.closeIdle();
    co_return v;
  }
  // Nothing runs until run_for, which returns early once no work is left, so five seconds is a
  // ceiling and not a delay. An exception from the coroutine comes out of get.
  template <class T>
  T run(asio::awaitable<T> a) {
    asio::io_context io;
    auto f = asio::co_spawn(io, thenCloseIdle(std::move(a)), asio::use_future);
    io.run_for(std::chrono::seconds(5));
    return f.get();
  }
};

// The link's IP equals the device's, which is how a reading can show "tv" in place of the address.
// N is 2 while the tests expect a Total of 1, so that Total is not the sum of N.
std::string document(std::int64_t t) {
  return R"({"T":)" + std::to_string(t) +
         R"(,"Devices":[{"IP":"192.168.77.10","Name":"tv"}],"Links":[{"IP":"192.168.77.10",)"
         R"("Svc":"YouTube","Via":"wan","N":2,"Down":1000,"Up":10}]})";
}

// One TCP connection between the namespace's two private addresses, both ends held here.
struct privateConnection {
  // -1 marks a descriptor that was never opened, and the destructor passes over it. The
  // constructor returns early on failure, so server >= 0 tells callers that every step worked.
  int listener = -1, client = -1, server = -1;
  std::uint16_t port = 0;
  privateConnection() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.77.1", &a.sin_addr);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof a;
    // The port is still 0 at bind, so the kernel picks a free one. getsockname writes it back into
    // a, which then also serves as the address to connect to.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.88.20", &from.sin_addr);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding the client first fixes its source address. Neither end is a loopback address, so
    // tcpGroups::add does not drop the connection.
    if (::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      return;
    // The kernel completes the handshake from the listen backlog, so connect above returns before
    // accept and one thread can do both.
    server = ::accept(listener, nullptr, nullptr);
  }
  ~privateConnection() {
    for (int fd : {listener, client, server})
      if (fd >= 0) ::close(fd);
  }
};

// "From" of every link to the connection's listening end, as pcFlows gives it.
std::string sourcesOf(const edgeView& v, const std::string& to) {
  // Each name ends in ";", so "root;" means exactly one link and a second group would show up as
  // more text. Only the client's row has the listening end as its remote.
  std::string out;
  for (const auto& l : v.Links)
    if (l.To == to) out += l.From + ";";
  return out;
}

// A normal user cannot trace root's sockets to their process: they are grouped as root's.
TEST_F(InNamespace, pcFlowsGroupsUntracedSocketsByTheirUser) {
  privateConnection c;
  ASSERT_GE(c.server, 0);
  std::string to = "192.168.77.1:" + std::to_string(c.port);
  std::string self = selfPath();
  self = self.substr(self.rfind('/') + 1);
  EXPECT_EQ(sourcesOf(pcFlows(), to), self + ";");

  // The child's reading comes back through a pipe because a failed EXPECT in a forked copy would
  // not reach the parent's results.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The connection stays root's alone: this copy lets go of the descriptors it inherited.
    for (int fd : {out[0], c.listener, c.client, c.server}) ::close(fd);
    // The group goes first: once the user is changed, the process no longer has the right to
    // change its group. Exit codes 2 and 3 tell a failed switch from a failed write.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string seen = sourcesOf(pcFlows(), to);
    ::_exit(::write(out[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 3);
  }
  ::close(out[1]);
  std::string seen;
  char buf[256];
  // read returns 0 only when every write end is closed, hence the parent's own close above.
  // Reading before waitpid also keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, "root;");
}

TEST_F(InNamespace, readFlowsReadsTheConfiguredSource) {
  fakePulse fake("192.168.77.1");
  auto now = std::time(nullptr);
  // The header repeats the document's T, so by the server's own clock the reading is 0 seconds
  // old.
  fake.respond([&](const std::string&) {
    return fakePulse::reply{
        fakePulse::answer(document(now), "X-Server-Time: " + std::to_string(now) + "\r\n")};
  });
  flows.setNetworkSource(fake.hostPort());
  edgeView v = run(readFlows(flows, context::background()));
  EXPECT_EQ(v.Error, "");
  EXPECT_EQ(v.Source, fake.hostPort());
  ASSERT_EQ(v.Links.size(), 1u);
  EXPECT_EQ(v.Links[0].From, "tv");
  EXPECT_EQ(v.Total, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(fake.lastRequest().rfind("GET /lan.php?json=1 HTTP/1.1", 0), 0u);
}

TEST_F(InNamespace, everyFailureMessageOfAReading) {
  fakePulse fake("192.168.77.1");
  auto now = std::time(nullptr);
  // In order: T ten seconds behind the server's clock, T 600 seconds ahead with an unreadable
  // header, a source reporting its own error, a T that is not a number, and an HTTP error status.
  struct {
    std::string raw;
    std::string error;
  } cases[] = {
      {fakePulse::answer(document(now - 10), "X-Server-Time: " + std::to_string(now) + "\r\n"),
       errPulseStale},
      {fakePulse::answer(document(now + 600), "X-Server-Time: nonsense\r\n"), errPulseStale},
      {fakePulse::answer(R"({"T":1,"Err":"down","Devices":[],"Links":[]})"), errPulseNoData},
      {fakePulse::answer(R"({"T":"soon","Devices":[],"Links":[]})"), errPulseFormat},
      {fakePulse::answer("", "", 404), "Источник данных вернул ошибку HTTP 404"},
  };
  for (const auto& c : cases) {
    fake.respond([&](const std::string&) { return fakePulse::reply{c.raw}; });
    EXPECT_EQ(run(readPulse(flows.pulse, context::background(), fake.hostPort())).Error, c.error)
        << c.raw;
  }
  // Nothing listens on port 1 of the namespace's address.
  EXPECT_EQ(run(readPulse(flows.pulse, context::background(), "192.168.77.1:1")).Error,
            errPulseNoReply);
  EXPECT_EQ(run(readPulse(flows.pulse, context::background(), "")).Error, errPulseNoReply);
}

TEST_F(InNamespace, flowCheckRoute) {
  fakePulse fake("192.168.77.1");
  auto now = std::time(nullptr);
  fake.respond(
      [&](const std::string&) { return fakePulse::reply{fakePulse::answer(document(now))}; });
  auto route = flowCheckRoute(flows);
  // A null header leaves x-monitor-source out altogether, while "" sends it empty; the route must
  // refuse both.
  auto ask = [&](const char* header) {
    httpRequest req;
    req.method = "GET";
    req.route = "flow-check";
    if (header) req.headers.emplace_back("x-monitor-source", header);
    return run(route(req, context::background()));
  };
  httpAnswer ok = ask(fake.hostPort().c_str());
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "{\"Error\":\"\"}\n");
  // An unchanged count after the loop shows that refused sources caused no request to the fake.
  int before = fake.requests();
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* bad : {(const char*)nullptr, "", "203.0.113.8", "127.0.0.1:80", "router.lan"}) {
    httpAnswer a = ask(bad);
    EXPECT_EQ(a.status, 400u);
    EXPECT_EQ(a.body, "Invalid source\n");
  }
  EXPECT_EQ(fake.requests(), before);
  // The check leaves the configured sources alone.
  EXPECT_EQ(flows.currentSource(), "");
}

TEST_F(InNamespace, gatewaysHintsAndRouteSource) {
  EXPECT_EQ(localGateways(), std::vector<std::string>{"192.168.50.1"});
  EXPECT_EQ(routerHints(localGateways()), std::vector<std::string>{"192.168.50.1"});
  EXPECT_EQ(routeSource("192.168.88.1"), "192.168.88.20");
  EXPECT_EQ(routeSource("192.168.88.20"), "");  // the route leaves through the same address
  EXPECT_EQ(routeSource("127.0.0.1"), "");
  runtime rt;
  // Setting a source and then clearing it leaves Source empty but keeps the address as Recent in
  // the answer below.
  flows.setNetworkSource("192.168.77.1:8080");
  flows.setNetworkSource("");
  httpAnswer a = run(gatewaysRoute(rt, flows)(httpRequest{}, context::background()));
  EXPECT_EQ(a.body, R"({"Gateways":["192.168.50.1"],"MikroTik":["192.168.50.1"],)"
                    R"("Remembered":false,"Source":"","Recent":"192.168.77.1:8080"})"
                    "\n");
}

TEST_F(InNamespace, countFlowsOfTheSource) {
  fakePulse fake("192.168.77.1");
  auto now = std::time(nullptr);
  fake.respond(
      [&](const std::string&) { return fakePulse::reply{fakePulse::answer(document(now))}; });
  // Called without run, since it returns plain counts and not an awaitable.
  flowCounts c = countFlows(flows, fake.hostPort());
  EXPECT_EQ(c.Total, 1);
  EXPECT_EQ(c.Rows, 1);
  EXPECT_EQ(c.Gateways, 1);
  EXPECT_EQ(c.Error, "");
}

}  // namespace
}  // namespace monitor
