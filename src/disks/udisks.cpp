/*
 * Maps readings from udisks2 onto the health record and builds the path element under which a disk
 * is found there. A reading that was never updated is refused before any field is written. For ATA
 * the drive's properties come first and table rows fill in hours and temperature only where those
 * are still unset. Temperatures out of range and table values in an unexpected unit are dropped.
 */
#include "disks/udisks.h"

#include <cmath>

namespace monitor {

namespace {

constexpr std::int32_t unitNone = 1;
constexpr std::int32_t unitMilliseconds = 2;
constexpr std::int32_t unitSectors = 3;
constexpr std::int32_t unitMillikelvin = 4;

std::optional<std::int64_t> celsius(double kelvin) {
  // The negated test refuses NaN along with 0 and below. A reading of 308.15 passes and gives 35.
  if (!(kelvin > 0) || !std::isfinite(kelvin)) return std::nullopt;
  const auto c = static_cast<std::int64_t>(std::lround(kelvin - 273.15));
  if (c < 1 || c > 150) return std::nullopt;
  return c;
}

std::optional<std::uint64_t> count(const udisksAttribute& a) {
  if (a.pretty < 0 || (a.unit != unitSectors && a.unit != unitNone)) return std::nullopt;
  return static_cast<std::uint64_t>(a.pretty);
}

}  // namespace

bool serviceAta(diskHealth& health, const udisksAta& r) {
  if (!r.supported || !r.enabled || r.updated == 0) return false;
  health.Source = "ATA SMART service";
  health.Warning = r.failing || r.failingAttributes > 0;
  if (auto t = celsius(r.temperature)) health.Temp = t;
  if (r.powerOnSeconds > 0) health.Hours = r.powerOnSeconds / 3600;
  for (const auto& a : r.attributes) {
    switch (a.id) {
      case 5:
        if (auto n = count(a)) health.Reallocated = n;
        break;
      case 9:
        // A fallback for a missing property: 72,000,000 ms gives 20 hours.
        if (!health.Hours && a.unit == unitMilliseconds && a.pretty >= 0) {
          health.Hours = static_cast<std::uint64_t>(a.pretty) / 3'600'000;
        }
        break;
      case 194:
        if (!health.Temp && a.unit == unitMillikelvin) {
          health.Temp = celsius(static_cast<double>(a.pretty) / 1000.0);
        }
        break;
      case 197:
        if (auto n = count(a)) health.Pending = n;
        break;
      case 198:
        if (auto n = count(a)) health.OfflineErrors = n;
        break;
      default:
        break;
    }
  }
  return true;
}

bool serviceNvme(diskHealth& health, const udisksNvme& r) {
  if (r.updated == 0) return false;
  health.Source = "NVMe SMART service";
  health.Warning = !r.criticalWarning.empty();
  // 274 to 423 kelvin is 1 to 150 degrees, the range celsius() keeps too.
  if (r.temperature >= 274 && r.temperature <= 423) health.Temp = r.temperature - 273;
  health.Hours = r.powerOnHours;
  if (r.percentUsed && *r.percentUsed >= 0 && *r.percentUsed <= 255) health.Wear = r.percentUsed;
  if (r.availableSpare && *r.availableSpare >= 0 && *r.availableSpare <= 100) {
    health.Spare = r.availableSpare;
  }
  if (r.mediaErrors) health.MediaErrors = r.mediaErrors;
  return true;
}

std::string udisksPathElement(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that c >> 4 stays within the 16 digits for bytes from 0x80 up. The underscore is
  // escaped as well, which keeps different names apart: "dm-0" becomes "dm_2d0".
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace monitor
