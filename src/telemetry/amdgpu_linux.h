#pragma once
// The first card of the amdgpu driver, found under a sysfs root and read through its files.
#include <chrono>
#include <filesystem>
#include <memory>

#include "telemetry/gpu_background.h"

namespace monitor {

class amdgpuCard;

class amdgpuReader {
 public:
  explicit amdgpuReader(std::filesystem::path sysRoot = "/sys",
                        std::filesystem::path udevData = "/run/udev/data");
  ~amdgpuReader();
  amdgpuReader(const amdgpuReader&) = delete;
  amdgpuReader& operator=(const amdgpuReader&) = delete;

  // Looks for a card at most once a minute while there is none; a card whose busy percent can
  // no longer be read is dropped and looked for again after 30 s.
  deviceReading read(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::filesystem::path sysRoot_, udevData_;
  std::unique_ptr<amdgpuCard> card_;
  std::chrono::steady_clock::time_point nextFind_{};
};

}  // namespace monitor
