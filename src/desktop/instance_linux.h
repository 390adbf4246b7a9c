#pragma once
// One running copy per settings folder: the first copy holds a lock file for its whole life and
// listens on a local socket beside it; a later copy finds the lock taken and only says "show".
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace monitor {

// The socket's address for a settings folder: inside it when the path fits a socket address,
// else in $XDG_RUNTIME_DIR under a name derived from the folder.
std::filesystem::path instanceSocketPath(const std::filesystem::path& folder,
                                         const std::string& runtimeDir);

class instanceLock {
 public:
  // Takes the lock of folder (which must exist); owner() tells whether it was free.
  explicit instanceLock(const std::filesystem::path& folder);
  ~instanceLock();
  instanceLock(const instanceLock&) = delete;
  instanceLock& operator=(const instanceLock&) = delete;

  bool owner() const { return lockFd_ >= 0; }

  // The first copy: calls onShow on the default GLib main context each time another copy says
  // "show". False when the socket cannot be opened (the lock still holds).
  bool listen(std::function<void()> onShow);

 private:
  static gboolean onConnection(gint fd, GIOCondition, gpointer self);

  std::filesystem::path socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  guint source_ = 0;
  // Shared with peers still being read, so a late peer finds it emptied, never dangling.
  std::shared_ptr<std::function<void()>> onShow_;
};

// A later copy: tells the copy that holds folder's lock to show itself. Tries for at most
// `patience` while the first copy may still be opening its socket; false when nobody answered.
bool askToShow(const std::filesystem::path& folder, std::chrono::milliseconds patience);

}  // namespace monitor
