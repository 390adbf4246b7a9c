#include "telemetry/gpu_background.h"

#include <algorithm>

namespace monitor {

backgroundGPU::backgroundGPU(gpuDevice device, std::shared_ptr<enginePair> engines)
    : engines_(std::move(engines)),
      closeDevice_(std::move(device.close)),
      latest_(
          [read = std::move(device.read)]() -> std::optional<deviceReading> { return read(); }) {}

std::shared_ptr<const gpuInfo> backgroundGPU::read() {
  auto last = latest_.latest();
  bool nothingNew = last && !last->device && std::chrono::steady_clock::now() < last->retryAt;
  if (!nothingNew) last = latest_.get();
  if (!last) return nullptr;
  // Primed once as the device is found missing (first reading, or a lost one), not at every
  // read while it stays missing.
  bool missing = !last->device && lastDevice_.value_or(true);
  lastDevice_ = last->device;
  if (missing && engines_ && !engines_->open) sampleEngines(*engines_, nullptr);
  return last->reading;
}

void backgroundGPU::close() {
  if (closeDevice_) latest_.then(closeDevice_);
  if (engines_ && engines_->open) closeEngines(*engines_);
}

gpuDevice nvmlDevice(gpuReaderOptions options) {
  // Made and used on the worker only. Without an engine pair of its own: that one is the
  // caller's.
  auto reader = std::make_shared<std::unique_ptr<nvmlReader>>();
  auto read = [reader, options = std::move(options)] {
    if (!*reader) *reader = std::make_unique<nvmlReader>(options, nullptr);
    auto g = (*reader)->read();
    return deviceReading{std::move(g), (*reader)->hasDevice(), (*reader)->nextOpen()};
  };
  auto close = [reader] {
    if (*reader) (*reader)->close();
  };
  return {std::move(read), std::move(close)};
}

gpuDevice firstAnswering(gpuDevice first, gpuDevice second) {
  auto read = [a = std::move(first.read), b = std::move(second.read)]() -> deviceReading {
    auto r = a();
    if (r.reading) return r;
    auto s = b();
    if (s.reading) return {std::move(s.reading), true, {}};
    // Nothing new before the sooner of the two looks for a device.
    bool device = r.device || s.device;
    return {nullptr, device,
            device ? std::chrono::steady_clock::time_point{} : std::min(r.retryAt, s.retryAt)};
  };
  auto close = [a = std::move(first.close), b = std::move(second.close)] {
    if (a) a();
    if (b) b();
  };
  return {std::move(read), std::move(close)};
}

}  // namespace monitor
