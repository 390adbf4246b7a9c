#pragma once
// Which process holds each socket of a set, read from the descriptor tables of /proc/PID/fd,
// and the reader that keeps those tables between reads so that it reads again only what moved.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "flows/pc.h"

namespace monitor {

using inodeSet = std::unordered_set<std::uint64_t>;

// The owner of each wanted socket inode that some readable process holds (the lowest process
// number among its holders), and the names of every process holding a wanted inode.
struct socketOwners {
  std::unordered_map<std::uint64_t, std::uint32_t> byInode;
  processNameMap names;
};

// One process's descriptor table as last read in full.
struct fdTable {
  // Inode number of /proc/PID: the kernel makes a new one for a new process, so a number
  // reused by another process shows as another inode.
  std::uint64_t procInode = 0;
  std::int64_t count = 0;     // open descriptors
  bool readable = true;       // false: another user's process, its table closed to this one
  bool kernelThread = false;  // a kernel thread never holds a descriptor
  std::uint64_t movedAt = 0;  // the read that last found its stamp moved: how busy it is
  std::vector<std::pair<int, std::uint64_t>> sockets;  // (descriptor, socket inode)
};

// What a process looks like without reading its table: the inode of /proc/PID, and the size of
// /proc/PID/fd, which is its number of descriptors (-1 when the kernel does not say).
struct fdStamp {
  std::uint64_t procInode = 0;
  std::int64_t count = -1;
};

// True when a kept table may no longer be what the process holds: it could not be read, the
// process is another one, its descriptor count moved, or it holds a socket that was wanted last
// time and is wanted no more (a connection ended; its descriptor may hold a new one already).
// Never for a kernel thread seen before.
bool mustReread(const fdTable& kept, const fdStamp& now, const inodeSet& ended);

// The wanted inodes of last time that are not wanted now.
inodeSet endedSince(const inodeSet& lastWanted, const inodeSet& wanted);

// A kernel thread seen before under the same inode: it needs no stamp.
bool knownKernelThread(const fdTable& kept, std::uint64_t procInode);

// Whether the flags field of a /proc/PID/stat text marks a kernel thread.
bool kernelThreadStat(std::string_view stat);

// One descriptor holding a wanted socket.
struct holding {
  std::uint64_t inode = 0;
  std::uint32_t pid = 0;
  int fd = 0;
  auto operator<=>(const holding&) const = default;
};

// Every descriptor in the tables that holds a wanted inode, by inode, then process, then
// descriptor: the first of each inode's run is its owner.
std::vector<holding> holdingsOf(const std::map<std::uint32_t, fdTable>& tables,
                                const inodeSet& wanted);

// Whether a sorted holding list has the inode.
bool held(const std::vector<holding>& holdings, std::uint64_t inode);

// The wanted inodes that no holding has and that are not known to be ownerless.
inodeSet unknownInodes(const std::vector<holding>& holdings, const inodeSet& wanted,
                       const inodeSet& ownerless);

// Tables not read yet in the order a search for new sockets reads them: the busiest first,
// then the smaller.
std::vector<std::uint32_t> searchOrder(const std::map<std::uint32_t, fdTable>& tables,
                                       const std::unordered_set<std::uint32_t>& read);

// How many descriptors the rolling re-read covers on each read: a whole round takes
// sweepRounds reads, so a change no stamp shows is seen within that many.
inline constexpr std::int64_t sweepRounds = 64;
std::int64_t sweepBudget(std::int64_t totalDescriptors);

// The processes, in order from the one after `after` and wrapping around, whose counts (at
// least 1 each) add up to at least budget; those in `skip` are passed over.
std::vector<std::uint32_t> sweepSlice(const std::map<std::uint32_t, fdStamp>& stamps,
                                      std::uint32_t after, std::int64_t budget,
                                      const std::unordered_set<std::uint32_t>& skip);

// What the last read of a kept reader did, for tests and benchmarks.
struct ownerReadStats {
  std::size_t processes = 0;  // processes seen
  std::size_t stamped = 0;    // processes whose descriptor directory was looked at
  std::size_t reread = 0;     // tables read in full
  std::size_t verified = 0;   // single descriptors checked
  std::size_t searched = 0;   // tables read while looking for sockets no kept table has
  bool fullWalk = false;      // every table read
};

// Keeps every process's descriptor table between reads, only to read faster: each answer is
// what freshSocketOwners would give. What it may see late: a socket handed between processes
// while neither's descriptor count moves (each closing another file at once), which the rolling
// re-read finds within sweepRounds reads; and a change made while the kernel's table is dumped
// (below). Safe to call from several threads; reads take turns.
class socketOwnerCache {
 public:
  socketOwners owners(const inodeSet& wanted);
  // The same for the inodes readWanted gives, which runs on a thread of its own while the
  // processes are looked at: the kernel's table of connections and /proc are read at once, so a
  // descriptor change made in those few milliseconds may show one read late (its stamp has moved
  // by the next).
  // Before a search for sockets no kept table holds, stillOpen (when given) says which of them
  // are still open: a socket closed since the table was read needs no search, as no table can
  // hold it.
  socketOwners owners(const std::function<inodeSet()>& readWanted,
                      const std::function<inodeSet(const inodeSet&)>& stillOpen = {});
  ownerReadStats lastRead() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, fdTable> tables_;
  inodeSet lastWanted_;
  // Wanted inodes that no table held once every table was read: other users' sockets, or
  // sockets in flight between processes. Looking again for them waits for a stamp to move.
  inodeSet ownerless_;
  std::uint32_t sweepAfter_ = 0;
  std::uint64_t reads_ = 0;
  ownerReadStats last_;
};

// Reads every process's table.
socketOwners freshSocketOwners(const inodeSet& wanted);

}  // namespace monitor
