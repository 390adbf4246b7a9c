/*
 * Decides which descriptor tables have to be read again and works out, from tables already read,
 * which process holds each wanted socket. The functions touch neither /proc nor any shared state;
 * they work on the tables, stamps and inode sets passed in. holdingsOf() yields a sorted list, and
 * held() and unknownInodes() depend on that order. searchOrder() ranks the tables for finding what
 * unknownInodes() returns, while sweepBudget() and sweepSlice() pick tables to re-read in turn
 * although no stamp moved.
 */
#include "flows/socket_owners.h"

#include <algorithm>
#include <charconv>

namespace monitor {

bool mustReread(const fdTable& kept, const fdStamp& now, const inodeSet& ended) {
  // This comes before the readable and count tests, which could otherwise ask for a reread of a
  // thread that holds no descriptors.
  if (knownKernelThread(kept, now.procInode)) return false;
  if (!kept.readable || now.count < 0) return true;
  if (kept.procInode != now.procInode || kept.count != now.count) return true;
  if (ended.empty()) return false;
  return std::any_of(kept.sockets.begin(), kept.sockets.end(),
                     [&](const auto& socket) { return ended.contains(socket.second); });
}

inodeSet endedSince(const inodeSet& lastWanted, const inodeSet& wanted) {
  inodeSet out;
  for (std::uint64_t inode : lastWanted)
    if (!wanted.contains(inode)) out.insert(inode);
  return out;
}

bool knownKernelThread(const fdTable& kept, std::uint64_t procInode) {
  return kept.kernelThread && kept.procInode == procInode;
}

// In "7 (a) b) S 2 0 0 0 -1 2097152" the seventh field after the last parenthesis is 2097152, the
// flag bit itself, so the answer is true. Text that ends before that field or has no number there
// gives false.
bool kernelThreadStat(std::string_view stat) {
  constexpr std::uint64_t pfKthread = 0x00200000;
  // The name in parentheses may hold spaces and parentheses; the fields follow the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view rest = stat.substr(close + 1);
  // state, ppid, pgrp, session, tty_nr, tpgid, then flags.
  for (int field = 0; field < 7; ++field) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    size_t end = std::min(rest.find(' '), rest.size());
    if (field == 6) {
      std::uint64_t flags = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + end, flags);
      return ec == std::errc{} && p == rest.data() + end && (flags & pfKthread) != 0;
    }
    rest.remove_prefix(end);
  }
  return false;
}

std::vector<holding> holdingsOf(const std::map<std::uint32_t, fdTable>& tables,
                                const inodeSet& wanted) {
  std::vector<holding> out;
  out.reserve(wanted.size());
  for (const auto& [pid, table] : tables)
    for (const auto& [fd, inode] : table.sockets)
      if (wanted.contains(inode)) out.push_back({inode, pid, fd});
  std::sort(out.begin(), out.end());
  return out;
}

bool held(const std::vector<holding>& holdings, std::uint64_t inode) {
  auto it = std::lower_bound(holdings.begin(), holdings.end(), inode,
                             [](const holding& h, std::uint64_t i) { return h.inode < i; });
  return it != holdings.end() && it->inode == inode;
}

inodeSet unknownInodes(const std::vector<holding>& holdings, const inodeSet& wanted,
                       const inodeSet& ownerless) {
  // Counting first spares the lookups in the usual case of nothing unknown.
  size_t distinct = 0;
  for (size_t i = 0; i < holdings.size(); ++i)
    if (i == 0 || holdings[i].inode != holdings[i - 1].inode) ++distinct;
  size_t missing = 0;
  for (std::uint64_t inode : ownerless)
    if (wanted.contains(inode) && !held(holdings, inode)) ++missing;
  inodeSet out;
  // Valid only if holdings were made from this same wanted set. With wanted {5, 7, 9}, holders for
  // 5 and 7, and 9 ownerless, 2 + 1 = 3 and nothing is unknown.
  if (distinct + missing == wanted.size()) return out;
  for (std::uint64_t inode : wanted)
    if (!ownerless.contains(inode) && !held(holdings, inode)) out.insert(inode);
  return out;
}

std::vector<std::uint32_t> searchOrder(const std::map<std::uint32_t, fdTable>& tables,
                                       const std::unordered_set<std::uint32_t>& read) {
  std::vector<const std::pair<const std::uint32_t, fdTable>*> left;
  for (const auto& entry : tables)
    if (!read.contains(entry.first) && !entry.second.kernelThread) left.push_back(&entry);
  // Equal entries keep the map's order, lowest process number first.
  std::stable_sort(left.begin(), left.end(), [](const auto* a, const auto* b) {
    if (a->second.movedAt != b->second.movedAt) return a->second.movedAt > b->second.movedAt;
    return a->second.count < b->second.count;
  });
  std::vector<std::uint32_t> out;
  out.reserve(left.size());
  for (const auto* entry : left) out.push_back(entry->first);
  return out;
}

// Rounds up: 64 descriptors give 1, 65 give 2, and 0 still gives 1 so that the sweep moves on.
std::int64_t sweepBudget(std::int64_t totalDescriptors) {
  return std::max<std::int64_t>(1, (totalDescriptors + sweepRounds - 1) / sweepRounds);
}

std::vector<std::uint32_t> sweepSlice(const std::map<std::uint32_t, fdStamp>& stamps,
                                      std::uint32_t after, std::int64_t budget,
                                      const std::unordered_set<std::uint32_t>& skip) {
  std::vector<std::uint32_t> out;
  if (stamps.empty()) return out;
  auto it = stamps.upper_bound(after);
  std::int64_t taken = 0;
  // The limit on seen ends the walk after one round even if the budget is not met. With counts
  // {10: 3, 20: -1, 30: 5}, after 20 and budget 6, it takes 30, wraps to 10 and stops at 8.
  for (size_t seen = 0; seen < stamps.size() && taken < budget; ++seen, ++it) {
    if (it == stamps.end()) it = stamps.begin();
    if (skip.contains(it->first)) continue;
    out.push_back(it->first);
    taken += std::max<std::int64_t>(it->second.count, 1);
  }
  return out;
}

}  // namespace monitor
