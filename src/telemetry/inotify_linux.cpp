#include "telemetry/inotify_linux.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "telemetry/kernel_queue_linux.h"

namespace monitor {

namespace {

constexpr std::uint32_t entryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// More queued notices than this in one look are left for the next look, which then sees a change
// again: a look too many, never one too few.
constexpr int drainLimit = 16;

}  // namespace

folderWatch::folderWatch(std::string folder) : folder_(std::move(folder)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  arm();
}

folderWatch::~folderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void folderWatch::arm() {
  if (fd_ < 0 || watch_ >= 0) return;
  watch_ = ::inotify_add_watch(fd_, folder_.c_str(), entryEvents);
}

bool folderWatch::changed() {
  // The folder itself went (or was never there): look for it again, and tell a change until it
  // is watched, since whatever stood in it may be anything now.
  if (watch_ < 0) {
    arm();
    first_ = false;
    return true;
  }
  bool first = std::exchange(first_, false);
  alignas(inotify_event) char buf[4096];
  bool any = drainKernelQueue(fd_, buf, sizeof buf, drainLimit, [&](std::string_view events) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= events.size();) {
      inotify_event event;
      std::memcpy(&event, events.data() + at, sizeof event);
      // The watch is gone with its folder (removed, unmounted), or follows it to another path
      // where it tells nothing of this one. Notices of a watch given up are left aside.
      if (event.wd == watch_ && (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
        if (!(event.mask & IN_IGNORED)) ::inotify_rm_watch(fd_, watch_);
        watch_ = -1;
      }
      at += sizeof(inotify_event) + event.len;
    }
  });
  return first || any;
}

}  // namespace monitor
