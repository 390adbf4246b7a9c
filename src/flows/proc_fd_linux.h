#pragma once
// The kernel calls beneath the socket owners: the process list, a look at a process's
// descriptor directory, a full read of its descriptor links, one link read again, and names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "flows/socket_owners.h"

namespace monitor {

struct process {
  std::uint32_t pid = 0;
  std::uint64_t inode = 0;  // of /proc/PID, as listing /proc gives it
};

// Every process, by number.
std::vector<process> processes();

// Since Linux 6.2 the size of a /proc/PID/fd directory is its number of open descriptors.
bool kernelCountsDescriptors();

// nullopt when the process is gone.
std::optional<fdStamp> stampOf(const process& p, bool counted);

// nullopt when the process is gone; another user's table comes back unreadable. On a first
// sight an empty or closed table is asked whether it is a kernel thread's.
std::optional<fdTable> readFdTable(const process& p, bool firstSight);

// One descriptor read again: does it still hold the socket?
bool stillHolds(std::uint32_t pid, int fd, std::uint64_t inode);

// The executable's file name of each process, else the name the kernel keeps; empty when
// neither reads.
processNameMap namesOf(const std::vector<std::uint32_t>& pids);

// Runs fn(0) ... fn(n - 1), shared out among up to four threads when n is large enough to pay
// for them; the kernel serialises much of /proc, so more threads gain little.
template <class F>
void shareOut(std::size_t n, F fn) {
  std::size_t workers = n / 64 < 1 ? 1 : n / 64 > 4 ? 4 : n / 64;
  auto part = [&](std::size_t first) {
    for (std::size_t i = first; i < n; i += workers) fn(i);
  };
  std::vector<std::jthread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(part, w);
  part(0);
}

}  // namespace monitor
