#include "telemetry/sys_class_net_linux.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <optional>

#include "telemetry/kernel_queue_linux.h"

namespace monitor {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    return std::nullopt;
  return v;
}

// More queued messages than this in one look are left for the next look, which then sees a
// change again: a rescan too many, never one too few.
constexpr int drainLimit = 64;

}  // namespace

linkWatch::linkWatch()
    : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
  if (fd_ < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

linkWatch::~linkWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool linkWatch::changed() {
  if (fd_ < 0) return true;
  // Only the arrival counts, not the content: a short buffer, and the rest of each message cut.
  char buf[64];
  return drainKernelQueue(fd_, buf, sizeof buf, drainLimit);
}

sysfsLinks::sysfsLinks(std::string root, std::function<bool()> changed)
    : root_(std::move(root)), changed_(std::move(changed)) {}

std::vector<linkInfo> sysfsLinks::links(std::chrono::steady_clock::time_point now) {
  // Asked before the look, so that a change during it shows at the next one. A state file reads
  // "down" by the time the kernel tells a link went down, and "up" only once it told so.
  bool changed = !changed_ || changed_();
  setChanged_ = setChanged_ || changed;
  if (!scanned_ || now >= nextScan_) {
    if (!scanned_ || stale_ || setChanged_) {
      scan();
      changed = true;
    }
    nextScan_ = now + std::chrono::seconds(5);
  }
  std::vector<linkInfo> out;
  out.reserve(known_.size());
  for (auto& e : known_) {
    if (changed) e.info.operUp = e.operstate->read().starts_with("up");
    linkInfo link = e.info;
    // A link that is down is not counted: its counters are not wanted.
    if (link.operUp) {
      auto rx = number(e.rx->read());
      auto tx = number(e.tx->read());
      if (!rx || !tx) {
        stale_ = true;
        continue;
      }
      link.rx = *rx;
      link.tx = *tx;
    }
    out.push_back(link);
  }
  return out;
}

void sysfsLinks::scan() {
  known_.clear();
  scanned_ = true;
  stale_ = false;
  setChanged_ = false;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator(root_, ec)) {
    std::string base = dir.path().string();
    procFile typeFile((base + "/type").c_str(), procText::whole);
    procFile indexFile((base + "/ifindex").c_str(), procText::whole);
    auto type = number(typeFile.read());
    auto index = number(indexFile.read());
    if (!type || !index) continue;
    linkInfo info;
    info.index = *index;
    info.type = static_cast<unsigned>(*type);
    info.hardware = std::filesystem::exists(base + "/device", ec);
    // Only adapters that could count are watched; their state is read at every capture.
    linkInfo ifUp = info;
    ifUp.operUp = true;
    if (!countedLink(ifUp)) continue;
    auto attribute = [&](const char* name) {
      return std::make_unique<procFile>((base + name).c_str(), procText::whole);
    };
    entry e{info, attribute("/operstate"), attribute("/statistics/rx_bytes"),
            attribute("/statistics/tx_bytes")};
    known_.push_back(std::move(e));
  }
}

std::unique_ptr<sysfsLinks> openSysfsLinks() {
  auto watch = std::make_shared<linkWatch>();
  std::function<bool()> changed;
  if (watch->watching()) changed = [watch] { return watch->changed(); };
  return std::make_unique<sysfsLinks>("/sys/class/net", std::move(changed));
}

}  // namespace monitor
