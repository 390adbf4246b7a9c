#pragma once
// The sampler's GPU reader. A driver call can stall, so the device is read on a worker of its
// own: read() returns the last finished reading at once and asks for the next one. The shared
// engine pair stays on the caller's thread, the only one that touches it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/latest_reading.h"
#include "core/sample.h"
#include "telemetry/gpu.h"
#include "telemetry/nvml.h"

namespace monitor {

// One finished reading of a device, and whether the device was there for it. Without one,
// reads before `retryAt` would find nothing new, and the worker is left asleep.
struct deviceReading {
  std::shared_ptr<const gpuInfo> reading;
  bool device = false;
  std::chrono::steady_clock::time_point retryAt{};
};

// A device behind the worker; both functions run on the worker only, close after the reads.
struct gpuDevice {
  std::function<deviceReading()> read;
  std::function<void()> close;
};

class backgroundGPU {
 public:
  backgroundGPU(gpuDevice device, std::shared_ptr<enginePair> engines);

  // Null before the first finished reading. When a reading first finds no device (at the
  // start, or after losing it), the engine pair is primed here if closed, so the engine
  // fall-back has a rate by its first use.
  std::shared_ptr<const gpuInfo> read();
  // Closes the engine pair here and the device on the worker; never waits for the driver.
  void close();

 private:
  std::shared_ptr<enginePair> engines_;
  std::optional<bool> lastDevice_;  // as the last finished reading found it
  std::function<void()> closeDevice_;
  latestReading<std::optional<deviceReading>> latest_;
};

// NVML as such a device: the library is looked for on the worker, at the first reading.
gpuDevice nvmlDevice(gpuReaderOptions options);

// The platform's own reader of GPUs that NVML does not serve; on Linux the amdgpu driver's
// sysfs files.
gpuDevice platformGPUDevice();

// The reading of first when it gives one, else second's: the first reader that answers.
gpuDevice firstAnswering(gpuDevice first, gpuDevice second);

}  // namespace monitor
