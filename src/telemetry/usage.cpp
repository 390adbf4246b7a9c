#include "telemetry/usage.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "core/json.h"

namespace monitor {

bool followedName(const std::string& name, const std::vector<std::string>& followed) {
  return !name.empty() && std::find(followed.begin(), followed.end(), name) != followed.end();
}

processSet treeFrom(std::uint32_t root, const std::vector<processRow>& rows,
                    const std::vector<std::string>& followed) {
  std::unordered_multimap<std::uint32_t, std::uint32_t> children;
  for (const auto& r : rows)
    if (r.pid != root && followedName(r.name, followed)) children.emplace(r.ppid, r.pid);
  processSet set{root};
  std::deque<std::uint32_t> queue{root};
  while (!queue.empty()) {
    auto p = queue.front();
    queue.pop_front();
    auto [b, e] = children.equal_range(p);
    for (auto it = b; it != e; ++it)
      if (set.insert(it->second).second) queue.push_back(it->second);
  }
  return set;
}

optNumber usagePercent(std::uint64_t d, std::uint64_t elapsedNs, std::int64_t n) {
  if (elapsedNs < 1 || n < 1) return std::nullopt;
  double p = static_cast<double>(d) * 1e4 / (static_cast<double>(n) * elapsedNs);
  return std::min(100.0, p);
}

std::shared_ptr<const appUsage> usageStep(usageState& state, usageInputs in) {
  auto u = std::make_shared<appUsage>();
  u->Time = in.nowMs;
  u->Partial = !in.tree.complete;
  std::map<std::uint32_t, processTime> next;
  std::uint64_t elapsed =
      state.previous && in.monoNs > state.previousNs ? in.monoNs - state.previousNs : 0;

  processSet kept;
  std::uint64_t workSum = 0, privateSum = 0, workingSum = 0;
  std::size_t compared = 0;
  bool zeroWorking = false;
  std::optional<memoryCounters> host;
  for (auto pid : in.tree.pids) {
    auto r = in.read(pid);
    if (!r.ok) {
      u->Partial = true;
      continue;
    }
    kept.insert(pid);
    next[pid] = r.time;
    if (pid == in.self)
      host = r.memory;
    else
      ++u->Views;
    if (r.memory.Private == privateUnavailable || r.memory.Private > r.memory.Working)
      u->Shared = true;
    else
      privateSum += r.memory.Private;
    workingSum += r.memory.Working;
    if (r.memory.Working == 0) zeroWorking = true;

    if (state.previous) {
      auto it = state.previous->find(pid);
      // A reused pid belongs to a new process: its creation time differs.
      if (it != state.previous->end() && it->second.created == r.time.created &&
          r.time.work >= it->second.work) {
        auto d = r.time.work - it->second.work;
        workSum += d;
        ++compared;
        if (pid == in.self) u->HostCPU = usagePercent(d, elapsed, in.processors);
      }
    }
  }
  if (u->Views == 0 || kept.size() != compared ||
      (state.previous ? state.previous->size() : 0) != compared)
    u->Partial = true;
  if (compared > 0) u->CPU = usagePercent(workSum, elapsed, in.processors);
  state.previousNs = in.monoNs;

  if (!zeroWorking && host && host->Working != 0) {
    std::uint64_t hostPrivate = host->Private, total = privateSum;
    if (u->Shared) {
      hostPrivate = host->Working;
      total = workingSum;
    }
    u->Memory = static_cast<double>(total) / (1 << 20);
    u->HostMemory = static_cast<double>(hostPrivate) / (1 << 20);
  }

  auto g = in.gpu ? in.gpu(kept) : nullptr;
  if (g && state.previous) u->GPU = g->Load;
  state.previous = std::move(next);
  return u;
}

std::string usageLine(const appUsage& u) {
  json::writer w;
  encode(w, u);
  return "UsageSample " + w.take();
}

}  // namespace monitor
