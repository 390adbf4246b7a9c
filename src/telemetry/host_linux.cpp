// Counters from /proc/stat, /proc/meminfo and an rtnetlink link dump; the foreground window's
// class from the X server when a display exists.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#ifdef MONITOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "core/shared.h"
#include "telemetry/counters.h"

namespace monitor {

namespace {

// A /proc file kept open and re-read from the start on every capture.
class procFile {
 public:
  explicit procFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
  ~procFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  procFile(const procFile&) = delete;
  procFile& operator=(const procFile&) = delete;

  // The whole file, or "" when it cannot be read.
  std::string_view read() {
    if (fd_ < 0) return {};
    size_t used = 0;
    for (;;) {
      if (buffer_.size() - used < 4096) buffer_.resize(buffer_.size() * 2 + 8192);
      ssize_t n =
          ::pread(fd_, buffer_.data() + used, buffer_.size() - used, static_cast<off_t>(used));
      if (n < 0) return {};
      if (n == 0) break;
      used += static_cast<size_t>(n);
      if (used > (4u << 20)) return {};
    }
    return {buffer_.data(), used};
  }

 private:
  int fd_;
  std::string buffer_;
};

std::vector<int> affinityCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int i = 0; i < CPU_SETSIZE && cpus.size() < 64; ++i)
      if (CPU_ISSET(i, &set)) cpus.push_back(i);
  if (cpus.empty()) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (int i = 0; i < n && i < 64; ++i) cpus.push_back(i);
  }
  return cpus;
}

const std::vector<int>& allowedCPUs() {
  static const std::vector<int> cpus = affinityCPUs();
  return cpus;
}

// The hardware flag of an interface does not change while its index lives, so it is looked up
// in sysfs once per (index, name).
class hardwareCache {
 public:
  bool hardware(std::uint64_t index, const std::string& name) {
    auto it = known_.find(index);
    if (it != known_.end() && it->second.first == name) return it->second.second;
    std::error_code ec;
    bool hw = std::filesystem::exists("/sys/class/net/" + name + "/device", ec);
    known_[index] = {name, hw};
    return hw;
  }

 private:
  std::map<std::uint64_t, std::pair<std::string, bool>> known_;
};

class linkDump {
 public:
  linkDump() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (fd_ >= 0) {
      sockaddr_nl local{};
      local.nl_family = AF_NETLINK;
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    buffer_.resize(32768);
  }
  ~linkDump() {
    if (fd_ >= 0) ::close(fd_);
  }
  linkDump(const linkDump&) = delete;
  linkDump& operator=(const linkDump&) = delete;

  // Every link with its counters; empty on failure.
  std::vector<linkInfo> links(hardwareCache& cache) {
    std::vector<linkInfo> out;
    if (fd_ < 0) return out;
    struct {
      nlmsghdr header;
      ifinfomsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++seq_;
    request.body.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
      return {};
    // A dump ends with NLMSG_DONE; the bound keeps a misbehaving socket from spinning forever.
    for (int round = 0; round < 1024; ++round) {
      ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return {};
      size_t left = static_cast<size_t>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(h, left);
           h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != seq_) continue;
        if (h->nlmsg_type == NLMSG_DONE) return out;
        if (h->nlmsg_type == NLMSG_ERROR) return {};
        if (h->nlmsg_type == RTM_NEWLINK) add(h, cache, out);
      }
    }
    return {};
  }

 private:
  static void add(nlmsghdr* h, hardwareCache& cache, std::vector<linkInfo>& out) {
    auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
    linkInfo link;
    link.index = static_cast<std::uint64_t>(info->ifi_index);
    link.type = info->ifi_type;
    std::string name;
    bool haveStats = false;
    int len = static_cast<int>(IFLA_PAYLOAD(h));
    for (auto* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == IFLA_IFNAME) {
        name.assign(static_cast<const char*>(RTA_DATA(a)),
                    strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
      } else if (a->rta_type == IFLA_OPERSTATE && RTA_PAYLOAD(a) >= 1) {
        link.operUp = *static_cast<const unsigned char*>(RTA_DATA(a)) == IF_OPER_UP;
      } else if (a->rta_type == IFLA_STATS64 && RTA_PAYLOAD(a) >= sizeof(rtnl_link_stats64)) {
        rtnl_link_stats64 stats;
        std::memcpy(&stats, RTA_DATA(a), sizeof stats);
        link.rx = stats.rx_bytes;
        link.tx = stats.tx_bytes;
        haveStats = true;
      }
    }
    if (!haveStats || name.empty()) return;
    link.hardware = link.operUp && cache.hardware(link.index, name);
    out.push_back(link);
  }

  int fd_;
  std::uint32_t seq_ = 0;
  std::string buffer_;
};

class linuxCounters final : public counterSource {
 public:
  counterCapture capture() override {
    counterCapture c;
    c.game = gameActive();
    c.at = {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    procStat stat = parseProcStat(stat_.read(), ticks_);
    if (!trayIdle.load(std::memory_order_relaxed)) c.threads = threadsOf(stat);
    if (stat.valid && stat.total >= stat.idle) {
      c.idle = stat.idle;
      c.busy = stat.total - stat.idle;
    }
    memInfo mem = parseMemInfo(meminfo_.read());
    if (mem.valid) {
      c.total = mem.total;
      c.used = mem.total - mem.available;
    }
    for (const linkInfo& link : links_.links(hardware_))
      if (countedLink(link)) c.interfaces[link.index] = {link.rx, link.tx};
    return c;
  }

  std::vector<threadTime> threadTimes() override {
    return threadsOf(parseProcStat(stat_.read(), ticks_));
  }

 private:
  static std::vector<threadTime> threadsOf(const procStat& stat) {
    const auto& cpus = allowedCPUs();
    std::vector<threadTime> out;
    out.reserve(cpus.size());
    for (int cpu : cpus) {
      auto it = stat.cpus.find(cpu);
      if (it == stat.cpus.end()) return {};  // an offline processor: the set no longer matches
      out.push_back(it->second);
    }
    return out;
  }

  long ticks_ = sysconf(_SC_CLK_TCK);
  procFile stat_{"/proc/stat"};
  procFile meminfo_{"/proc/meminfo"};
  linkDump links_;
  hardwareCache hardware_;
};

#ifdef MONITOR_HAVE_XCB
// One connection to the X server for the life of the process; xcb returns errors as values.
class activeWindow {
 public:
  activeWindow() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
  }
  ~activeWindow() {
    if (connection_) xcb_disconnect(connection_);
  }

  std::string windowClass() {
    if (!connection_ || xcb_connection_has_error(connection_) || active_ == XCB_ATOM_NONE)
      return {};
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    if (!reply) return {};
    xcb_window_t window = 0;
    if (xcb_get_property_value_length(reply) >= 4)
      std::memcpy(&window, xcb_get_property_value(reply), 4);
    std::free(reply);
    if (!window) return {};
    reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 32),
        nullptr);
    if (!reply) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    // WM_CLASS is the instance name and the class name, each ended by a NUL.
    size_t first = text.find('\0');
    if (first == std::string::npos) return {};
    std::string cls = text.substr(first + 1);
    size_t end = cls.find('\0');
    return end == std::string::npos ? cls : cls.substr(0, end);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = XCB_ATOM_NONE;
};
#endif

}  // namespace

std::unique_ptr<counterSource> counterSource::open() {
  return std::make_unique<linuxCounters>();
}

int logicalProcessors() {
  return static_cast<int>(allowedCPUs().size());
}

bool gameActive() {
#ifdef MONITOR_HAVE_XCB
  // Called from the sampler task (and once more in `check`); the lock keeps the connection
  // to one user at a time.
  static std::mutex lock;
  static activeWindow window;
  std::lock_guard guard(lock);
  return gameClass(window.windowClass());
#else
  return false;
#endif
}

}  // namespace monitor
