// This PC's TCP tables from /proc/net/tcp{,6}; socket owners from the descriptors in /proc/*/fd.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "flows/pc.h"

#include "core/proc_file_linux.h"
#include "flows/proc_net_tcp.h"
#include "flows/sock_diag_linux.h"

namespace monitor {

namespace {

namespace ip = boost::asio::ip;

// Larger tables than this are taken as unreadable.
constexpr size_t tableCap = 4 * 1024 * 1024;

// Netlink first; the text table when the kernel refuses the dump.
std::optional<std::vector<procTcpLine>> readTable(bool ipv6, bool established, bool listening) {
  if (auto rows = diagTcpSockets(ipv6, established, listening)) return rows;
  auto text = readSmallFile(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", tableCap);
  if (!text) return std::nullopt;
  return parseProcNetTcp(*text, ipv6);
}

bool isPid(const char* name, std::uint32_t& pid) {
  if (!*name) return false;
  std::uint64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  pid = static_cast<std::uint32_t>(v);
  return true;
}

// The executable's file name, else the process name the kernel keeps; empty when neither reads.
std::string processName(std::uint32_t pid) {
  std::string base = "/proc/" + std::to_string(pid);
  char link[4096];
  ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link - 1);
  if (n > 0) {
    std::string_view path(link, static_cast<size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted)
      path.remove_suffix(deleted.size());
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!name.empty()) return std::string(name);
  }
  if (auto comm = readSmallFile((base + "/comm").c_str(), 4096)) {
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->pop_back();
    return *comm;
  }
  return {};
}

// Owners of the wanted socket inodes, and the names of those owners.
struct owners {
  std::unordered_map<std::uint64_t, std::uint32_t> byInode;
  processNameMap names;
};

std::vector<std::uint32_t> processIds() {
  std::vector<std::uint32_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* pe = ::readdir(proc)) {
    std::uint32_t pid = 0;
    if (isPid(pe->d_name, pid)) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

// Looks through the descriptors of pids[first], pids[first + step], ...
void scanOwners(const std::vector<std::uint32_t>& pids, size_t first, size_t step,
                const std::unordered_set<std::uint64_t>& wanted, owners& out) {
  char path[64];
  char link[64];
  for (size_t i = first; i < pids.size(); i += step) {
    std::uint32_t pid = pids[i];
    std::snprintf(path, sizeof path, "/proc/%u/fd", pid);
    int dfd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) continue;  // gone, or another user's
    DIR* fds = ::fdopendir(dfd);
    if (!fds) {
      ::close(dfd);
      continue;
    }
    bool owns = false;
    while (dirent* fe = ::readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      ssize_t n = ::readlinkat(dfd, fe->d_name, link, sizeof link - 1);
      if (n <= 0) continue;
      auto inode = socketInode(std::string_view(link, static_cast<size_t>(n)));
      if (!inode || !wanted.contains(*inode)) continue;
      out.byInode.emplace(*inode, pid);
      owns = true;
    }
    ::closedir(fds);
    if (owns) out.names[pid] = processName(pid);
  }
}

// Every descriptor link costs the kernel a few microseconds, so on a busy machine the processes
// are shared out among a few threads; the first owner found for an inode in pid order wins, as
// a single pass would have it.
owners findOwners(const std::unordered_set<std::uint64_t>& wanted) {
  owners out;
  if (wanted.empty()) return out;
  std::vector<std::uint32_t> pids = processIds();
  std::sort(pids.begin(), pids.end());
  size_t workers = std::clamp<size_t>(pids.size() / 64, 1, 4);
  std::vector<owners> parts(workers);
  {
    std::vector<std::jthread> threads;
    for (size_t w = 1; w < workers; ++w)
      threads.emplace_back([&, w] { scanOwners(pids, w, workers, wanted, parts[w]); });
    scanOwners(pids, 0, workers, wanted, parts[0]);
  }
  for (auto& part : parts) {
    for (auto& [inode, pid] : part.byInode) {
      auto [it, added] = out.byInode.emplace(inode, pid);
      if (!added && pid < it->second) it->second = pid;
    }
    out.names.merge(part.names);
  }
  return out;
}

std::vector<ip::address> interfaceAddresses() {
  std::vector<ip::address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin->sin_addr, 4);
      out.push_back(ip::address_v4(b));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      out.push_back(ip::address_v6(b));
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

edgeView pcFlows() {
  auto v4 = readTable(false, true, false);
  auto v6 = readTable(true, true, false);
  if (!v4 && !v6) return errorView(errNoTCPTable);
  std::unordered_set<std::uint64_t> wanted;
  for (const auto* t : {&v4, &v6})
    if (*t)
      for (const auto& l : **t)
        if (l.row.established && l.inode != 0) wanted.insert(l.inode);
  owners o = findOwners(wanted);
  std::optional<std::vector<tcpRow>> r4, r6;
  if (v4) r4 = ownedRows(*v4, o.byInode);
  if (v6) r6 = ownedRows(*v6, o.byInode);
  return pcView(r4 ? &*r4 : nullptr, r6 ? &*r6 : nullptr, o.names);
}

std::vector<listener> localListeners() {
  auto v4 = readTable(false, false, true);
  if (!v4) return {};
  std::unordered_set<std::uint64_t> wanted;
  for (const auto& l : *v4)
    if (l.row.listening && l.inode != 0) wanted.insert(l.inode);
  owners o = findOwners(wanted);
  return listenersFrom(ownedRows(*v4, o.byInode), o.names, interfaceAddresses());
}

}  // namespace monitor
