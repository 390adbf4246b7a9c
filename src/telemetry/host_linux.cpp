// Counters from /proc/stat, /proc/meminfo and the adapters in /sys/class/net; the foreground
// window's class from the X server when a display exists.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#ifdef MONITOR_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "core/proc_file_linux.h"
#include "telemetry/counters.h"
#include "telemetry/processors_linux.h"
#include "telemetry/sys_class_net_linux.h"

namespace monitor {

namespace {

class linuxCounters final : public counterSource {
 public:
  linuxCounters(const std::atomic<bool>& trayIdle, gameProbe gameInFront)
      : trayIdle_(trayIdle), gameInFront_(std::move(gameInFront)) {}

  counterCapture capture() override {
    counterCapture c;
    c.game = gameInFront_ && gameInFront_();
    c.at = {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
    parseProcStat(stat_.read(), ticks_, parsed_);
    const procStat& stat = parsed_;
    if (!trayIdle_.load(std::memory_order_relaxed)) c.threads = threadsOf(stat);
    if (stat.valid && stat.total >= stat.idle) {
      c.idle = stat.idle;
      c.busy = stat.total - stat.idle;
    }
    memInfo mem = parseMemInfo(meminfo_.read());
    if (mem.valid) {
      c.total = mem.total;
      c.used = mem.total - mem.available;
    }
    for (const linkInfo& link : links_->links(c.at.mono))
      if (countedLink(link)) c.interfaces[link.index] = {link.rx, link.tx};
    return c;
  }

  std::vector<threadTime> threadTimes() override {
    parseProcStat(stat_.read(), ticks_, parsed_);
    return threadsOf(parsed_);
  }

 private:
  static std::vector<threadTime> threadsOf(const procStat& stat) {
    const auto& cpus = countedProcessors();
    std::vector<threadTime> out;
    out.reserve(cpus.size());
    // Both lists ascend: one walk pairs them.
    auto it = stat.cpus.begin();
    for (int cpu : cpus) {
      while (it != stat.cpus.end() && it->first < cpu) ++it;
      if (it == stat.cpus.end() || it->first != cpu)
        return {};  // offline: the set no longer matches
      out.push_back(it->second);
    }
    return out;
  }

  const std::atomic<bool>& trayIdle_;
  gameProbe gameInFront_;
  long ticks_ = sysconf(_SC_CLK_TCK);
  procFile stat_{"/proc/stat", procText::whole};
  procStat parsed_;  // the last /proc/stat read, its list's room kept for the next
  procFile meminfo_{"/proc/meminfo", procText::whole};
  std::unique_ptr<sysfsLinks> links_ = openSysfsLinks();
};

#ifdef MONITOR_HAVE_XCB
// One connection to the X server for the life of its probe, opened at the first question (the
// setup is a round trip too); xcb returns errors as values.
class activeWindow {
 public:
  activeWindow() = default;
  activeWindow(const activeWindow&) = delete;
  activeWindow& operator=(const activeWindow&) = delete;
  ~activeWindow() {
    if (connection_) xcb_disconnect(connection_);
  }

  std::string windowClass() {
    if (!tried_) connect();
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
  void connect() {
    tried_ = true;
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
  }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  bool tried_ = false;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t active_ = XCB_ATOM_NONE;
};
#endif

}  // namespace

std::unique_ptr<counterSource> counterSource::open(const std::atomic<bool>& trayIdle,
                                                   gameProbe gameInFront) {
  return std::make_unique<linuxCounters>(trayIdle, std::move(gameInFront));
}

int logicalProcessors() {
  return static_cast<int>(countedProcessors().size());
}

gameProbe openGameProbe() {
#ifdef MONITOR_HAVE_XCB
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return {};
  auto window = std::make_shared<activeWindow>();
  return [window] { return gameClass(window->windowClass()); };
#else
  return {};
#endif
}

}  // namespace monitor
