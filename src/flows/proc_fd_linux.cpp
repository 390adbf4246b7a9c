// The descriptor tables of /proc/PID/fd and the names of their processes.
#include "flows/proc_fd_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/proc_file_linux.h"
#include "core/proc_pid_linux.h"
#include "flows/proc_net_tcp.h"

namespace monitor {

namespace {

// The executable's file name, else the process name the kernel keeps; empty when neither reads.
std::string processName(std::uint32_t pid) {
  // An empty result from exeName falls through to comm, whose trailing line end is stripped so
  // that the name compares and prints cleanly.
  if (auto name = exeName("/proc", pid); !name.empty()) return name;
  if (auto comm = readSmallFile("/proc/" + std::to_string(pid) + "/comm", 4096)) {
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
    return *comm;
  }
  return {};
}

// A stat file that cannot be read answers false, so a process that ended meanwhile is not taken
// for a kernel thread.
bool isKernelThread(std::uint32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  auto text = readSmallFile(path, 4096);
  return text && kernelThreadStat(*text);
}

}  // namespace

std::vector<process> processes() {
  std::vector<process> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* pe = ::readdir(proc)) {
    // Entries that parsePid rejects are passed over. The inode comes from the same listing, so no
    // stat per process is needed here.
    if (auto pid = parsePid(pe->d_name)) out.push_back({*pid, pe->d_ino});
  }
  ::closedir(proc);
  std::sort(out.begin(), out.end(),
            [](const process& a, const process& b) { return a.pid < b.pid; });
  return out;
}

// The directory opened here is itself a descriptor, so a size of 0 means the kernel does not
// count.
bool kernelCountsDescriptors() {
  int dfd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  struct stat st {};
  bool counts = ::fstat(dfd, &st) == 0 && st.st_size > 0;
  ::close(dfd);
  return counts;
}

std::optional<fdStamp> stampOf(const process& p, bool counted) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/fd", p.pid);
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  // The inode is the one processes() listed, not one from this stat. Where the kernel does not
  // count, the size says nothing, and -1 marks the count as unknown.
  return fdStamp{p.inode, counted ? static_cast<std::int64_t>(st.st_size) : -1};
}

std::optional<fdTable> readFdTable(const process& p, bool firstSight) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/fd", p.pid);
  int dfd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    // Just these two errors mean that the process ended; any other failure, such as EACCES, gives
    // a table marked unreadable instead of nullopt.
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    fdTable closed;
    closed.procInode = p.inode;
    closed.readable = false;
    closed.kernelThread = firstSight && isKernelThread(p.pid);
    return closed;
  }
  fdTable t;
  t.procInode = p.inode;
  struct stat st {};
  if (::fstat(dfd, &st) == 0) {
    t.count = static_cast<std::int64_t>(st.st_size);
    // This process's own table has the directory just opened, which its stamp has not.
    if (p.pid == static_cast<std::uint32_t>(::getpid())) --t.count;
  }
  // On success the stream owns dfd: readlinkat may use it until closedir, which closes both. On
  // failure dfd must still be closed by hand.
  DIR* fds = ::fdopendir(dfd);
  if (!fds) {
    ::close(dfd);
    return std::nullopt;
  }
  // The longest socket link is 8 characters of head, 20 digits and a bracket, 29 in all; other
  // targets may be cut without harm.
  char link[64];
  while (dirent* fe = ::readdir(fds)) {
    auto fd = parsePid(fe->d_name);
    if (!fd) continue;
    ssize_t n = ::readlinkat(dfd, fe->d_name, link, sizeof link - 1);
    // A descriptor can close between the listing and this read, so a failed link is skipped and
    // the rest of the table is kept.
    if (n <= 0) continue;
    if (auto inode = socketInode(std::string_view(link, static_cast<size_t>(n))))
      t.sockets.emplace_back(static_cast<int>(*fd), *inode);
  }
  ::closedir(fds);
  if (firstSight && t.count == 0 && t.sockets.empty()) t.kernelThread = isKernelThread(p.pid);
  return t;
}

bool stillHolds(std::uint32_t pid, int fd, std::uint64_t inode) {
  char path[48];
  char link[64];
  std::snprintf(path, sizeof path, "/proc/%u/fd/%d", pid, fd);
  ssize_t n = ::readlink(path, link, sizeof link - 1);
  if (n <= 0) return false;
  // readlink writes no terminator, so n bounds the view. A link to something other than a socket
  // gives nullopt, which equals no inode, hence false.
  return socketInode(std::string_view(link, static_cast<size_t>(n))) == inode;
}

processNameMap namesOf(const std::vector<std::uint32_t>& pids) {
  std::vector<std::string> names(pids.size());
  // Each index is written by one worker into a slot that already exists, so no lock is needed. For
  // 200 pids, 200 / 64 gives 3 workers: the caller takes 0, 3, 6 and so on. The threads are joined
  // before shareOut returns.
  shareOut(pids.size(), [&](size_t i) { names[i] = processName(pids[i]); });
  processNameMap out;
  for (size_t i = 0; i < pids.size(); ++i) out.emplace(pids[i], std::move(names[i]));
  return out;
}

}  // namespace monitor
