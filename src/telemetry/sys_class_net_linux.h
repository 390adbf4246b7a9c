#pragma once
// Network adapter counters from /sys/class/net, and the kernel's link messages that tell when
// the set of adapters may have changed.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/proc_file_linux.h"
#include "telemetry/counters.h"

namespace monitor {

// A routing socket in the link group: the kernel queues a message on it for every link that
// appears, goes away or changes state (its operational state included), so an unchanged set
// costs one empty receive to confirm.
class linkWatch {
 public:
  linkWatch();
  ~linkWatch();
  linkWatch(const linkWatch&) = delete;
  linkWatch& operator=(const linkWatch&) = delete;

  // False when the socket could not be had (then nothing can be told).
  bool watching() const { return fd_ >= 0; }
  // Whether a link message came, or some were lost, since the previous call; empties the queue.
  bool changed();

 private:
  int fd_;
};

// The adapters under root. `changed` is asked at every call whether a link may have appeared,
// gone or changed state since the last; an empty one means "may have" every time. Which adapters
// exist (index, type, hardware) is looked up at most every 5 s, and then only when a change was
// told since the last look or a kept file stopped answering. The state of each adapter that can
// count is read again when a change is told, and only the two counters of those that are up at
// every call, from files kept open.
class sysfsLinks {
 public:
  explicit sysfsLinks(std::string root = "/sys/class/net", std::function<bool()> changed = {});

  // Every adapter that can count, with its state; the counters only of those up (0 otherwise).
  std::vector<linkInfo> links(std::chrono::steady_clock::time_point now);

 private:
  struct entry {
    linkInfo info;
    std::unique_ptr<procFile> operstate, rx, tx;
  };
  void scan();

  std::string root_;
  std::function<bool()> changed_;
  std::vector<entry> known_;
  bool scanned_ = false;
  bool stale_ = false;       // a kept file no longer answers: its adapter went
  bool setChanged_ = false;  // a change was told since the last look at the set
  std::chrono::steady_clock::time_point nextScan_{};
};

// The machine's own adapters, watched through the kernel's link messages where it sends them.
std::unique_ptr<sysfsLinks> openSysfsLinks();

}  // namespace monitor
