/*
 * Keeps one running copy per settings folder and lets a second copy ask the first to show its
 * window. Ownership is a file lock held for the life of instanceLock; only the owner may listen on
 * a Unix socket. askToShow() connects to the same socket path and sends one line, which onPeerData
 * checks before calling the callback. The server side runs on the GLib main loop without blocking,
 * while the client side blocks and retries.
 */
#include "desktop/instance_linux.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace monitor {

namespace {

constexpr std::string_view showWord = "show";
// Limit on all bytes taken from one peer; "show" and its line feed need 5.
constexpr std::size_t maxRequest = 16;

bool fitsSocketAddress(const std::filesystem::path& p) {
  // Strictly less, because the path needs a closing zero byte: with Linux's 108-byte field, 107
  // characters is the longest that fits.
  return p.native().size() < sizeof(sockaddr_un{}.sun_path);
}

bool toAddress(const std::filesystem::path& p, sockaddr_un& out) {
  // Also supplies the zero byte after the copied path.
  std::memset(&out, 0, sizeof out);
  out.sun_family = AF_UNIX;
  if (!fitsSocketAddress(p)) return false;
  std::memcpy(out.sun_path, p.c_str(), p.native().size());
  return true;
}

// One connected peer: reads a few bytes without blocking the window thread, then answers.
struct peer {
  int fd;
  std::string got;
  // Shared with the lock, whose destructor empties the function inside; a peer still connected
  // then finds nothing to call.
  std::shared_ptr<std::function<void()>> onShow;
};

gboolean onPeerData(gint fd, GIOCondition, gpointer data) {
  auto* p = static_cast<peer*>(data);
  char buf[maxRequest];
  ssize_t n = read(fd, buf, sizeof buf);
  // A request may come in pieces: "sh" waits for more, then "ow" with a line feed completes it.
  // End of stream, a read error or more than 16 bytes in total falls through to the close, and
  // only an exact match calls onShow.
  if (n > 0 && p->got.size() + static_cast<std::size_t>(n) <= maxRequest) {
    p->got.append(buf, static_cast<std::size_t>(n));
    if (p->got.find('\n') == std::string::npos) return G_SOURCE_CONTINUE;
  } else if (n < 0 && errno == EAGAIN) {
    return G_SOURCE_CONTINUE;
  }
  if (p->got == std::string(showWord) + "\n" && *p->onShow) (*p->onShow)();
  close(fd);
  delete p;
  return G_SOURCE_REMOVE;
}

}  // namespace

// Listener and client both use this function, so they meet at the same path. With no runtime
// folder the long path is returned as it is, and toAddress() then refuses it.
std::filesystem::path instanceSocketPath(const std::filesystem::path& folder,
                                         const std::string& runtimeDir) {
  auto inside = folder / "instance.sock";
  if (fitsSocketAddress(inside) || runtimeDir.empty()) return inside;
  // Long folder names do not fit a socket address; a name derived from the folder keeps copies
  // with different folders apart.
  char name[64];
  std::snprintf(name, sizeof name, "kesto-monitor-%016llx.sock",
                static_cast<unsigned long long>(std::hash<std::string>{}(folder.native())));
  return std::filesystem::path(runtimeDir) / name;
}

instanceLock::instanceLock(const std::filesystem::path& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  socketPath_ = instanceSocketPath(folder, runtime ? runtime : "");
  // Close-on-exec: the web view's helper processes must not keep the lock after we are gone.
  int fd = open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Fails at once if another copy holds the lock. The kernel drops the lock when its holder exits,
  // however that happens, so a leftover lock file does no harm.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  lockFd_ = fd;
}

instanceLock::~instanceLock() {
  // The order matters: silence open peers, stop the source before closing its descriptor, and
  // remove the socket while the lock is still held. Released earlier, the lock would let a new
  // copy bind its socket only to have it unlinked here.
  if (onShow_) *onShow_ = nullptr;
  if (source_) g_source_remove(source_);
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);  // releases the lock
}

bool instanceLock::listen(std::function<void()> onShow) {
  // Only the owner may go on, as the unlink below would otherwise cut off a running copy. A second
  // call is refused too.
  if (!owner() || listenFd_ >= 0) return false;
  sockaddr_un addr;
  if (!toAddress(socketPath_, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket left by a copy that died is stale: only the lock holder gets here.
  unlink(socketPath_.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  chmod(socketPath_.c_str(), 0600);
  listenFd_ = fd;
  onShow_ = std::make_shared<std::function<void()>>(std::move(onShow));
  source_ = g_unix_fd_add(fd, G_IO_IN, &instanceLock::onConnection, this);
  return true;
}

gboolean instanceLock::onConnection(gint fd, GIOCondition, gpointer self) {
  auto* lock = static_cast<instanceLock*>(self);
  int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // The peer may have gone already; the listener stays active for the next one.
  if (c < 0) return G_SOURCE_CONTINUE;
  auto* p = new peer{c, {}, lock->onShow_};
  g_unix_fd_add(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onPeerData, p);
  return G_SOURCE_CONTINUE;
}

// Retries every 20 ms until patience runs out, which covers an owner that has the lock but is not
// listening yet. Even zero patience gets one attempt. True means the line was sent, not that the
// window has appeared.
bool askToShow(const std::filesystem::path& folder, std::chrono::milliseconds patience) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  sockaddr_un addr;
  if (!toAddress(instanceSocketPath(folder, runtime ? runtime : ""), addr)) return false;
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string line = std::string(showWord) + "\n";
      bool sent = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      close(fd);
      return sent;
    }
    close(fd);
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace monitor
