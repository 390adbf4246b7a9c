#include "telemetry/sys_class_net_linux.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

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
// messages (or a kept file that stopped answering) say it may have changed.
TEST(sysfsLinks, looksAgainOnlyWhenTheSetMayHaveChanged) {
  testing::scratchFolder root("monitor-links");
  addLink(root.path(), "eth0", 2, 100);
  bool changed = false;
  int asked = 0;
  sysfsLinks links(root.string(), [&] {
    ++asked;
    return changed;
  });
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(indexes(links.links(t)), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(asked, 0);  // the first look needs no reason

  addLink(root.path(), "eth1", 3, 200);
  EXPECT_EQ(indexes(links.links(t + 4s)), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(indexes(links.links(t + 5s)), (std::vector<std::uint64_t>{2}));  // nothing said
  EXPECT_EQ(asked, 1);
  changed = true;
  EXPECT_EQ(indexes(links.links(t + 6s)), (std::vector<std::uint64_t>{2}));  // not yet due
  EXPECT_EQ(indexes(links.links(t + 10s)), (std::vector<std::uint64_t>{2, 3}));
  changed = false;

  // eth0 goes and comes back under another index while no message says so: its kept counters
  // stop answering (a removed attribute reads nothing), which alone brings the next look.
  std::ofstream(root / "eth0/statistics/rx_bytes", std::ios::trunc).flush();
  fs::remove_all(root / "eth0");
  EXPECT_EQ(indexes(links.links(t + 11s)), (std::vector<std::uint64_t>{3}));
  addLink(root.path(), "eth0", 9, 100);
  EXPECT_EQ(indexes(links.links(t + 15s)), (std::vector<std::uint64_t>{3, 9}));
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

// State and counters come from files kept open: each call reads what they hold now.
TEST(sysfsLinks, keptFilesAreReadAfresh) {
  testing::scratchFolder root("monitor-links");
  addLink(root.path(), "eth0", 2, 100);
  sysfsLinks links(root.string(), [] { return false; });
  auto t = std::chrono::steady_clock::time_point{} + 1h;
  auto first = links.links(t);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].operUp);
  EXPECT_EQ(first[0].rx, 100u);
  EXPECT_EQ(first[0].tx, 7u);
  std::ofstream(root / "eth0/operstate", std::ios::trunc) << "down\n";
  std::ofstream(root / "eth0/statistics/rx_bytes", std::ios::trunc) << "123456789\n";
  auto second = links.links(t + 250ms);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].operUp);
  EXPECT_EQ(second[0].rx, 123456789u);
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

}  // namespace
}  // namespace monitor
