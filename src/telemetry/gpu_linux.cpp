// Engine counters from DRM fdinfo: every descriptor of a process that refers to a DRM device
// carries busy nanoseconds per engine of its client.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "telemetry/gpu.h"
#include "telemetry/procfs_linux.h"

namespace monitor {

engineLabels platformEngineLabels() {
  return {"Linux GPU Engine", "Linux · самый загруженный движок"};
}

namespace {

std::uint64_t monotonicNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Adds the DRM clients that process `pid` holds. Descriptors are told apart by their link
// target, so only DRM descriptors cost a file read.
void readProcess(const std::string& procRoot, std::uint32_t pid, std::vector<drmCounter>& out,
                 std::string& buffer) {
  std::string base = procRoot + "/" + std::to_string(pid);
  std::string fdDir = base + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return;
  int dfd = dirfd(d);
  char target[256];
  while (auto* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ssize_t n = readlinkat(dfd, e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::strncmp(target, "/dev/dri/", 9) != 0) continue;
    if (!readSmallFile(base + "/fdinfo/" + e->d_name, buffer)) continue;
    if (auto client = parseFdinfo(buffer)) appendCounters(out, *client, pid);
  }
  closedir(d);
}

}  // namespace

std::optional<std::vector<drmCounter>> readDrmCounters(const std::string& procRoot,
                                                       const processSet* only) {
  std::vector<drmCounter> out;
  std::string buffer;
  if (only) {
    for (auto pid : *only) readProcess(procRoot, pid, out, buffer);
    return out;
  }
  DIR* d = opendir(procRoot.c_str());
  if (!d) return std::nullopt;
  while (auto* e = readdir(d)) {
    auto pid = parsePid(e->d_name);
    if (pid) readProcess(procRoot, *pid, out, buffer);
  }
  closedir(d);
  return out;
}

std::shared_ptr<const gpuInfo> sampleEngines(enginePair& pair, const processSet* only) {
  auto counters = readDrmCounters(pair.procRoot, only);
  auto now = monotonicNs();
  if (!counters) {
    closeEngines(pair);
    return nullptr;
  }
  if (!pair.open) {
    pair.open = true;
    pair.last = std::move(*counters);
    pair.lastNs = now;
    return nullptr;
  }
  auto rows = engineRates(pair.last, *counters, now - pair.lastNs);
  pair.last = std::move(*counters);
  pair.lastNs = now;
  return busiestEngine(rows, only, platformEngineLabels());
}

}  // namespace monitor
