#include "telemetry/gpu_background.h"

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

}  // namespace monitor
