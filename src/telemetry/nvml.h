#pragma once
// The NVIDIA management library reader: device 0, opened lazily and retried on a slow timer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sample.h"
#include "telemetry/gpu.h"

namespace monitor {

// Records as the library fills them.
struct nvmlUtilization {
  std::uint32_t gpu = 0;
  std::uint32_t memory = 0;
};
struct nvmlMemoryV1 {
  std::uint64_t total = 0, free = 0, used = 0;
};
struct nvmlMemoryV2 {
  std::uint32_t version = 0;
  std::uint64_t total = 0, reserved = 0, free = 0, used = 0;
};
static_assert(sizeof(nvmlMemoryV2) == 40);
inline constexpr std::uint32_t nvmlMemoryV2Version = 0x02000028;  // size 40, version 2

using nvmlHandle = void*;
struct nvmlDevice {
  void* lib = nullptr;
  int (*shutdown)() = nullptr;
  nvmlHandle handle = nullptr;
  int (*utilization)(nvmlHandle, nvmlUtilization*) = nullptr;
  int (*memory)(nvmlHandle, nvmlMemoryV1*) = nullptr;
  int (*memoryV2)(nvmlHandle, nvmlMemoryV2*) = nullptr;
  int (*temperature)(nvmlHandle, int, std::uint32_t*) = nullptr;
  int (*power)(nvmlHandle, std::uint32_t*) = nullptr;
  int (*clock)(nvmlHandle, int, std::uint32_t*) = nullptr;
  int (*fan)(nvmlHandle, std::uint32_t*) = nullptr;
  std::string name;
};

// Values read from one device, before the plausibility limits.
struct nvmlValues {
  std::uint32_t gpu = 0;
  std::uint64_t total = 0, used = 0;
  std::optional<std::uint32_t> temperature, power, clock, fan;
};

// Version-2 memory: valid only when consistent; used never exceeds total − free − reserved.
// Inconsistent records give all zeros.
nvmlMemoryV1 memoryFromV2(const nvmlMemoryV2& m);
// The reading with the plausibility limits; null for utilisation above 100.
std::shared_ptr<const gpuInfo> nvidiaReading(const nvmlValues& v, const std::string& name);

// Platform library access.
std::vector<std::string> nvmlCandidates();
void* loadLibrary(const std::vector<std::string>& candidates);
void* librarySymbol(void* lib, const char* name);
void unloadLibrary(void* lib);

// Opens device 0 from the first candidate that loads; null when none works.
std::unique_ptr<nvmlDevice> openNVML(const std::vector<std::string>& candidates);
// Shuts the library down and unloads it.
void closeNVML(nvmlDevice& d);
// One reading; null when the utilisation cannot be read or is implausible.
std::shared_ptr<const gpuInfo> readNVML(const nvmlDevice& d);

struct gpuReaderOptions {
  std::vector<std::string> candidates = nvmlCandidates();
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// NVML first; without a device the shared engine counters are primed so that the engine
// fall-back has a rate by its first use.
class nvmlReader {
 public:
  nvmlReader(gpuReaderOptions options, std::shared_ptr<enginePair> engines);
  ~nvmlReader();
  std::shared_ptr<const gpuInfo> read();
  void close();
  bool hasDevice() const { return device_ != nullptr; }
  // Without a device, when a read will next look for the library.
  std::chrono::steady_clock::time_point nextOpen() const { return nextOpen_; }

  nvmlReader(const nvmlReader&) = delete;
  nvmlReader& operator=(const nvmlReader&) = delete;

 private:
  void tryOpen();
  gpuReaderOptions options_;
  std::shared_ptr<enginePair> engines_;
  std::unique_ptr<nvmlDevice> device_;
  std::chrono::steady_clock::time_point nextOpen_;
};

}  // namespace monitor
