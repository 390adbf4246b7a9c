// Sensor sources on Linux: the tools' exports as POSIX shared memory objects of the same names
// (copied with pread, so a shrinking object gives a short read instead of a fault), hwmon
// processor temperatures and fans, and RAPL package energy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include "telemetry/procfs_linux.h"
#include "telemetry/sensors.h"

namespace monitor {

namespace {

// Copies exactly n bytes from offset 0; false on any shortfall.
bool copyAll(int fd, std::vector<std::byte>& out, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(got));
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::optional<double> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> readNumber(const std::string& path, std::string& buf) {
  if (!readSmallFile(path, buf)) return std::nullopt;
  return number(buf);
}

// A value file found by a scan, kept open: the readings come about once a second, the scans
// only every half minute.
std::unique_ptr<procFile> valueFile(const std::string& path) {
  return std::make_unique<procFile>(path.c_str(), procText::whole);
}

std::string readLine(const std::string& path, std::string& buf) {
  if (!readSmallFile(path, buf)) return {};
  auto nl = buf.find('\n');
  return buf.substr(0, nl);
}

// Chips whose temperatures are the processor's; fans of any chip are offered by their label.
bool processorChip(const std::string& chip) {
  return chip == "coretemp" || chip == "k10temp" || chip == "zenpower" || chip == "cpu_thermal";
}

// The hwmon inputs of the chips this program maps, with their value files.
std::vector<std::pair<hwmonInput, std::unique_ptr<procFile>>> discoverHwmon(
    const std::string& sysRoot) {
  std::vector<std::pair<hwmonInput, std::unique_ptr<procFile>>> found;
  std::string base = sysRoot + "/class/hwmon";
  DIR* d = opendir(base.c_str());
  if (!d) return found;
  std::string buf;
  while (auto* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string dir = base + "/" + e->d_name;
    auto chip = readLine(dir + "/name", buf);
    DIR* c = opendir(dir.c_str());
    if (!c) continue;
    while (auto* f = readdir(c)) {
      std::string file = f->d_name;
      if (!file.ends_with("_input")) continue;
      std::string stem = file.substr(0, file.size() - 6);  // temp1, fan2, ...
      std::string kind = stem.substr(0, stem.find_first_of("0123456789"));
      if (kind != "fan" && !(kind == "temp" && processorChip(chip))) continue;
      hwmonInput in{chip, kind, readLine(dir + "/" + stem + "_label", buf), 0};
      std::from_chars(stem.data() + kind.size(), stem.data() + stem.size(), in.number);
      in.device = e->d_name;
      if (kind == "fan" && in.label.empty() && chip != "thinkpad" && !superIOChip(chip)) continue;
      found.emplace_back(std::move(in), valueFile(dir + "/" + file));
    }
    closedir(c);
  }
  closedir(d);
  return found;
}

struct energyZone {
  std::string name;
  std::uint64_t range = 0;
  std::unique_ptr<procFile> energy;
};

// The package zones of RAPL, each with its counter file.
std::vector<energyZone> discoverEnergy(const std::string& sysRoot) {
  std::vector<energyZone> out;
  std::string base = sysRoot + "/class/powercap";
  DIR* d = opendir(base.c_str());
  if (!d) return out;
  std::string buf;
  while (auto* e = readdir(d)) {
    std::string zone = e->d_name;
    // Top-level zones only ("intel-rapl:0"); sub-zones ("intel-rapl:0:1") are parts of them.
    if (!zone.starts_with("intel-rapl:") || zone.find(':', 11) != std::string::npos) continue;
    std::string dir = base + "/" + zone;
    auto name = readLine(dir + "/name", buf);
    if (!name.starts_with("package-")) continue;
    auto range = readNumber(dir + "/max_energy_range_uj", buf);
    out.push_back(
        {name, range ? static_cast<std::uint64_t>(*range) : 0, valueFile(dir + "/energy_uj")});
  }
  closedir(d);
  return out;
}

std::vector<energyReading> readEnergy(const std::vector<energyZone>& zones) {
  std::vector<energyReading> out;
  for (const auto& z : zones)
    if (auto uj = number(z.energy->read()))
      out.push_back({z.name, static_cast<std::uint64_t>(*uj), z.range});
  return out;
}

// Whether the tools' exports are still absent from the shared memory folder. Objects made or
// removed there change the folder's modification time, so while neither export was there at the
// last look and the time stands, one stat spares the two opens.
class exportFolderLook {
 public:
  // True only when the previous look found neither export and the folder has not changed since.
  // Otherwise the caller looks, and tells the result to found().
  bool stillAbsent(const std::string& shmRoot);
  void found(bool any);

 private:
  timespec seen_{};
  bool recent_ = true;  // the last change seen is too recent to stand for "none since"
  bool trusted_ = false;
};

bool exportFolderLook::stillAbsent(const std::string& shmRoot) {
  struct stat st {};
  bool have = ::stat(shmRoot.c_str(), &st) == 0;
  bool same =
      have && trusted_ && st.st_mtim.tv_sec == seen_.tv_sec && st.st_mtim.tv_nsec == seen_.tv_nsec;
  if (same) return true;
  trusted_ = false;
  if (!have) return false;
  seen_ = st.st_mtim;
  // The folder's clock moves in steps of a few milliseconds: an object made in the same step as
  // the change already seen would leave the time as it is. A change older than a second cannot
  // share its step with one still to come.
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  recent_ = wall.tv_sec - seen_.tv_sec < 2;
  return false;
}

void exportFolderLook::found(bool any) {
  trusted_ = !any && !recent_;
}

}  // namespace

int openExport(const std::string& shmRoot, const char* mapping) {
  std::string path = shmRoot + "/" + mapping;
  // The shared memory folder is writable by every local user: a FIFO there must not block the
  // open, a link must not lead elsewhere, and only the user's own or root's objects count.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  bool fit = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
             (st.st_uid == ::geteuid() || st.st_uid == 0) && st.st_size >= 0 &&
             static_cast<std::uint64_t>(st.st_size) <= maxExportBytes;
  if (!fit) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readExport(sensorScratch& scratch, const std::string& shmRoot, const char* mapping,
                bool hwinfo, std::chrono::system_clock::time_point now) {
  errno = 0;
  int fd = openExport(shmRoot, mapping);
  // Only a missing name counts as absent: an object refused now (another owner's, too large) may
  // become readable without any change to the folder.
  if (fd < 0) return errno != ENOENT;
  std::vector<std::byte> bytes;
  if (copyAll(fd, bytes, exportHeaderSize)) {
    auto l = layout(bytes, hwinfo);
    if (l.valid && l.bytes() <= maxExportBytes && copyAll(fd, bytes, l.bytes()))
      parseSensors(scratch, bytes, hwinfo, now);
  }
  ::close(fd);
  return true;
}

sensorReader::sensorReader() : sensorReader("/sys", "/dev/shm") {}

struct sensorReader::hwmonCache {
  exportFolderLook exports;
  std::vector<std::pair<hwmonInput, std::unique_ptr<procFile>>> inputs;
  std::vector<energyZone> zones;
  std::uint64_t foundNs = 0;
  bool scanned = false;
};

void sensorReader::read(sensorScratch& scratch, std::chrono::system_clock::time_point now) {
  scratch = {};
  if (!cache_) cache_ = std::make_shared<hwmonCache>();
  if (!cache_->exports.stillAbsent(shmRoot_)) {
    bool any = readExport(scratch, shmRoot_, hwinfoMapping, true, now);
    any = readExport(scratch, shmRoot_, afterburnerMapping, false, now) || any;
    cache_->exports.found(any);
  }

  auto mono = monotonicNs();
  // Chips come and go only with drivers; a slow rescan is enough.
  if (!cache_->scanned || mono - cache_->foundNs > 30'000'000'000ull) {
    cache_->inputs = discoverHwmon(sysRoot_);
    cache_->zones = discoverEnergy(sysRoot_);
    cache_->foundNs = mono;
    cache_->scanned = true;
  }
  std::vector<hwmonInput> inputs;
  for (const auto& [in, file] : cache_->inputs) {
    if (auto v = number(file->read())) {
      inputs.push_back(in);
      inputs.back().raw = *v;
    }
  }
  auto entries = hwmonEntries(inputs);

  auto energy = readEnergy(cache_->zones);
  if (!lastEnergy_.empty())
    if (auto p = packagePower(lastEnergy_, energy, mono - lastEnergyNs_)) entries.push_back(*p);
  lastEnergy_ = std::move(energy);
  lastEnergyNs_ = mono;

  applySensorEntries(scratch, entries, "");
}

}  // namespace monitor
