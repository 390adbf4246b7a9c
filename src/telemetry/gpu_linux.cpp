// Engine counters from DRM fdinfo: every descriptor of a process that refers to a DRM device
// carries busy nanoseconds per engine of its client.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "telemetry/gpu.h"
#include "telemetry/inotify_linux.h"
#include "telemetry/procfs_linux.h"

namespace monitor {

// The labels a user sees for the generic DRM engine reading; the page and the history only
// compare them between readings, never against a fixed text.
engineLabels platformEngineLabels() {
  return {"Linux DRM", "Linux · самый загруженный движок"};
}

std::string platformProcessRoot() {
  return "/proc";
}
std::string platformDeviceRoot() {
  return "/dev/dri";
}

namespace {

std::uint64_t monotonicNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// How often every descriptor of a process is looked at again; new DRM clients of a process
// that had none show up within this time.
constexpr std::uint64_t rescanNs = 5'000'000'000ull;

// The descriptors of pid that refer to a DRM device, told apart by their link target.
std::vector<std::string> drmDescriptors(const std::string& base) {
  std::vector<std::string> out;
  std::string fdDir = base + "/fd";
  DIR* d = opendir(fdDir.c_str());
  if (!d) return out;
  int dfd = dirfd(d);
  char target[256];
  while (auto* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    ssize_t n = readlinkat(dfd, e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (std::strncmp(target, "/dev/dri/", 9) == 0) out.emplace_back(e->d_name);
  }
  closedir(d);
  return out;
}

// Gives back the budget of a process's kept texts; the caller drops or refills the list.
void release(enginePair& pair, const std::vector<enginePair::drmDescriptor>& drm) {
  for (const auto& d : drm)
    if (d.file) --pair.keptFiles;
}

// Rebuilds the list of a process's DRM descriptors. A text kept open that read as a client at
// the last reading stays as it is: the kernel reads it through the descriptor number, so it
// follows whatever the process holds there now.
void rescan(enginePair& pair, std::uint32_t pid, enginePair::processDescriptors& known,
            std::uint64_t now) {
  std::string base = pair.procRoot + "/" + std::to_string(pid);
  auto before = std::move(known.drm);
  known.drm.clear();
  for (auto& fd : drmDescriptors(base)) {
    auto path = base + "/fdinfo/" + fd;
    auto kept = std::find_if(before.begin(), before.end(), [&](const auto& d) {
      return d.file && d.isClient && d.fdinfo == path;
    });
    if (kept != before.end()) {
      known.drm.push_back(std::move(*kept));
      kept->file.reset();
    } else {
      known.drm.emplace_back().fdinfo = std::move(path);
    }
  }
  release(pair, before);
  before.clear();
  for (auto& d : known.drm) {
    if (d.file || pair.keptFiles >= enginePair::keptLimit) continue;
    d.file = std::make_shared<procFile>(d.fdinfo.c_str(), procText::whole);
    if (d.file->isOpen())
      ++pair.keptFiles;
    else
      d.file.reset();
  }
  // Spread the full looks over time instead of doing them all in one reading.
  known.rescanNs = now + rescanNs + (pid % 64) * (rescanNs / 64);
}

// Counts the DRM clients that process pid holds. Their fdinfo texts stay open between
// readings: the kernel writes each anew at every read, and an open and a close per client and
// reading would cost more than the reading itself.
void readProcess(enginePair& pair, std::uint32_t pid, enginePair::processDescriptors& known) {
  for (auto& d : known.drm) {
    std::string_view text;
    if (d.file) {
      text = d.file->read();
    } else if (readSmallFile(d.fdinfo, pair.buffer)) {
      text = pair.buffer;
    }
    // Parsing is the costliest part of the reading left to this program, and gives the same
    // client for the same text.
    if (!d.read || text != d.text) {
      d.text.assign(text);
      d.isClient = parseFdinfo(text, d.client);
      d.read = true;
    }
    // A descriptor number reused for something else has no DRM lines and is skipped.
    if (d.isClient) pair.readings.add(d.client, pid, d.number);
  }
}

// The process ids under the pair's root, ascending; false when it cannot be listed.
bool listProcesses(enginePair& pair) {
  pair.pids.clear();
  if (!pair.root) {
    pair.root = std::make_shared<procFolder>(pair.procRoot.c_str());
    if (!pair.root->isOpen()) {
      pair.root.reset();
      return false;
    }
  } else {
    pair.root->rewind();
  }
  while (const char* name = pair.root->next())
    if (auto pid = parsePid(name)) pair.pids.push_back(*pid);
  std::sort(pair.pids.begin(), pair.pids.end());
  pair.pids.erase(std::unique(pair.pids.begin(), pair.pids.end()), pair.pids.end());
  return true;
}

// Whether the machine has a DRM device. One without would pay a path look at every reading,
// so the folder is looked for again only when an entry above it was made, removed or renamed.
bool haveDevice(enginePair& pair) {
  if (pair.deviceRoot.empty()) return true;
  if (!pair.deviceWatch)
    pair.deviceWatch = std::make_shared<folderWatch>(
        std::filesystem::path(pair.deviceRoot).parent_path().string());
  if (pair.deviceWatch->changed()) pair.deviceSeen = access(pair.deviceRoot.c_str(), F_OK) == 0;
  return pair.deviceSeen;
}

}  // namespace

bool readDrmCounters(enginePair& pair, const processSet* only, std::uint64_t now) {
  if (!only && (!pair.root || now >= pair.nextListingNs)) {
    if (!listProcesses(pair)) return false;
    pair.nextListingNs = now + pair.listingPeriodNs;
  }
  // Walks the processes and the known ones side by side, both ascending: those gone are
  // dropped, new ones looked through.
  auto known = pair.descriptors.begin();
  auto visit = [&](std::uint32_t pid) {
    while (known != pair.descriptors.end() && known->first < pid) {
      release(pair, known->second.drm);
      known = pair.descriptors.erase(known);
    }
    bool added = known == pair.descriptors.end() || known->first != pid;
    if (added) known = pair.descriptors.try_emplace(known, pid);
    if (added || now >= known->second.rescanNs) rescan(pair, pid, known->second, now);
    readProcess(pair, pid, known->second);
    ++known;
  };
  if (only) {
    for (auto pid : *only) visit(pid);
  } else {
    for (auto pid : pair.pids) visit(pid);
  }
  while (known != pair.descriptors.end()) {
    release(pair, known->second.drm);
    known = pair.descriptors.erase(known);
  }
  return true;
}

std::shared_ptr<const gpuInfo> sampleEngines(enginePair& pair, const processSet* only) {
  auto now = monotonicNs();
  if (!haveDevice(pair)) {
    closeEngines(pair);
    return nullptr;
  }
  bool priming = !pair.open;
  pair.readings.start(priming ? 0 : now - pair.lastNs);
  if (!readDrmCounters(pair, only, now)) {
    closeEngines(pair);
    return nullptr;
  }
  pair.open = true;
  pair.lastNs = now;
  if (priming) return nullptr;
  return pair.readings.busiest(only, platformEngineLabels());
}

}  // namespace monitor
