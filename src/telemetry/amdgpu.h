#pragma once
// AMD GPUs as the amdgpu driver shows them in sysfs, readable without privilege: busy percent,
// VRAM, and the hwmon temperature, power, clock and fan of the card.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/sample.h"

namespace monitor {

// Raw values as the driver gives them; each absent when its file is missing or unreadable.
struct amdgpuValues {
  std::optional<std::uint64_t> busy;                 // gpu_busy_percent
  std::optional<std::uint64_t> vramTotal, vramUsed;  // bytes
  std::optional<std::uint64_t> temperature;          // temp1_input, millidegrees
  std::optional<std::uint64_t> power;                // power1_average or power1_input, µW
  std::optional<std::uint64_t> clock;                // freq1_input, Hz
  std::optional<std::uint64_t> pwm, pwmMax;          // pwm1 and pwm1_max (255 without it)
};

// The reading with the same plausibility limits as NVML's; null without a busy percent or
// with one above 100.
std::shared_ptr<const gpuInfo> amdgpuReading(const amdgpuValues& v, const std::string& name);

}  // namespace monitor
