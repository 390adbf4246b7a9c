/*
 * Loads the NVIDIA management library at run time, finds its functions by name and turns the
 * values of device 0 into gpuInfo records. openNVML fills an nvmlDevice, readNVML queries it, and
 * nvidiaReading applies the limits. nvmlReader owns the device and decides when to try again after
 * a failed open or read. While it has no device, it primes the engine counters it shares with the
 * fall-back.
 */
#include "telemetry/nvml.h"

#include <algorithm>
#include <cstring>

namespace monitor {

namespace {
constexpr double gib = 1.0 / (1ull << 30);

// Gives null for a missing symbol, which callers must test. The cast is unchecked, so F has to
// match the library's C signature.
template <class F>
F symbolAs(void* lib, const char* name) {
  return reinterpret_cast<F>(librarySymbol(lib, name));
}
}  // namespace

nvmlMemoryV1 memoryFromV2(const nvmlMemoryV2& m) {
  // The order matters: total >= free is tested first so that the unsigned total - free cannot
  // wrap. With total 16, reserved 1, free 11 and used 5, used is trimmed to 16 - 11 - 1 = 4.
  if (m.total >= m.free && m.total - m.free >= m.reserved && m.total >= m.used)
    return {m.total, m.free, std::min(m.used, m.total - m.free - m.reserved)};
  return {};
}

std::shared_ptr<const gpuInfo> nvidiaReading(const nvmlValues& v, const std::string& name) {
  if (v.gpu > 100) return nullptr;
  auto g = std::make_shared<gpuInfo>();
  g->Load = v.gpu;
  g->Name = name;
  g->Source = "NVIDIA NVML";
  if (v.temperature && *v.temperature <= 150) g->Temp = *v.temperature;
  // The library reports milliwatts: 250000 becomes 250 W, and the limit is 5000 W.
  if (v.power && *v.power <= 5'000'000) g->Watts = *v.power / 1000.0;
  if (v.clock && *v.clock <= 20000) g->MHz = *v.clock;
  if (v.fan && *v.fan <= 100) g->Fan = *v.fan;
  // Memory and Total are set together or not at all; a total of 0 means that no memory call
  // succeeded.
  if (v.total >= 1 && v.total <= (1ull << 50) - 1 && v.total >= v.used) {
    g->Memory = static_cast<double>(v.used) * gib;
    g->Total = static_cast<double>(v.total) * gib;
  }
  return g;
}

std::unique_ptr<nvmlDevice> openNVML(const std::vector<std::string>& candidates) {
  void* lib = loadLibrary(candidates);
  if (!lib) return nullptr;
  auto init = symbolAs<int (*)()>(lib, "nvmlInit_v2");
  auto byIndex = symbolAs<int (*)(unsigned, nvmlHandle*)>(lib, "nvmlDeviceGetHandleByIndex_v2");
  auto d = std::make_unique<nvmlDevice>();
  d->lib = lib;
  d->shutdown = symbolAs<int (*)()>(lib, "nvmlShutdown");
  d->utilization = symbolAs<decltype(d->utilization)>(lib, "nvmlDeviceGetUtilizationRates");
  // Shutdown is due only after a successful init, so this path just unloads. Every later failure
  // has to go through closeNVML.
  if (!init || !byIndex || !d->shutdown || !d->utilization || init() != 0) {
    unloadLibrary(lib);
    return nullptr;
  }
  if (byIndex(0, &d->handle) != 0 || !d->handle) {
    closeNVML(*d);
    return nullptr;
  }
  if (auto getName = symbolAs<int (*)(nvmlHandle, char*, unsigned)>(lib, "nvmlDeviceGetName")) {
    char buf[128] = {};
    // strnlen bounds the name even if the library filled the buffer without a terminator.
    if (getName(d->handle, buf, sizeof buf) == 0) d->name.assign(buf, strnlen(buf, sizeof buf));
  }
  // These functions are optional: a missing one stays null, and readNVML skips its value.
  d->memory = symbolAs<decltype(d->memory)>(lib, "nvmlDeviceGetMemoryInfo");
  d->memoryV2 = symbolAs<decltype(d->memoryV2)>(lib, "nvmlDeviceGetMemoryInfo_v2");
  d->temperature = symbolAs<decltype(d->temperature)>(lib, "nvmlDeviceGetTemperature");
  d->power = symbolAs<decltype(d->power)>(lib, "nvmlDeviceGetPowerUsage");
  d->clock = symbolAs<decltype(d->clock)>(lib, "nvmlDeviceGetClockInfo");
  d->fan = symbolAs<decltype(d->fan)>(lib, "nvmlDeviceGetFanSpeed");
  return d;
}

void closeNVML(nvmlDevice& d) {
  if (!d.lib) return;
  // Shutdown is code inside the library, so it must run before the unload. The reset below turns a
  // second close into a no-op.
  if (d.shutdown) d.shutdown();
  unloadLibrary(d.lib);
  d = nvmlDevice{};
}

std::shared_ptr<const gpuInfo> readNVML(const nvmlDevice& d) {
  nvmlUtilization u;
  if (d.utilization(d.handle, &u) != 0) return nullptr;
  nvmlValues v;
  v.gpu = u.gpu;
  if (d.memoryV2) {
    nvmlMemoryV2 m2;
    // The library recognises the record's layout by its version, so it must be set before the
    // call.
    m2.version = nvmlMemoryV2Version;
    if (d.memoryV2(d.handle, &m2) == 0) {
      auto m = memoryFromV2(m2);
      v.total = m.total;
      v.used = m.used;
    }
  }
  // Total is still 0 when the version-2 call is missing, failed or gave an inconsistent record;
  // each case falls back to version 1.
  if (v.total == 0 && d.memory) {
    nvmlMemoryV1 m1;
    if (d.memory(d.handle, &m1) == 0) {
      v.total = m1.total;
      v.used = m1.used;
    } else {
      v.total = v.used = 0;
    }
  }
  std::uint32_t x = 0;
  if (d.temperature && d.temperature(d.handle, 0, &x) == 0) v.temperature = x;
  if (d.power && d.power(d.handle, &x) == 0) v.power = x;
  if (d.clock && d.clock(d.handle, 0, &x) == 0) v.clock = x;
  if (d.fan && d.fan(d.handle, &x) == 0) v.fan = x;
  return nvidiaReading(v, d.name);
}

nvmlReader::nvmlReader(gpuReaderOptions options, std::shared_ptr<enginePair> engines)
    : options_(std::move(options)), engines_(std::move(engines)) {
  tryOpen();
  if (!device_ && engines_) sampleEngines(*engines_, nullptr);
}

nvmlReader::~nvmlReader() {
  close();
}

void nvmlReader::tryOpen() {
  device_ = openNVML(options_.candidates);
  nextOpen_ = options_.now() + std::chrono::seconds(60);
}

std::shared_ptr<const gpuInfo> nvmlReader::read() {
  if (!device_ && options_.now() > nextOpen_) tryOpen();
  if (!device_) return nullptr;
  if (auto g = readNVML(*device_)) return g;
  // nvmlDevice has no destructor, so resetting the pointer alone would leave the library loaded.
  closeNVML(*device_);
  device_.reset();
  nextOpen_ = options_.now() + std::chrono::seconds(30);
  if (engines_ && !engines_->open) sampleEngines(*engines_, nullptr);
  return nullptr;
}

void nvmlReader::close() {
  if (device_) {
    closeNVML(*device_);
    device_.reset();
  }
  if (engines_ && engines_->open) closeEngines(*engines_);
}

}  // namespace monitor
