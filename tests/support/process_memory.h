#pragma once
// What a test learns of a running program from outside: the mappings it can write to, read
// through /proc, and from them the windowed program's port and secret prefix (it prints neither).
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace monitor::testing {

// The text of each mapping of the process that it can write to, where copies of what it read
// can be, handed to use one at a time.
template <class F>
void eachWritableMapping(pid_t pid, F use) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream mem("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
  std::string part;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
        perms[1] != 'w' || to - from > (1ul << 30))
      continue;
    part.assign(to - from, '\0');
    mem.clear();
    mem.seekg(static_cast<std::streamoff>(from));
    mem.read(part.data(), static_cast<std::streamsize>(part.size()));
    part.resize(static_cast<std::size_t>(std::max<std::streamsize>(mem.gcount(), 0)));
    if (use(part)) return;
  }
}

// The loopback port the process listens on, from its sockets and the kernel's table; 0 when none.
unsigned short listeningPort(pid_t pid);
// The secret prefix, from the page address that the window was given; "" until it is there.
std::string prefixInMemory(pid_t pid, const std::string& host);
// The program's mappings as /proc/PID/maps lists them.
std::string mapsOf(pid_t pid);

}  // namespace monitor::testing
