/*
 * Finds block devices by following the links of a sysfs tree and describes them from the small
 * text files there. Lookups by number, kernel name or mapper name end in refAt, which yields the
 * blockRef that the disk queries take. wholeDisks goes from such a ref to the physical disks
 * beneath it. A missing or malformed file gives nullopt, false or an empty text. No result is
 * cached, so each lookup sees the tree as it is at that moment.
 */
#include "disks/sysfs_block_linux.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <tuple>

#include "disks/smart.h"
#include "disks/udev_record.h"

namespace monitor {

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// The whole text must be one number: "", "8x" and a value too large for T fail. With "8x", out has
// already become 8 when false is returned, so callers must go by the result.
template <class T>
bool parseNumber(std::string_view s, T& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

bool readDevNumber(const fs::path& file, std::uint32_t& major, std::uint32_t& minor) {
  auto text = readSmallFile(file, 64);
  if (!text) return false;
  auto number = parseDevNumber(*text);
  if (!number) return false;
  std::tie(major, minor) = *number;
  return true;
}

// Resolving the links matters for more than the path: dev/block/8:1 becomes .../sda/sda1, so the
// last part is the kernel name and a partition's parent folder is its disk. The number comes from
// the dev file, not from the link.
std::optional<blockRef> refAt(const fs::path& dir) {
  std::error_code ec;
  fs::path real = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  blockRef ref;
  if (!readDevNumber(real / "dev", ref.major, ref.minor)) return std::nullopt;
  // Must be read before real is moved into the ref.
  ref.name = real.filename().string();
  ref.dir = std::move(real);
  return ref;
}

// Steps down until a device has neither a partition file nor slaves; that one is a disk. For dm-0
// over sda2 it goes dm-0, sda2, sda and adds sda. A branch deeper than eight steps is dropped,
// which also ends a loop in the links.
void collectDisks(const blockRef& device, int depth, std::vector<blockRef>& out) {
  if (depth > 8) return;
  std::error_code ec;
  // A partition's folder lies inside that of its disk, so the resolved parent is the disk.
  if (fs::exists(device.dir / "partition", ec)) {
    if (auto disk = refAt(device.dir.parent_path())) collectDisks(*disk, depth + 1, out);
    return;
  }
  std::vector<fs::path> slaves;
  for (fs::directory_iterator it(device.dir / "slaves", ec), end; !ec && it != end;
       it.increment(ec)) {
    slaves.push_back(it->path());
  }
  if (!slaves.empty()) {
    // Directory order is unspecified; sorting gives the same disk order on every call.
    std::sort(slaves.begin(), slaves.end());
    for (const auto& s : slaves) {
      if (auto slave = refAt(s)) collectDisks(*slave, depth + 1, out);
    }
    return;
  }
  // Two slaves may be partitions of one disk, which must be listed once.
  const bool known = std::any_of(out.begin(), out.end(), [&](const blockRef& r) {
    return r.major == device.major && r.minor == device.minor;
  });
  if (!known) out.push_back(device);
}

}  // namespace

std::optional<blockRef> blockDevice(const fs::path& sys, std::uint32_t major, std::uint32_t minor) {
  return refAt(sys / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
}

std::optional<blockRef> blockByName(const fs::path& sys, std::string_view name) {
  // The name has to stay a single path component, or the lookup would leave class/block.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  return refAt(sys / "class" / "block" / std::string(name));
}

// The mapper name appears only in dm/name, so the dm- entries are searched one by one. The entry
// count is capped to bound the scan, and a read error ends it with nullopt.
std::optional<blockRef> mappedBlock(const fs::path& sys, std::string_view mapperName) {
  std::error_code ec;
  fs::directory_iterator it(sys / "class" / "block", ec), end;
  for (int seen = 0; !ec && it != end && seen < 65536; it.increment(ec), ++seen) {
    if (!it->path().filename().string().starts_with("dm-")) continue;
    auto name = readSmallFile(it->path() / "dm" / "name", 4096);
    if (name && trimmed(*name) == mapperName) return refAt(it->path());
  }
  return std::nullopt;
}

std::vector<blockRef> wholeDisks(const fs::path& sys, const blockRef& device) {
  std::vector<blockRef> out;
  collectDisks(device, 0, out);
  return out;
}

std::uint32_t diskNumberOf(const blockRef& disk) {
  // Twelve bits of major above twenty of minor: 259:0 becomes 259 * 1048576 = 271581184.
  // diskByNumber splits it at the same bit, so the two must change together.
  return ((disk.major & 0xFFFu) << 20) | (disk.minor & 0xFFFFFu);
}

std::optional<blockRef> diskByNumber(const fs::path& sys, std::uint32_t number) {
  return blockDevice(sys, number >> 20, number & 0xFFFFFu);
}

bool removable(const blockRef& disk) {
  auto text = readSmallFile(disk.dir / "removable", 64);
  return text && trimmed(*text) == "1";
}

// Only the exact word counts. A disk without the status file, or one still "suspending", is taken
// as awake.
bool runtimeSuspended(const blockRef& disk) {
  auto text = readSmallFile(disk.dir / "device" / "power" / "runtime_status", 64);
  return text && trimmed(*text) == "suspended";
}

bool isLoop(const blockRef& disk) {
  return disk.major == 7 || disk.name.starts_with("loop");
}

// Builds the path only; whether the node exists is left for the caller to find out.
std::optional<fs::path> deviceNode(const blockRef& disk, const fs::path& devRoot) {
  auto text = readSmallFile(disk.dir / "uevent");
  if (!text) return std::nullopt;
  auto name = ueventNode(*text);
  if (!name) return std::nullopt;
  return devRoot / *name;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parseDevNumber(std::string_view text) {
  const std::string t = trimmed(text);
  const auto colon = t.find(':');
  std::uint32_t major = 0, minor = 0;
  // Both halves must be complete numbers: "8:0\n" gives {8, 0}, while "8:" and "8:0:1" give
  // nullopt.
  if (colon == std::string::npos || !parseNumber(std::string_view(t).substr(0, colon), major) ||
      !parseNumber(std::string_view(t).substr(colon + 1), minor))
    return std::nullopt;
  return std::pair{major, minor};
}

std::optional<std::string> ueventNode(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) break;  // an unterminated line is not trusted
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // The first DEVNAME line decides: a bad name ends the search instead of moving on to later
    // lines.
    if (line.starts_with("DEVNAME=")) {
      const auto name = line.substr(8);
      if (name.empty() || name.find("..") != std::string_view::npos) return std::nullopt;
      return std::string(name);
    }
  }
  return std::nullopt;
}

std::string diskModel(const blockRef& disk) {
  auto text = readSmallFile(disk.dir / "device" / "model", 4096);
  return text ? trimmed(*text) : std::string();
}

std::string diskModel(const blockRef& disk, const fs::path& udevData) {
  const auto record = readSmallFile(
      udevData / ("b" + std::to_string(disk.major) + ":" + std::to_string(disk.minor)), 65536);
  if (record) {
    // A record may exist without a model; the empty name then falls through to the sysfs text.
    if (auto name = udevModel(*record); !name.empty()) return name;
  }
  return diskModel(disk);
}

// The order of the checks matters, since one path can match several. USB and SATA disks also have
// a /hostN part, so /host comes last and means SCSI only when nothing before it matched.
std::uint32_t busFromPath(std::string_view dir) {
  const auto has = [&](std::string_view part) { return dir.find(part) != std::string_view::npos; };
  if (has("/usb")) return busUSB;
  if (has("/nvme")) return busNVMe;
  if (has("/ata")) return busSATA;
  // Ahead of /host, so a SCSI host on a virtio device gives 0 as well.
  if (has("/virtio")) return 0;
  if (has("/host")) return busSCSI;
  return 0;
}

namespace {

// Accepts "nvme" followed by digits alone: nvme0 passes, while nvme0n1, nvme1c1n1 and nvme-subsys0
// do not.
bool controllerName(const std::string& name) {
  return name.size() > 4 && name.starts_with("nvme") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The namespace's controller in sysfs. With native multipath the namespace's device is the
// subsystem (nvme-subsys0), which links to its controllers (nvme0, ...); the first one is taken.
std::optional<fs::path> nvmeControllerDir(const blockRef& disk) {
  std::error_code ec;
  const fs::path device = fs::canonical(disk.dir / "device", ec);
  if (ec) return std::nullopt;
  const std::string name = device.filename().string();
  if (controllerName(name)) return device;
  if (!name.starts_with("nvme-subsys")) return std::nullopt;
  std::vector<fs::path> controllers;
  fs::directory_iterator it(device, ec), end;
  for (int seen = 0; !ec && it != end && seen < 4096; it.increment(ec), ++seen) {
    if (controllerName(it->path().filename().string())) controllers.push_back(it->path());
  }
  // The order is textual, so nvme10 comes before nvme2.
  std::sort(controllers.begin(), controllers.end());
  for (const auto& c : controllers) {
    // A success clears ec, so one dangling link only moves the search to the next controller.
    auto real = fs::canonical(c, ec);
    if (!ec) return real;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> nvmeController(const blockRef& disk) {
  auto dir = nvmeControllerDir(disk);
  if (!dir) return std::nullopt;
  return dir->filename().string();
}

std::optional<std::int64_t> hwmonTemperature(const blockRef& disk) {
  std::vector<fs::path> inputs;
  std::error_code ec;
  // NVMe controllers hold hwmonN directly; drivetemp puts it under hwmon/.
  const fs::path device = nvmeControllerDir(disk).value_or(disk.dir / "device");
  for (const fs::path& base : {device, device / "hwmon"}) {
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The length check leaves out the plain hwmon folder, which the second base searches.
      if (name.starts_with("hwmon") && name.size() > 5)
        inputs.push_back(it->path() / "temp1_input");
    }
    ec.clear();
  }
  std::sort(inputs.begin(), inputs.end());
  // The first input in path order that holds a number wins; unreadable ones are passed over.
  for (const auto& input : inputs) {
    auto text = readSmallFile(input, 64);
    if (!text) continue;
    if (auto celsius = hwmonCelsius(*text)) return celsius;
  }
  return std::nullopt;
}

std::optional<std::int64_t> hwmonCelsius(std::string_view text) {
  std::int64_t milli = 0;
  // The trimmed temporary lives until the end of this condition, which is as long as the view into
  // it is used.
  if (!parseNumber(std::string_view(trimmed(text)), milli)) return std::nullopt;
  // Division drops the fraction instead of rounding: 41850 gives 41.
  return milli / 1000;
}

}  // namespace monitor
