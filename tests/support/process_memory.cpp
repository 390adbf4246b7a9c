/*
 * Learns a running process's port and secret prefix from /proc alone. listeningPort matches the
 * process's socket descriptors against the kernel's TCP table, and prefixInMemory searches the
 * writable mappings for an address with the given host.
 */
#include "support/process_memory.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "support/read_file.h"

namespace monitor::testing {

namespace fs = std::filesystem;

std::string prefixInMemory(pid_t pid, const std::string& host) {
  const std::string address = "http://" + host + "/";
  std::string prefix;
  eachWritableMapping(pid, [&](const std::string& part) {
    for (auto at = part.find(address); at != std::string::npos; at = part.find(address, at + 1)) {
      // Starts at the address's last slash: a slash, 32 characters of the alphabet below and a
      // closing slash. The first character outside the alphabet must be at 33, so a shorter or
      // cut-off copy is passed over.
      auto candidate = part.substr(at + address.size() - 1, 34);
      if (candidate.size() == 34 && candidate.back() == '/' &&
          candidate.find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 1) == 33) {
        prefix = candidate;
        return true;
      }
    }
    return false;
  });
  return prefix;
}

unsigned short listeningPort(pid_t pid) {
  std::vector<std::string> inodes;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    // "socket:[12345]" has 14 characters, so substr(8, 5) leaves the inode "12345".
    if (target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::istringstream table(readFile("/proc/" + std::to_string(pid) + "/net/tcp"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state != "0A" || !local.starts_with("0100007F:")) continue;
    for (auto& i : inodes)
      if (i == inode) return static_cast<unsigned short>(std::stoul(local.substr(9), nullptr, 16));
  }
  return 0;
}

std::string mapsOf(pid_t pid) {
  return readFile("/proc/" + std::to_string(pid) + "/maps");
}

}  // namespace monitor::testing
