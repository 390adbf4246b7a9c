#include "telemetry/sys_class_net_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One adapter folder as sysfs lays it out; `hardware` gives it the device link of real ones.
void addLink(const fs::path& root, const std::string& name, int index, std::uint64_t rx,
             bool hardware = true) {
  fs::path dir = root / name;
  fs::create_directories(dir / "statistics");
  if (hardware) fs::create_directories(dir / "device");
  std::ofstream(dir / "type") << "1\n";
  std::ofstream(dir / "ifindex") << index << "\n";
  std::ofstream(dir / "operstate") << "up\n";
  std::ofstream(dir / "statistics/rx_bytes") << rx << "\n";
  std::ofstream(dir / "statistics/tx_bytes") << "7\n";
}

std::vector<std::uint64_t> indexes(const std::vector<linkInfo>& links) {
  std::vector<std::uint64_t> out;
  for (const auto& l : links) out.push_back(l.index);
  std::sort(out.begin(), out.end());
  return out;
}

// The set of adapters is looked at again only at the 5 s marks, and there only when the link
// messages (or a kept file that stopped answering) said since the last look that it may have
// changed.
TEST(sysfsLinks, looksAgainOnlyWhenTheSetMayHaveChanged) {
  testing::scratchFolder root("monitor-links");
  addLink(root.path(), "eth0", 2, 100);
  bool changed = false;
  sysfsLinks links(root.string(), [&] { return std::exchange(changed, false); });
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(indexes(links.links(t)), (std::vector<std::uint64_t>{2}));  // the first look

  addLink(root.path(), "eth1", 3, 200);
  EXPECT_EQ(indexes(links.links(t + 4s)), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(indexes(links.links(t + 5s)), (std::vector<std::uint64_t>{2}));  // nothing said
  changed = true;  // told between the marks, and only once
  EXPECT_EQ(indexes(links.links(t + 6s)), (std::vector<std::uint64_t>{2}));  // not yet due
  EXPECT_EQ(indexes(links.links(t + 8s)), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(indexes(links.links(t + 10s)), (std::vector<std::uint64_t>{2, 3}));
  addLink(root.path(), "eth2", 4, 200);
  EXPECT_EQ(indexes(links.links(t + 15s)), (std::vector<std::uint64_t>{2, 3}));  // told nothing

  // eth0 goes and comes back under another index while no message says so: its kept counters
  // stop answering (a removed attribute reads nothing), which alone brings the next look.
  std::ofstream(root / "eth0/statistics/rx_bytes", std::ios::trunc).flush();
  fs::remove_all(root / "eth0");
  EXPECT_EQ(indexes(links.links(t + 16s)), (std::vector<std::uint64_t>{3}));
  addLink(root.path(), "eth0", 9, 100);
  EXPECT_EQ(indexes(links.links(t + 20s)), (std::vector<std::uint64_t>{3, 4, 9}));
}

TEST(sysfsLinks, withoutMessagesLooksEveryFiveSeconds) {
  testing::scratchFolder root("monitor-links");
  addLink(root.path(), "eth0", 2, 100);
  addLink(root.path(), "veth0", 5, 100, false);  // no device: never counted
  sysfsLinks links(root.string());
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(indexes(links.links(t)), (std::vector<std::uint64_t>{2}));
  addLink(root.path(), "eth1", 3, 200);
  EXPECT_EQ(indexes(links.links(t + 4s)), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(indexes(links.links(t + 5s)), (std::vector<std::uint64_t>{2, 3}));
}

// State and counters come from files kept open: the counters of an adapter that is up are read
// afresh at every call; its state when the messages tell a change, or at every call without them.
TEST(sysfsLinks, keptFilesAreReadAfresh) {
  struct step {
    const char* what;
    const char* state;   // written to operstate before the call
    std::uint64_t rx;    // written to rx_bytes before the call
    bool told;           // the messages tell a change
    bool up;             // the state the call reports
    std::uint64_t read;  // the received bytes it reports
  };
  struct testCase {
    const char* what;
    bool watched;
    std::vector<step> steps;
  };
  std::vector<testCase> cases = {
      {"with link messages",
       true,
       {{"counters move", "up", 500, false, true, 500},
        {"state not told yet: still up, counters read", "down", 600, false, true, 600},
        {"told: down, and its counters left alone", "down", 700, true, false, 0},
        {"down and told nothing", "down", 800, false, false, 0},
        {"up again but not told", "up", 900, false, false, 0},
        {"told: up, counters read", "up", 1000, true, true, 1000}}},
      {"without link messages",
       false,
       {{"counters move", "up", 500, false, true, 500},
        {"down at once", "down", 600, false, false, 0},
        {"up at once", "up", 700, false, true, 700}}},
  };
  for (const auto& c : cases) {
    testing::scratchFolder root("monitor-links");
    addLink(root.path(), "eth0", 2, 100);
    bool told = false;
    std::function<bool()> changed;
    if (c.watched) changed = [&] { return std::exchange(told, false); };
    sysfsLinks links(root.string(), changed);
    auto t = std::chrono::steady_clock::time_point{} + 1h;
    auto first = links.links(t);
    ASSERT_EQ(first.size(), 1u) << c.what;
    EXPECT_TRUE(first[0].operUp) << c.what;
    EXPECT_EQ(first[0].rx, 100u) << c.what;
    EXPECT_EQ(first[0].tx, 7u) << c.what;
    for (const auto& s : c.steps) {
      std::ofstream(root / "eth0/operstate", std::ios::trunc) << s.state << "\n";
      std::ofstream(root / "eth0/statistics/rx_bytes", std::ios::trunc) << s.rx << "\n";
      told = s.told;
      t += 250ms;
      auto now = links.links(t);
      ASSERT_EQ(now.size(), 1u) << c.what << ": " << s.what;
      EXPECT_EQ(now[0].operUp, s.up) << c.what << ": " << s.what;
      EXPECT_EQ(now[0].rx, s.read) << c.what << ": " << s.what;
    }
  }
}

// Runs fn in a child process inside a network namespace of its own; its result is the child's.
bool inOwnNetwork(bool (*fn)()) {
  pid_t child = ::fork();
  if (child == 0) _exit(::unshare(CLONE_NEWNET) != 0 ? 2 : fn() ? 0 : 1);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
  if (WEXITSTATUS(status) == 2) throw std::runtime_error("no network namespace");
  return WEXITSTATUS(status) == 0;
}

bool loopbackUp(bool up) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
  if (ok) {
    req.ifr_flags = static_cast<short>(up ? (req.ifr_flags | IFF_UP) : (req.ifr_flags & ~IFF_UP));
    ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
  }
  ::close(s);
  return ok;
}

// The kernel's own messages, in a namespace whose only link this test switches.
TEST(linkWatch, tellsALinkChangeOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  try {
    EXPECT_TRUE(inOwnNetwork([] {
      linkWatch watch;
      if (!watch.watching() || watch.changed()) return false;  // nothing happened yet
      if (!loopbackUp(true)) return false;
      if (!watch.changed()) return false;
      if (watch.changed()) return false;  // told once
      if (!loopbackUp(false)) return false;
      return watch.changed();
    }));
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << e.what();
  }
}

// The received and sent bytes of an adapter as /proc/net/dev of the caller's namespace has them.
std::optional<std::pair<std::uint64_t, std::uint64_t>> procNetDev(const std::string& name) {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string head = line.substr(0, colon);
    head.erase(0, head.find_first_not_of(' '));
    if (head != name) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::vector<std::uint64_t> v(16);
    for (auto& x : v) fields >> x;
    if (!fields) return std::nullopt;
    return std::pair{v[0], v[8]};
  }
  return std::nullopt;
}

// A veth pair in a network namespace of the child's own, read through a tree that lends each end
// the device link of real adapters, with the kernel's own link messages: the state follows the
// links up and down, and the counters are the kernel's (as /proc/net/dev tells them) as traffic
// goes one way. Returns what failed, or "".
std::string vethPairInOwnNamespace(const fs::path& scratch) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "skip: no namespaces";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount private";
  // This namespace's adapters show only in a sysfs mounted inside it.
  fs::path sys = scratch / "sys";
  fs::create_directories(sys);
  if (::mount("sysfs", sys.c_str(), "sysfs", 0, nullptr) != 0) return "mount sysfs";
  if (std::system("echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 &&"
                  " ip link add mva type veth peer name mvb &&"
                  " ip addr add 10.77.0.1/24 dev mva &&"
                  " ip neigh add 10.77.0.9 lladdr 02:00:00:00:00:09 dev mva nud permanent") != 0)
    return "skip: could not make a veth pair (iproute2)";
  fs::path tree = scratch / "net";
  for (const char* end : {"mva", "mvb"}) {
    fs::create_directories(tree / end / "device");
    for (const char* entry : {"type", "ifindex", "operstate", "statistics"})
      fs::create_symlink(sys / "class/net" / end / entry, tree / end / entry);
  }
  auto watch = std::make_shared<linkWatch>();
  if (!watch->watching()) return "no link watch";
  sysfsLinks links(tree.string(), [watch] { return watch->changed(); });
  auto byIndex = [&](const char* end) {
    std::ifstream in(sys / "class/net" / end / "ifindex");
    std::uint64_t index = 0;
    in >> index;
    return index;
  };
  std::uint64_t a = byIndex("mva"), b = byIndex("mvb");
  auto state = [&](std::uint64_t index) -> std::optional<linkInfo> {
    for (const auto& l : links.links(std::chrono::steady_clock::now()))
      if (l.index == index) return l;
    return std::nullopt;
  };
  // Waits, bounded, for both ends to be reported in the given state.
  auto reaches = [&](bool up) {
    for (int i = 0; i < 300; ++i) {
      auto la = state(a), lb = state(b);
      if (la && lb && la->operUp == up && lb->operUp == up) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  if (!reaches(false)) return "new links not seen down";
  if (std::system("ip link set mva up && ip link set mvb up") != 0) return "ip link set up";
  if (!reaches(true)) return "links set up not seen up";

  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "10.77.0.9", &to.sin_addr);
  auto before = state(a);
  char payload[1000] = {};
  for (int i = 0; i < 50; ++i)
    ::sendto(sock, payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(sock);
  auto sentA = state(a), gotB = state(b);
  auto kernelA = procNetDev("mva"), kernelB = procNetDev("mvb");
  if (!before || !sentA || !gotB || !kernelA || !kernelB) return "counters missing";
  if (sentA->tx - before->tx < 50 * sizeof payload) return "sent bytes not counted";
  if (sentA->rx != kernelA->first || sentA->tx != kernelA->second)
    return "mva differs from /proc/net/dev";
  if (gotB->rx != kernelB->first || gotB->tx != kernelB->second)
    return "mvb differs from /proc/net/dev";
  if (gotB->rx != sentA->tx) return "what one end sent is not what the other received";

  // Its peer down takes mva's carrier: both go down, told by the kernel a moment later.
  if (std::system("ip link set mvb down") != 0) return "ip link set down";
  if (!reaches(false)) return "links not seen down again";
  return "";
}

TEST(sysfsLinks, followsARealVethPair) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  testing::scratchFolder scratch("monitor-veth");
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    std::string failed = vethPairInOwnNamespace(scratch.path());
    (void)!::write(pipe[1], failed.data(), failed.size());
    _exit(0);
  }
  ::close(pipe[1]);
  std::string failed;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;)
    failed.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (failed.starts_with("skip: ")) GTEST_SKIP() << failed;
  EXPECT_EQ(failed, "");
}

}  // namespace
}  // namespace monitor
