/*
 * Turns sensor data, either a tool's export or hwmon and energy readings, into named entries and
 * matches them against fixed names to fill a sensorScratch. For an export, parseSensors checks the
 * header through layout(), then the length and the age, decodes the rows and passes them to
 * applySensorEntries. hwmonEntries and packagePower make entries under names that match() knows,
 * so the same rules serve both. Order matters: processor temperature, fan and power keep the first
 * accepted value, so earlier calls and entries win, while the frame rate takes the last.
 */
#include "telemetry/sensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace monitor {

namespace {

// Assembles four bytes as little-endian whatever the host's order or alignment: 2C 01 00 00 gives
// 300. Nothing is checked here, so the caller must ensure that at + 4 lies within the span.
std::uint32_t u32(std::span<const std::byte> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(b[at + i]);
  return v;
}

std::uint64_t u64(std::span<const std::byte> b, std::size_t at) {
  return (std::uint64_t{u32(b, at + 4)} << 32) | u32(b, at);
}

double f64(std::span<const std::byte> b, std::size_t at) {
  std::uint64_t bits = u64(b, at);
  double d;
  // Copying the bits avoids a pointer cast, which would break the aliasing rules.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

double f32(std::span<const std::byte> b, std::size_t at) {
  std::uint32_t bits = u32(b, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool signature(std::span<const std::byte> b, const char* sig) {
  return std::memcmp(b.data(), sig, 4) == 0;
}

// Looks at the last byte alone, so a degree sign before the letter does not matter. The unit must
// already be lower-cased.
bool endsInC(const std::string& unit) {
  return !unit.empty() && unit.back() == 'c';
}

bool oneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// The GPU values of one export while its entries are matched.
struct gpuDraft {
  gpuInfo info;
  bool loadFound = false;
};

// The scratch outlives one call, so a value from an earlier source also blocks later ones.
void keepFirst(optNumber& target, double v) {
  if (!target) target = v;
}

// Applies the first matching rule to one entry.
void match(sensorScratch& s, gpuDraft& gpu, const sensorEntry& e) {
  const auto& n = e.name;
  const auto& u = e.unit;
  double v = e.value;
  if (oneOf(n, {"cpu", "cpu fan", "cpu_fan", "cpu fan 1"})) {
    if (u == "rpm" && v < 30000) keepFirst(s.RPM, v);
  } else if (oneOf(n, {"cpu package", "cpu tctl/tdie", "cpu (tctl/tdie)", "cpu temperature",
                       "cpu die (average)"})) {
    if (endsInC(u) && v > 0 && v < 150) keepFirst(s.Temp, v);
  } else if (oneOf(n, {"cpu power", "cpu package power"})) {
    if (u == "w" && v < 2000) keepFirst(s.Watts, v);
  } else if (n == "framerate") {
    if (u == "fps" && v > 0 && v < 5000) s.FPS = v;
  } else if (oneOf(n, {"gpu usage", "gpu core load", "gpu utilization"})) {
    // The first valid load stays, while the other GPU fields take their last valid value. Without
    // a load the whole draft is dropped later.
    if (u == "%" && v <= 100 && !gpu.loadFound) {
      gpu.info.Load = v;
      gpu.loadFound = true;
    }
  } else if (n == "gpu temperature") {
    if (endsInC(u) && v > 0 && v < 150) gpu.info.Temp = v;
  } else if (oneOf(n, {"gpu clock", "core clock"})) {
    if (u == "mhz") gpu.info.MHz = v;
  } else if (oneOf(n, {"gpu power", "gpu total board power"})) {
    if (u == "w" && v < 2000) gpu.info.Watts = v;
  } else if (oneOf(n, {"gpu fan", "fan speed"})) {
    if (u == "%" && v <= 100) gpu.info.Fan = v;
  }
}

// NaN fails the first comparison and is refused with negatives and infinity, so the rules in
// match() mostly need upper limits.
bool usable(double v) {
  return v >= 0 && v < 1'000'000;
}

}  // namespace

exportLayout layout(std::span<const std::byte> bytes, bool hwinfo) {
  exportLayout l;
  if (bytes.size() < exportHeaderSize) return l;
  if (hwinfo) {
    if (!signature(bytes, "HWiS")) return l;
    l.offset = u32(bytes, 32);
    l.size = u32(bytes, 36);
    l.count = u32(bytes, 40);
    if (l.size < 316) return l;
  } else {
    // The signature passes in either byte order.
    if (!signature(bytes, "MHAM") && !signature(bytes, "MAHM")) return l;
    l.offset = u32(bytes, 8);
    l.count = u32(bytes, 12);
    l.size = u32(bytes, 16);
    if (l.size < 1312) return l;
  }
  // The limits apply to untrusted header numbers before they are used for reading. The product is
  // computed in size_t, so 8192 entries of 8192 bytes exceed the limit instead of wrapping in 32
  // bits.
  l.valid = l.offset >= 24 && l.offset <= 1'048'576 && l.count >= 1 && l.count <= 8192 &&
            l.size <= 8192 && l.bytes() <= 8'388'608;
  return l;
}

// A field without a zero byte is taken whole. Blanks inside the name stay and bytes outside A to Z
// are unchanged: " CPU Package " becomes "cpu package", and an all-blank field becomes empty.
std::string sensorName(std::span<const std::byte> bytes) {
  std::size_t end = 0;
  while (end < bytes.size() && bytes[end] != std::byte{0}) ++end;
  std::string s(reinterpret_cast<const char*>(bytes.data()), end);
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  s = s.substr(b, s.find_last_not_of(ws) - b + 1);
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void applySensorEntries(sensorScratch& scratch, const std::vector<sensorEntry>& entries,
                        const std::string& source) {
  gpuDraft gpu;
  for (const auto& e : entries)
    if (usable(e.value)) match(scratch, gpu, e);
  // A GPU record is taken whole from one source, never merged: an earlier one stays.
  if (scratch.GPU || !gpu.loadFound) return;
  gpu.info.Source = source;
  scratch.GPU = std::make_shared<gpuInfo>(std::move(gpu.info));
}

void parseSensors(sensorScratch& scratch, std::span<const std::byte> bytes, bool hwinfo,
                  std::chrono::system_clock::time_point now) {
  auto l = layout(bytes, hwinfo);
  // From here on every row lies inside the buffer, and the minimum entry size in layout() covers
  // the fixed field offsets, so the reads below need no further checks.
  if (!l.valid || bytes.size() < l.bytes()) return;
  double t = hwinfo ? static_cast<double>(static_cast<std::int64_t>(u64(bytes, 12)))
                    : static_cast<double>(u32(bytes, 20));
  double nowS = std::chrono::duration<double>(now.time_since_epoch()).count();
  // Accepts stamps from 15 seconds old to 5 seconds ahead, which leaves room for whole-second
  // stamps and small clock differences.
  if (t < nowS - 15 || t > nowS + 5) return;

  std::vector<sensorEntry> entries;
  entries.reserve(l.count);
  for (std::uint32_t i = 0; i < l.count; ++i) {
    auto e = bytes.subspan(std::size_t{l.offset} + std::size_t{i} * l.size, l.size);
    if (hwinfo)
      entries.push_back(
          {sensorName(e.subspan(12, 128)), sensorName(e.subspan(268, 16)), f64(e, 284)});
    else
      entries.push_back(
          {sensorName(e.subspan(0, 260)), sensorName(e.subspan(260, 260)), f32(e, 1300)});
  }
  applySensorEntries(scratch, entries, hwinfo ? "HWiNFO" : "MSI Afterburner");
}

bool superIOChip(std::string_view chip) {
  return chip.starts_with("nct6") || chip.starts_with("it8");
}

namespace {

// A Super I/O chip's processor fan header is fan2 on most boards and fan1 on the rest; the
// rule holds only when the board has one such chip, else no header is known to be the
// processor's.
std::optional<sensorEntry> superIOFan(const std::vector<hwmonInput>& inputs) {
  std::optional<std::string> device;
  std::optional<double> fan1, fan2;
  for (const auto& in : inputs) {
    if (in.kind != "fan" || !in.label.empty() || !superIOChip(in.chip)) continue;
    // Two chips may share a name, so the folder tells them apart; a second key ends the search
    // without a result.
    const std::string& key = in.device.empty() ? in.chip : in.device;
    if (device && *device != key) return std::nullopt;
    device = key;
    if (in.number == 1) fan1 = in.raw;
    if (in.number == 2) fan2 = in.raw;
  }
  // fan2 is tried first and a stopped or absent one falls back to fan1: 640 and 1210 give 1210,
  // but 640 and 0 give 640.
  for (auto fan : {fan2, fan1})
    if (fan && *fan > 0) return sensorEntry{"cpu fan", "rpm", *fan};
  return std::nullopt;
}

}  // namespace

std::vector<sensorEntry> hwmonEntries(const std::vector<hwmonInput>& inputs) {
  std::vector<sensorEntry> temps, preferred, fans;
  for (const auto& in : inputs) {
    // Labels get the same trimming and lower-casing as export names, so "Tctl" matches "tctl".
    auto label = sensorName(std::as_bytes(std::span(in.label)));
    if (in.kind == "temp") {
      double c = in.raw / 1000.0;  // millidegrees
      if (in.chip == "coretemp" && label.starts_with("package id"))
        temps.push_back({"cpu package", "c", c});
      else if ((in.chip == "k10temp" || in.chip == "zenpower") && label == "tdie")
        preferred.push_back({"cpu tctl/tdie", "c", c});
      else if ((in.chip == "k10temp" || in.chip == "zenpower") && label == "tctl")
        temps.push_back({"cpu tctl/tdie", "c", c});
      else if (in.chip == "cpu_thermal")
        temps.push_back({"cpu temperature", "c", c});
    } else if (in.kind == "fan") {
      if (oneOf(label, {"cpu fan", "cpu_fan", "cpu", "cpu fan 1"}))
        fans.push_back({label, "rpm", in.raw});
      else if (label == "processor fan" || (in.chip == "thinkpad" && label.empty()))
        fans.push_back({"cpu fan", "rpm", in.raw});
    }
  }
  // A labelled processor fan is named by its board; the Super I/O header only guessed.
  if (auto fan = superIOFan(inputs)) fans.push_back(*fan);
  // The die temperature is the true one where a chip reports both it and the control value.
  preferred.insert(preferred.end(), temps.begin(), temps.end());
  // The order of the result is its priority, since match() keeps the first accepted temperature
  // and fan speed.
  preferred.insert(preferred.end(), fans.begin(), fans.end());
  return preferred;
}

std::optional<sensorEntry> packagePower(const std::vector<energyReading>& before,
                                        const std::vector<energyReading>& after,
                                        std::uint64_t elapsedNs) {
  // Guards the division at the end.
  if (elapsedNs == 0) return std::nullopt;
  double joules = 0;
  bool any = false;
  for (const auto& a : after) {
    auto b = std::find_if(before.begin(), before.end(),
                          [&](const energyReading& r) { return r.domain == a.domain; });
    if (b == before.end()) continue;
    std::uint64_t d;
    // After a wrap the distance is the rest of the range plus the new count: range 1000, before
    // 900, after 50 gives 150. A drop with no usable range skips that domain.
    if (a.microjoules >= b->microjoules)
      d = a.microjoules - b->microjoules;
    else if (a.range > b->microjoules)
      d = a.range - b->microjoules + a.microjoules;  // the counter wrapped once
    else
      continue;
    joules += d / 1e6;
    any = true;
  }
  // With no comparable domain the power is unknown, which differs from 0 watts.
  if (!any) return std::nullopt;
  // Domains are summed, so two packages using 20 J and 10 J in 2 seconds give 15 W.
  return sensorEntry{"cpu package power", "w", joules / (elapsedNs / 1e9)};
}

}  // namespace monitor
