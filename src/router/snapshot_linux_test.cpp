// The real snapshot script, run by the system's sh and awk inside a prepared fake root whose
// /proc, /etc and /tmp are fixture files, so the awk filters are checked and not only the decoder.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

#include "router/openwrt.h"
#include "support/scratch_folder.h"

namespace monitor {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and truncates an existing file, so a test can replace a fixture
// the constructor wrote. The temporary stream closes at the end of its statement, which flushes
// the text before the mode is set.
void put(const fs::path& p, std::string_view text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(p, mode);
}

// A directory tree that becomes "/" for the script. The constructor writes the fixtures and the
// empty mount points; run() mounts the system's tools over those points in a child process, so a
// test may edit files between runs.
struct fakeRoot {
  testing::scratchFolder folder{"owroot"};
  fs::path dir = folder.path();
  fakeRoot() {
    // The link targets are relative, so inside the chroot bin leads to the bound usr/bin.
    for (auto link : {"bin", "lib", "lib64", "sbin"})
      fs::create_directory_symlink(std::string("usr/") + link, dir / link);
    // A bind mount needs an existing target: folders for the two trees, and an ordinary empty file
    // for dev/null.
    fs::create_directories(dir / "usr");
    fs::create_directories(dir / "etc/alternatives");
    put(dir / "dev/null", "");
    // The dynamic loader looks here for the shared libraries of sh and awk once the root has
    // changed.
    fs::copy_file("/etc/ld.so.cache", dir / "etc/ld.so.cache");
    put(dir / "etc/os-release", "NAME=\"OpenWrt\"\nID=\"openwrt\"\n");
    // The script sums fields 2 to 9: 100+5+50+1000+20+3+7+2 = 1187. Idle is fields 5 and 6,
    // 1000+20 = 1020. The two trailing nines lie outside the sum, and the cpu0 row comes after awk
    // has exited.
    put(dir / "proc/stat", "cpu  100 5 50 1000 20 3 7 2 9 9\ncpu0 1 1 1 1 1 1 1 1 0 0\n");
    put(dir / "proc/meminfo",
        "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     333 kB\n");
    put(dir / "proc/uptime", "183900.57 300000.00\n");
    put(dir / "proc/sys/net/netfilter/nf_conntrack_count", "3\n");
    put(dir / "proc/sys/net/netfilter/nf_conntrack_acct", "1\n");
    // Without an interface name from ubus, the script takes the default route with the lowest
    // metric. eth2 (20) gives way to eth1 (10); eth9 ties at 10 and loses because the comparison
    // is strict. br-lan has a non-zero destination and mask.
    put(dir / "proc/net/route",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "br-lan\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth2\t00000000\t0102A8C0\t0003\t0\t0\t20\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t010071CB\t0003\t0\t0\t10\t00000000\t0\t0\t0\n"
        "eth9\t00000000\t010071CB\t0003\t0\t0\t10\t00000000\t0\t0\t0\n");
    // "br-lan:1" has no space after the colon, which the script's substitution must split. For
    // eth1 it prints fields 2, 10, 3 and 11: received and sent bytes, then received and sent
    // packets.
    put(dir / "proc/net/dev",
        "Inter-|   Receive                            |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes packets\n"
        "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
        "  eth1: 5000 50 0 0 0 0 0 0 7000 70 0 0 0 0 0 0\n"
        "br-lan:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    put(dir / "proc/net/arp",
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.22     0x1         0x2         aa:bb:cc:00:00:22     *        br-lan\n"
        "192.168.1.23     0x1         0x0         00:00:00:00:00:00     *        br-lan\n"
        "203.0.113.1      0x1         0x2         aa:bb:cc:00:00:99     *        eth1\n");
    // A lease needs four fields, so "short line" is dropped, while a "*" name is passed on as it
    // is.
    put(dir / "tmp/dhcp.leases",
        "1767000000 aa:bb:cc:00:00:20 192.168.1.20 laptop 01:aa:bb:cc:00:00:20\n"
        "1767000000 aa:bb:cc:00:00:21 192.168.1.21 * *\n"
        "short line\n");
    // The ip tool's one-line listing as OpenWrt's prints it.
    put(dir / "fakebin/ip",
        "#!/bin/sh\n"
        "echo '1: lo    inet 127.0.0.1/8 scope host lo\\       valid_lft forever'\n"
        "echo '3: br-lan    inet 192.168.1.1/24 brd 192.168.1.255 scope global br-lan\\  x'\n"
        "echo '5: eth1.2@eth1    inet 203.0.113.5/24 brd 203.0.113.255 scope global eth1.2'\n",
        fs::perms(0755));
  }
  // Runs the script as the router's shell would; its output and exit status.
  std::pair<std::string, int> run() {
    int out[2];
    if (pipe(out) != 0) return {"", -1};
    // The child builds its mounts, enters the fake root and becomes the shell; the parent collects
    // its standard output. Standard error is not redirected.
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // The private mount namespace keeps the binds below away from the host and ends with the
      // child, so nothing has to be unmounted.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        _exit(120);
      auto bind = [&](const char* from, const fs::path& to) {
        return mount(from, to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
      };
      // The bind sources are host paths, so the mounts must precede chroot. The chdir then moves
      // the working directory inside the new root.
      if (!bind("/usr", dir / "usr") || !bind("/etc/alternatives", dir / "etc/alternatives") ||
          !bind("/dev/null", dir / "dev/null") || chroot(dir.c_str()) != 0 || chdir("/") != 0)
        _exit(121);
      // fakebin comes first so that its ip and conntrack win over installed ones.
      setenv("PATH", "/fakebin:/usr/sbin:/usr/bin", 1);
      // The string copy supplies the terminating NUL that a string_view does not promise.
      execl("/bin/sh", "sh", "-c", std::string(snapshotScript).c_str(),
            static_cast<char*>(nullptr));
      // 120, 121 and 122 tell a failed setup step from the script's own 41 and 42.
      _exit(122);
    }
    // While the parent holds a write end, the read loop would never see end of file.
    close(out[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting comes after draining: a child with more output than the pipe holds would block in
    // write and never exit.
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }
};

// The rows cover a full TCP entry, a UDP entry without byte counters (printed as "-"), and an ICMP
// entry whose id takes the source port's place. The ipv6 row and the ipv4 row without addresses
// must be skipped.
const char* conntrack =
    "ipv4     2 tcp      6 431999 ESTABLISHED src=192.168.1.20 dst=198.51.100.1 sport=50000 "
    "dport=443 packets=10 bytes=1000 src=198.51.100.1 dst=203.0.113.5 sport=443 dport=50000 "
    "packets=12 bytes=5000 [ASSURED] mark=0 zone=0 use=2\n"
    "ipv4     2 udp      17 29 src=192.168.1.21 dst=198.51.100.53 sport=5353 dport=53 "
    "src=198.51.100.53 dst=203.0.113.5 sport=53 dport=5353 mark=0 zone=0 use=2\n"
    "ipv4     2 icmp     1 29 src=192.168.1.20 dst=198.51.100.9 type=8 code=0 id=77 packets=1 "
    "bytes=84 src=198.51.100.9 dst=203.0.113.5 type=0 code=0 id=77 packets=1 bytes=84 mark=0 "
    "use=2\n"
    "ipv6     10 tcp      6 30 src=fd00::1 dst=fd00::2 sport=1 dport=2 src=fd00::2 dst=fd00::1 "
    "sport=2 dport=1 use=1\n"
    "ipv4     2 unknown  99 30 use=1\n";

// The member root is built before SetUp runs, so the tree is written even when the test is then
// skipped. Root rights are needed for unshare, mount and chroot.
class snapshotScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a fake root needs root";
  }
  fakeRoot root;
};

TEST_F(snapshotScriptTest, printsTheGrammarFromTheRoutersFiles) {
  put(root.dir / "proc/net/nf_conntrack", conntrack);
  auto [out, status] = root.run();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "MONITOR-OW2\n"
            "cpu 1187 1020\n"
            "mem 1000 333\n"
            "uptime 183900\n"
            "count 3\n"
            "acct 1\n"
            "wan eth1 5000 7000 50 70\n"
            "ip lo 127.0.0.1/8\n"
            "ip br-lan 192.168.1.1/24\n"
            "ip eth1.2 203.0.113.5/24\n"
            "lease 192.168.1.20 aa:bb:cc:00:00:20 laptop\n"
            "lease 192.168.1.21 aa:bb:cc:00:00:21 *\n"
            "arp 192.168.1.22 aa:bb:cc:00:00:22\n"
            "c tcp 192.168.1.20 50000 198.51.100.1 443 198.51.100.1 1000 5000\n"
            "c udp 192.168.1.21 5353 198.51.100.53 53 198.51.100.53 - -\n"
            "c icmp 192.168.1.20 77 198.51.100.9 - 198.51.100.9 84 84\n"
            "complete\n"
            "END\n");

  // What the script prints is what the decoder reads.
  asio::io_context io;
  // A new session and state, so the decoder has no earlier reading to lean on.
  routerSession session{io.get_executor()};
  session.address = "192.168.1.1";
  openWrtState ow;
  edgeView v;
  ASSERT_FALSE(decodeOpenWrt(session, ow, std::chrono::steady_clock::now(), out, v));
  EXPECT_EQ(v.Network->Connections, 3);
  EXPECT_EQ(v.Router->Note, "");
  EXPECT_EQ(session.names.at("192.168.1.20"), "laptop · 192.168.1.20");
}

TEST_F(snapshotScriptTest, theConntrackToolStandsInAndTheRowLimitCuts) {
  // No /proc/net/nf_conntrack: the tool lists the table instead.
  std::string rows;
  // One row more than the limit of 16384. Row 16385 prints "limit" and exits awk; its END block
  // still runs, but the cut flag holds back "complete".
  for (int i = 0; i < 16385; ++i)
    rows +=
        "ipv4     2 tcp      6 30 ESTABLISHED src=192.168.1.20 dst=198.51.100.1 sport=1 "
        "dport=2 src=198.51.100.1 dst=203.0.113.5 sport=2 dport=1 mark=0 use=1\n";
  put(root.dir / "fakebin/rows", rows);
  put(root.dir / "fakebin/conntrack", "#!/bin/sh\ncat /fakebin/rows\n", fs::perms(0755));
  auto [out, status] = root.run();
  EXPECT_EQ(status, 0);
  size_t cLines = 0;
  // Each match starts at the newline before a row, so the first row counts too: other output
  // precedes it.
  for (size_t p = out.find("\nc "); p != std::string::npos; p = out.find("\nc ", p + 1)) ++cLines;
  EXPECT_EQ(cLines, 16384u);
  EXPECT_TRUE(out.ends_with("\nlimit\nEND\n")) << out.substr(out.size() - 80);
  EXPECT_EQ(out.find("complete"), std::string::npos);

  // With no table file and no other conntrack on the PATH, awk gets no input. Neither "complete"
  // nor "limit" appears, yet the script still succeeds.
  fs::remove(root.dir / "fakebin/conntrack");
  auto [none, noneStatus] = root.run();
  EXPECT_EQ(noneStatus, 0);
  EXPECT_TRUE(none.ends_with("arp 192.168.1.22 aa:bb:cc:00:00:22\nEND\n")) << none;
}

// The check runs before the first echo, so a refusal leaves the output empty. The ID must be bare
// or quoted on both sides; one stray quote is refused.
TEST_F(snapshotScriptTest, refusesWhatIsNotOpenWrt) {
  put(root.dir / "etc/os-release", "ID=debian\n");
  auto [out, status] = root.run();
  EXPECT_EQ(status, 41);
  EXPECT_EQ(out, "");
  put(root.dir / "etc/os-release", "ID=openwrt\n");
  EXPECT_EQ(root.run().second, 0);
  put(root.dir / "etc/os-release", "ID=\"openwrt\n");
  EXPECT_EQ(root.run().second, 41);
  // os-release still holds the refused value here, so this shows that a readable openwrt_release
  // is enough by itself.
  put(root.dir / "etc/openwrt_release", "DISTRIB_ID='OpenWrt'\n");
  EXPECT_EQ(root.run().second, 0);
}

}  // namespace
}  // namespace monitor
