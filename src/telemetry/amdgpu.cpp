/*
 * Turns raw driver integers into a reading in percent, GiB, degrees, watts and MHz; only the busy
 * value can reject it whole, other implausible values are left out.
 */
#include "telemetry/amdgpu.h"

namespace monitor {

std::shared_ptr<const gpuInfo> amdgpuReading(const amdgpuValues& v, const std::string& name) {
  if (!v.busy || *v.busy > 100) return nullptr;
  constexpr double gib = 1.0 / (1ull << 30);
  auto g = std::make_shared<gpuInfo>();
  g->Load = static_cast<double>(*v.busy);
  g->Name = name;
  g->Source = "AMDGPU sysfs";
  if (v.temperature && *v.temperature <= 150'000) g->Temp = *v.temperature / 1000.0;
  if (v.power && *v.power <= 5'000'000'000ull) g->Watts = *v.power / 1e6;
  if (v.clock && *v.clock <= 20'000'000'000ull) g->MHz = *v.clock / 1e6;
  std::uint64_t pwmMax = v.pwmMax.value_or(255);
  // A pwm of 153 with the default maximum of 255 gives 60 percent; a maximum of 0 must not reach
  // the division.
  if (v.pwm && pwmMax > 0 && *v.pwm <= pwmMax) g->Fan = 100.0 * *v.pwm / pwmMax;
  if (v.vramTotal && v.vramUsed && *v.vramTotal >= 1 && *v.vramTotal <= (1ull << 50) - 1 &&
      *v.vramTotal >= *v.vramUsed) {
    g->Memory = static_cast<double>(*v.vramUsed) * gib;
    g->Total = static_cast<double>(*v.vramTotal) * gib;
  }
  return g;
}

}  // namespace monitor
