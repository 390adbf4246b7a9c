// Own usage on Linux: the tree through /proc parent links and executable names, times from
// /proc/PID/stat, resident memory from statm and the private part from smaps_rollup.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "core/shared.h"
#include "telemetry/instruments.h"
#include "telemetry/procfs_linux.h"
#include "telemetry/usage.h"

namespace monitor {

std::vector<std::string> viewProcessNames() {
  return {"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"};
}

namespace {

std::uint64_t ticksTo100ns(std::uint64_t ticks) {
  static const long hz = std::max(1L, sysconf(_SC_CLK_TCK));
  return ticks * (10'000'000ull / static_cast<std::uint64_t>(hz));
}

// Children of pid through the kernel's per-thread lists; null where the kernel has none.
std::optional<std::vector<std::uint32_t>> childrenOf(const std::string& procRoot, std::uint32_t pid,
                                                     std::string& buf) {
  std::string tasks = procRoot + "/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return std::nullopt;
  std::vector<std::uint32_t> out;
  bool any = false;
  while (auto* e = readdir(d)) {
    if (!parsePid(e->d_name)) continue;
    if (!readSmallFile(tasks + "/" + e->d_name + "/children", buf)) continue;
    any = true;
    std::string_view s = buf;
    while (!s.empty()) {
      auto sp = s.find(' ');
      auto word = s.substr(0, sp);
      std::uint32_t c = 0;
      auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), c);
      if (ec == std::errc()) out.push_back(c);
      s = sp == std::string_view::npos ? std::string_view{} : s.substr(sp + 1);
    }
  }
  closedir(d);
  if (!any) return std::nullopt;
  return out;
}

// Parent links of every process: the full walk where no child lists exist.
std::optional<std::unordered_multimap<std::uint32_t, std::uint32_t>> childrenByParent(
    const std::string& procRoot) {
  DIR* d = opendir(procRoot.c_str());
  if (!d) return std::nullopt;
  std::unordered_multimap<std::uint32_t, std::uint32_t> children;
  std::string buf;
  while (auto* e = readdir(d)) {
    auto pid = parsePid(e->d_name);
    if (!pid) continue;
    if (!readSmallFile(procRoot + "/" + e->d_name + "/stat", buf)) continue;  // gone meanwhile
    if (auto f = parseProcessStat(buf)) children.emplace(f->ppid, *pid);
  }
  closedir(d);
  return children;
}

}  // namespace

processTree viewTree(std::uint32_t root, const std::vector<std::string>& followed,
                     const std::string& procRoot) {
  std::string buf;
  std::optional<std::unordered_multimap<std::uint32_t, std::uint32_t>> all;
  bool complete = true;
  // Kept for the root's turn below: the lists of a busy process's threads are not read twice.
  auto rootKids = childrenOf(procRoot, root, buf);
  if (!rootKids) {
    all = childrenByParent(procRoot);
    if (!all) return {{root}, false};
  }
  // Down from the root, naming only the children of processes already in the tree; the
  // portable rule then decides on the rows found.
  std::vector<processRow> rows;
  std::deque<std::uint32_t> queue{root};
  processSet seen{root};
  while (!queue.empty()) {
    auto p = queue.front();
    queue.pop_front();
    std::vector<std::uint32_t> kids;
    if (all) {
      auto [b, e] = all->equal_range(p);
      for (auto it = b; it != e; ++it) kids.push_back(it->second);
    } else if (auto listed = p == root ? std::move(rootKids) : childrenOf(procRoot, p, buf)) {
      kids = std::move(*listed);
    } else {
      complete = complete && p != root;
      continue;
    }
    for (auto c : kids) {
      rows.push_back({c, p, exeName(procRoot, c)});
      if (followedName(rows.back().name, followed) && seen.insert(c).second) queue.push_back(c);
    }
  }
  return {treeFrom(root, rows, followed), complete};
}

processReading readProcess(std::uint32_t pid, const std::string& procRoot) {
  processReading r;
  std::string base = procRoot + "/" + std::to_string(pid);
  std::string buf;
  if (!readSmallFile(base + "/stat", buf)) return r;
  auto f = parseProcessStat(buf);
  if (!f || f->state == 'Z' || f->state == 'X' || f->state == 'x') return r;
  r.time.created = ticksTo100ns(f->start);
  r.time.work = ticksTo100ns(f->utime + f->stime);
  r.ok = true;

  static const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  if (readSmallFile(base + "/statm", buf)) {
    if (auto resident = statmResident(buf)) r.memory.Working = *resident * page;
  }
  if (readSmallFile(base + "/smaps_rollup", buf)) {
    if (auto kb = privateKilobytes(buf)) r.memory.Private = *kb * 1024;
  }
  return r;
}

usageWatcher::usageWatcher(usageOptions options) : options_(std::move(options)) {
  if (options_.root == 0) options_.root = static_cast<std::uint32_t>(getpid());
  engines_.procRoot = options_.procRoot;
}

std::shared_ptr<const appUsage> usageWatcher::pass() {
  usageInputs in;
  in.self = options_.root;
  in.tree = viewTree(options_.root, options_.followed, options_.procRoot);
  in.read = [this](std::uint32_t pid) { return readProcess(pid, options_.procRoot); };
  in.gpu = [this](const processSet& set) { return sampleEngines(engines_, &set); };
  in.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  in.monoNs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
  in.processors = logicalProcessors();
  return usageStep(state_, std::move(in));
}

void watchUsage(contextPtr ctx, const asio::any_io_executor& ex, bool print, sharedValues& shared) {
  auto strand = asio::make_strand(ex);
  asio::co_spawn(
      strand,
      [ctx, print, &shared]() -> asio::awaitable<void> {
        usageWatcher watcher;
        auto next = steadyClock::now();
        while (!ctx->cancelled()) {
          next += std::chrono::seconds(2);
          if (shared.trayIdle.load()) {
            shared.latestUsage.store(nullptr);
            watcher.forget();
          } else {
            auto u = watcher.pass();
            shared.latestUsage.store(u);
            if (print) {
              auto line = usageLine(*u) + "\n";
              std::fwrite(line.data(), 1, line.size(), stdout);
              std::fflush(stdout);
            }
          }
          // After a long stall (suspend) the ticker restarts rather than catching up.
          if (next < steadyClock::now()) next = steadyClock::now();
          if (!co_await sleepUntil(ctx, next)) break;
        }
        watcher.close();
      },
      asio::detached);
}

}  // namespace monitor
