/*
 * Turns drive listings, sizes and raw disk replies into a snapshot of volumes, each with the
 * health of the disk behind it. collectDisks walks the drives and, for a disk not yet met in the
 * run, borrows recent health from the previous snapshot or asks the source. queryDisk describes a
 * disk, leaves it alone if it sleeps, reads SMART by bus, fills a missing temperature from the
 * sensor and stamps the result. Checked links the runs: 0 marks health that was not read, which is
 * neither borrowed nor handed on as the last known.
 */
#include "disks/smart.h"

#include <map>

namespace monitor {

namespace {

constexpr double gib = 1073741824.0;  // 2^30
constexpr std::int64_t reuseMillis = 60'000;

// Reads from the highest byte down, so 0x36 0x01 gives 0x0136 = 310. The caller must keep at + n
// within b and n at most 8.
std::uint64_t little(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

std::optional<std::int64_t> plausibleTemp(std::int64_t celsius) {
  if (celsius < 1 || celsius > 150) return std::nullopt;
  return celsius;
}

std::int64_t unixMillis(wallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Every refusal comes before the first assignment, so a false return leaves the object as it was
// and queryLog can try again on it.
bool diskHealth::nvme(std::span<const std::uint8_t> log) {
  if (log.size() < 512) return false;
  const std::uint8_t critical = log[0];
  const auto kelvin = little(log, 1, 2);
  const std::uint8_t spare = log[3];
  if (critical == 0xFF) return false;
  // Zero temperature, spare and hours together mark a blank page; a page with only the temperature
  // at 0 is still used.
  if (kelvin == 0 && spare == 0 && little(log, 128, 8) == 0) return false;

  Warning = critical != 0;
  Source = "NVMe SMART";
  // The bounds are 1 to 150 °C, as in plausibleTemp. Outside them Temp stays unset, which lets
  // addSensorTemp fill it.
  if (kelvin >= 274 && kelvin <= 423) Temp = static_cast<std::int64_t>(kelvin) - 273;
  Wear = log[5];
  if (spare <= 100) Spare = spare;
  // 128-bit counters: kept only while they fit in 64 bits.
  if (little(log, 136, 8) == 0) Hours = little(log, 128, 8);
  if (little(log, 168, 8) == 0) MediaErrors = little(log, 160, 8);
  return true;
}

bool diskHealth::ata(std::span<const std::uint8_t> data) {
  if (data.size() < 512) return false;
  const auto revision = little(data, 0, 2);
  if (revision == 0 || revision == 0xFFFF) return false;
  std::uint8_t sum = 0;
  // The last byte is chosen so that the 512 bytes add up to 0 modulo 256.
  for (std::size_t i = 0; i < 512; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  if (sum != 0) return false;

  // The 30 entries of 12 bytes start at offset 2; the last starts at 350 and its raw value ends at
  // 360, well inside the table.
  for (std::size_t entry = 0; entry < 30; ++entry) {
    const std::size_t at = 2 + entry * 12;
    const std::uint64_t raw = little(data, at + 5, 6);
    switch (data[at]) {
      case 5:
        Reallocated = raw;
        break;
      case 9:
        Hours = raw;
        break;
      case 194:
        // Only the lowest raw byte is the temperature. The assignment also clears an earlier value
        // when a later duplicate is implausible.
        Temp = plausibleTemp(data[at + 5]);
        break;
      case 197:
        Pending = raw;
        break;
      case 198:
        OfflineErrors = raw;
        break;
      default:
        break;
    }
  }
  Source = "ATA SMART";
  return true;
}

void diskHealth::stamp(wallClock::time_point now) {
  Checked = unixMillis(now);
}

std::string busName(std::uint32_t type) {
  switch (type) {
    case busSCSI:
      return "SCSI";
    case busATA:
      return "ATA";
    case busUSB:
      return "USB";
    case busRAID:
      return "RAID";
    case busSATA:
      return "SATA";
    case busNVMe:
      return "NVMe";
    default:
      return "";
  }
}

std::string modelName(std::string_view raw) {
  while (!raw.empty() && isSpace(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && isSpace(raw.back())) raw.remove_suffix(1);
  // The limit applies after trimming, and a NUL left inside the text rejects the whole name.
  if (raw.size() > 127 || raw.find('\0') != std::string_view::npos) return "";
  return std::string(raw);
}

void queryLog(diskDevice& device, diskHealth& health) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto log = device.nvmeLog(attempt);
    if (log && health.nvme(*log)) return;
  }
}

namespace {

std::optional<std::pair<diskHealth, std::uint32_t>> described(diskDevice& dev) {
  auto description = dev.describe();
  if (!description) return std::nullopt;
  diskHealth health;
  health.Model = modelName(description->model);
  health.Bus = busName(description->bus);
  // The numeric bus goes along because busName maps unnamed types to the same empty text.
  return std::pair{std::move(health), description->bus};
}

void addSensorTemp(diskDevice& dev, diskHealth& health) {
  if (health.Temp) return;
  if (auto t = dev.temperature()) health.Temp = plausibleTemp(*t);
}

// A sleeping disk is not read: it keeps what it last told, or only its description (unstamped,
// so it is asked again on the next run).
diskHealth sleeping(diskHealth described, const diskHealth* last) {
  // Both names have been through the same trimming, so they compare directly. The returned copy
  // keeps its old Checked and so does not pass for a fresh reading.
  if (last && last->Checked != 0 && last->Model == described.Model && last->Bus == described.Bus) {
    return *last;
  }
  return described;
}

}  // namespace

diskHealth queryDisk(diskDevice* dev, wallClock::time_point now, const diskHealth* last) {
  if (!dev) return {};
  auto found = described(*dev);
  if (!found) return {};  // not stamped: tried again on the next run
  auto& [health, bus] = *found;
  // Spinning disks sleep; NVMe drives manage their power states on their own.
  if (bus != busNVMe && dev->power() == powerMode::standby) {
    return sleeping(std::move(health), last);
  }
  switch (bus) {
    case busNVMe:
      queryLog(*dev, health);
      break;
    case busSATA:
    case busATA:
    case busUSB:
      // The prediction sets Warning and a provisional Source; a table that passes its checks then
      // replaces Source but leaves Warning alone.
      if (auto p = dev->predict()) {
        health.Warning = p->failing;
        health.Source = "Windows SMART";
        health.ata(p->data);
      }
      break;
    default:
      break;
  }
  addSensorTemp(*dev, health);
  health.stamp(now);
  return health;
}

diskHealth describeDisk(diskDevice& dev, wallClock::time_point now) {
  auto found = described(dev);
  if (!found) return {};
  auto& [health, bus] = *found;
  const bool served = dev.fromService(bus, health);
  addSensorTemp(dev, health);
  // A sensor temperature alone does not count as a reading, so such a disk stays at Checked 0.
  if (served) health.stamp(now);
  return health;
}

diskSnapshot collectDisks(const std::string& selection, const diskSnapshot* previous,
                          volumeSource& source) {
  diskSnapshot snap;
  snap.Selection = selection;
  snap.Updated = source.now();
  auto drives = source.fixedDrives();
  if (!drives) return snap;

  std::map<std::uint32_t, diskHealth> perRun;  // one query per disk and run
  for (const auto& drive : *drives) {
    if (drive.size() != 2 || drive[0] < 'A' || drive[0] > 'Z' || drive[1] != ':') continue;
    const char letter = drive[0];
    // The letter is recorded before the selection and space checks, so Drives also lists volumes
    // that are left out below.
    snap.Drives += letter;
    if (!selection.empty() && selection.find(letter) == std::string::npos) continue;

    auto space = source.space(drive);
    if (!space || space->total == 0 || space->free > space->total) continue;
    volume v;
    v.Drive = drive;
    v.Free = static_cast<double>(space->free) / gib;
    v.Total = static_cast<double>(space->total) / gib;

    v.Number = source.diskNumber(drive);
    if (!v.Number) {
      snap.Volumes.push_back(std::move(v));
      continue;
    }
    const std::uint32_t number = *v.Number;
    // Volumes on the same disk share one result, whether it was queried or borrowed.
    if (auto known = perRun.find(number); known != perRun.end()) {
      v.health = known->second;
    } else {
      const volume* reuse = nullptr;
      const diskHealth* last = nullptr;  // what the disk told last time, whatever its age
      if (previous) {
        const std::int64_t nowMs = unixMillis(source.now());
        for (const auto& old : previous->Volumes) {
          // Any volume on the disk will do here, so a resized or renamed volume does not lose the
          // disk's last health. The pointer refers into previous.
          if (!last && old.Number == v.Number && old.health.Checked != 0) last = &old.health;
        }
        for (const auto& old : previous->Volumes) {
          // Totals compare exactly as doubles because equal byte counts go through the same
          // division.
          if (old.Drive != v.Drive || old.Number != v.Number || old.Total != v.Total) continue;
          const std::int64_t age = nowMs - old.health.Checked;
          // An age of 59,999 ms is still lent and 60,000 is not; a negative age, after the clock
          // was set back, is refused too.
          if (old.health.Checked != 0 && age >= 0 && age < reuseMillis) reuse = &old;
          break;  // only the first volume that matches drive, number and size counts
        }
      }
      v.health = reuse ? reuse->health : source.queryDisk(number, last);
      perRun.emplace(number, v.health);
    }
    snap.Volumes.push_back(std::move(v));
  }
  return snap;
}

}  // namespace monitor
