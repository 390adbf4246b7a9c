// Socket owners from the descriptor links in /proc/PID/fd. Each link costs the kernel a few
// microseconds, so the kept reader looks at every table's stamp (one stat; none for a kernel
// thread) and reads in full only the tables whose stamp moved, plus a rolling slice of the rest.
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "flows/proc_fd_linux.h"
#include "flows/socket_owners.h"

namespace monitor {

namespace {

// Every process holding one of the inodes, by number.
std::vector<std::uint32_t> holdersIn(const std::vector<holding>& holdings) {
  std::vector<std::uint32_t> out;
  for (const holding& h : holdings) out.push_back(h.pid);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The first holder of each inode owns it; every holder is named, from `known` where it has the
// name already.
socketOwners answerFrom(const std::vector<holding>& holdings, processNameMap known = {}) {
  socketOwners out;
  out.byInode.reserve(holdings.size());
  for (size_t i = 0; i < holdings.size(); ++i)
    if (i == 0 || holdings[i].inode != holdings[i - 1].inode)
      out.byInode.emplace(holdings[i].inode, holdings[i].pid);
  std::vector<std::uint32_t> unnamed;
  for (std::uint32_t pid : holdersIn(holdings)) {
    if (auto it = known.find(pid); it != known.end())
      out.names.insert(known.extract(it));
    else
      unnamed.push_back(pid);
  }
  out.names.merge(namesOf(unnamed));
  return out;
}

// One read of a kept reader: how every process looks now, and which tables it has read.
class ownerPass {
 public:
  ownerPass(std::map<std::uint32_t, fdTable>& tables, ownerReadStats& stats, std::uint64_t serial)
      : tables_(tables), stats_(stats), serial_(serial) {}

  // Lists the processes and stamps all but the known kernel threads and this process.
  void look() {
    counted_ = kernelCountsDescriptors();
    std::vector<process> all = processes();
    std::vector<const process*> toStamp;
    for (const process& p : all) {
      inodes_.emplace(p.pid, p.inode);
      if (p.pid == self_) continue;
      auto it = tables_.find(p.pid);
      if (it != tables_.end() && knownKernelThread(it->second, p.inode))
        stamps_.emplace(p.pid, fdStamp{p.inode, 0});
      else
        toStamp.push_back(&p);
    }
    std::vector<std::optional<fdStamp>> seen(toStamp.size());
    shareOut(toStamp.size(), [&](size_t i) { seen[i] = stampOf(*toStamp[i], counted_); });
    descriptors_ = static_cast<std::int64_t>(stamps_.size());
    for (size_t i = 0; i < toStamp.size(); ++i)
      if (seen[i]) add(toStamp[i]->pid, *seen[i]);
    stats_.stamped = toStamp.size();
  }

  // Stamps this process once no other thread of the reader holds a descriptor open (its count
  // would move with each), and drops the tables of processes that are gone.
  void lookAtSelf() {
    if (auto it = inodes_.find(self_); it != inodes_.end())
      if (auto stamp = stampOf({self_, it->second}, counted_)) add(self_, *stamp);
    ++stats_.stamped;
    stats_.processes = stamps_.size();
    std::erase_if(tables_, [&](const auto& entry) { return !stamps_.contains(entry.first); });
  }

  // Processes not read yet in this pass with no table yet or whose stamp moved.
  std::vector<std::uint32_t> moved(const inodeSet& ended) const {
    std::vector<std::uint32_t> out;
    for (const auto& [pid, stamp] : stamps_) {
      if (read_.contains(pid)) continue;
      auto it = tables_.find(pid);
      if (it == tables_.end() || mustReread(it->second, stamp, ended)) out.push_back(pid);
    }
    return out;
  }

  // The next slice of the rolling re-read after `after`, passing over the processes in `busy`
  // and the kernel threads (which stay so: since Linux 5.19 a helper that starts a program is
  // no kernel thread even before it does).
  std::vector<std::uint32_t> slice(std::uint32_t after,
                                   const std::vector<std::uint32_t>& busy) const {
    std::unordered_set<std::uint32_t> passOver(busy.begin(), busy.end());
    for (const auto& [pid, table] : tables_)
      if (table.kernelThread) passOver.insert(pid);
    return sweepSlice(stamps_, after, sweepBudget(descriptors_), passOver);
  }

  // Reads the tables of pids; moved marks them busy now.
  void read(std::vector<std::uint32_t> pids, bool moved) {
    // A pid listed twice would be read once, and its second, empty slot would drop its table.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<std::optional<fdTable>> tables(pids.size());
    auto one = [&](size_t i) {
      process p{pids[i], inodes_.at(pids[i])};
      auto kept = tables_.find(p.pid);
      bool seen = kept != tables_.end() && kept->second.procInode == p.inode;
      tables[i] = readFdTable(p, !seen);
      if (!tables[i]) return;
      tables[i]->movedAt = moved || !seen ? serial_ : kept->second.movedAt;
      if (seen) tables[i]->kernelThread = kept->second.kernelThread;
    };
    // This process's own table is read while no other reading thread holds a descriptor open,
    // so that its count matches its stamp.
    auto own = std::find(pids.begin(), pids.end(), self_);
    if (own != pids.end()) one(static_cast<size_t>(own - pids.begin()));
    shareOut(pids.size(), [&](size_t i) {
      if (pids[i] != self_) one(i);
    });
    for (size_t i = 0; i < pids.size(); ++i) {
      read_.insert(pids[i]);
      if (tables[i])
        tables_[pids[i]] = std::move(*tables[i]);
      else
        tables_.erase(pids[i]);
    }
    stats_.reread += pids.size();
  }

  // Holders of sockets that several processes hold, not read in this pass, that hold them no
  // more: one of them gave its descriptor up, and may have reused it at once.
  std::vector<std::uint32_t> staleSharers(const std::vector<holding>& holdings) {
    std::vector<std::uint32_t> out;
    for (size_t i = 0; i < holdings.size();) {
      size_t end = i + 1;
      while (end < holdings.size() && holdings[end].inode == holdings[i].inode) ++end;
      for (size_t j = i; end - i > 1 && j < end; ++j) {
        const holding& h = holdings[j];
        if (read_.contains(h.pid)) continue;
        ++stats_.verified;
        if (!stillHolds(h.pid, h.fd, h.inode)) out.push_back(h.pid);
      }
      i = end;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Reads the tables not read yet, busiest first, in growing batches until every inode of
  // `unknown` is found or no table is left; unknown keeps those never found.
  void search(inodeSet& unknown) {
    std::vector<std::uint32_t> order = searchOrder(tables_, read_);
    size_t batch = 8;
    for (size_t at = 0; at < order.size() && !unknown.empty(); at += batch, batch *= 2) {
      std::vector<std::uint32_t> next(
          order.begin() + static_cast<std::ptrdiff_t>(at),
          order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), at + batch)));
      read(next, false);
      stats_.searched += next.size();
      for (std::uint32_t pid : next)
        if (auto it = tables_.find(pid); it != tables_.end())
          for (const auto& [fd, inode] : it->second.sockets) unknown.erase(inode);
    }
  }

  // The names of those processes that are still the ones they were at the last read.
  processNameMap namesOfKnown(const std::vector<std::uint32_t>& pids) const {
    std::vector<std::uint32_t> same;
    for (std::uint32_t pid : pids) {
      auto table = tables_.find(pid);
      auto stamp = stamps_.find(pid);
      if (table != tables_.end() && stamp != stamps_.end() &&
          table->second.procInode == stamp->second.procInode)
        same.push_back(pid);
    }
    return namesOf(same);
  }

  bool wasRead(std::uint32_t pid) const { return read_.contains(pid); }

  bool everyTableRead() const {
    return std::all_of(stamps_.begin(), stamps_.end(),
                       [&](const auto& entry) { return read_.contains(entry.first); });
  }

 private:
  void add(std::uint32_t pid, const fdStamp& stamp) {
    stamps_.emplace(pid, stamp);
    descriptors_ += std::max<std::int64_t>(stamp.count, 1);
  }

  std::map<std::uint32_t, fdTable>& tables_;
  ownerReadStats& stats_;
  std::uint64_t serial_;
  std::uint32_t self_ = static_cast<std::uint32_t>(::getpid());
  bool counted_ = false;
  std::unordered_map<std::uint32_t, std::uint64_t> inodes_;
  std::map<std::uint32_t, fdStamp> stamps_;
  std::int64_t descriptors_ = 0;
  std::unordered_set<std::uint32_t> read_;
};

}  // namespace

socketOwners freshSocketOwners(const inodeSet& wanted) {
  if (wanted.empty()) return {};
  std::vector<process> all = processes();
  std::vector<std::optional<fdTable>> read(all.size());
  shareOut(all.size(), [&](size_t i) { read[i] = readFdTable(all[i], false); });
  std::map<std::uint32_t, fdTable> tables;
  for (size_t i = 0; i < all.size(); ++i)
    if (read[i]) tables.emplace(all[i].pid, std::move(*read[i]));
  return answerFrom(holdingsOf(tables, wanted));
}

socketOwners socketOwnerCache::owners(const inodeSet& wanted) {
  return owners([&] { return wanted; });
}

socketOwners socketOwnerCache::owners(const std::function<inodeSet()>& readWanted,
                                      const std::function<inodeSet(const inodeSet&)>& stillOpen) {
  std::lock_guard lock(mutex_);
  ownerReadStats stats;
  ownerPass pass(tables_, stats, ++reads_);
  inodeSet wanted;
  processNameMap names;
  std::uint32_t sweptFrom = sweepAfter_;
  {
    // While the table is dumped: the stamps, the tables whose stamps moved, the rolling slice
    // (a change no stamp shows, a descriptor swapped for another with the count unchanged, is
    // caught by it within sweepRounds reads) and the names of the last holders.
    std::jthread tables([&] { wanted = readWanted(); });
    pass.look();
    std::vector<std::uint32_t> moved = pass.moved({});
    std::vector<std::uint32_t> slice = pass.slice(sweepAfter_, moved);
    if (!slice.empty()) sweepAfter_ = slice.back();
    pass.read(moved, true);
    pass.read(slice, false);
    names = pass.namesOfKnown(lastHolders_);
  }
  // This process, stamped only now, and the holders of connections that ended.
  pass.lookAtSelf();
  std::vector<std::uint32_t> moved = pass.moved(endedSince(lastWanted_, wanted));
  auto self = static_cast<std::uint32_t>(::getpid());
  // Its stamp may have moved too: read() reads a pid listed twice once.
  if (sweptPast(sweptFrom, sweepAfter_, self) && !pass.wasRead(self)) moved.push_back(self);
  pass.read(moved, true);
  auto holdings = holdingsOf(tables_, wanted);

  if (auto stale = pass.staleSharers(holdings); !stale.empty()) {
    pass.read(stale, true);
    holdings = holdingsOf(tables_, wanted);
  }

  // A socket that no kept table holds, and that was not already missing when every table was
  // last read, is new or has moved to a process whose stamp did not show it: look for it.
  inodeSet unknown = unknownInodes(holdings, wanted, ownerless_);
  if (!unknown.empty() && stillOpen) unknown = stillOpen(unknown);
  if (!unknown.empty()) {
    pass.search(unknown);
    holdings = holdingsOf(tables_, wanted);
  }
  stats.fullWalk = pass.everyTableRead();

  // Other users' sockets and sockets in flight between processes stay ownerless until some
  // stamp moves; looking for them on every read would read every table.
  inodeSet ownerless = std::move(unknown);
  for (std::uint64_t inode : ownerless_)
    if (wanted.contains(inode) && !held(holdings, inode)) ownerless.insert(inode);
  ownerless_ = std::move(ownerless);
  lastWanted_ = wanted;
  lastHolders_ = holdersIn(holdings);
  last_ = stats;
  return answerFrom(holdings, std::move(names));
}

ownerReadStats socketOwnerCache::lastRead() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace monitor
