#pragma once
// Drive records shared by the disk tasks, the sampler and the page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/json.h"

namespace monitor {

struct diskHealth {
  std::string Model;
  std::string Bus;
  std::string Source;
  std::optional<std::int64_t> Temp;
  std::optional<std::int64_t> Wear;
  std::optional<std::int64_t> Spare;
  std::optional<std::uint64_t> Hours;
  std::optional<std::uint64_t> MediaErrors;
  std::optional<std::uint64_t> Pending;
  std::optional<std::uint64_t> Reallocated;
  std::optional<std::uint64_t> OfflineErrors;
  std::optional<bool> Warning;
  std::int64_t Checked = 0;

  // Each parses one reply buffer into the fields it covers; false when the buffer is unusable,
  // and then nothing is changed.
  bool nvme(std::span<const std::uint8_t> log);
  bool ata(std::span<const std::uint8_t> data);
  // Checked = now as Unix milliseconds.
  void stamp(std::chrono::system_clock::time_point now);

  bool operator==(const diskHealth&) const = default;
};

struct volume {
  diskHealth health;  // its keys come first, at the top level of the volume
  std::optional<std::uint32_t> Number;
  std::string Drive;
  double Free = 0;
  double Total = 0;
  bool operator==(const volume&) const = default;
};

struct diskRate {
  std::optional<double> Read;
  std::optional<double> Write;
  bool operator==(const diskRate&) const = default;
};

// Writes the health keys into an object that is already open.
void encodeFields(json::writer& w, const diskHealth& h);
void encode(json::writer& w, const volume& v);
void encode(json::writer& w, const diskRate& r);

}  // namespace monitor
