#pragma once
// The telemetry record served at `sample`, printed by `check` and turned into history rows.
// A sample is built by one task and never changed after it is published; the embedded records
// are shared read-only between successive samples.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/volume.h"

namespace monitor {

using optNumber = std::optional<double>;

struct gpuInfo {
  double Load = 0;
  std::string Name;
  std::string Source;
  optNumber MHz, Fan, Memory, Total, Temp, Watts;
};

struct appUsage {
  std::int64_t Time = 0;
  optNumber CPU, GPU, Memory, HostCPU, HostMemory;
  std::int64_t Views = 0;
  bool Partial = false;
  bool Shared = false;
};

struct aiConfig {
  bool Off = false;
  std::uint16_t Brenik = 0;
  std::uint16_t Solvar = 0;
  std::uint16_t Ollama = 0;
  bool operator==(const aiConfig&) const = default;
};

struct aiServer {
  std::string Service;
  std::string Model;
  std::string State;
  std::int64_t Port = 0;
  optNumber Rate;
  optNumber VRAM;
  std::int64_t Models = 0;
  bool Locked = false;
};

struct aiSnapshot {
  aiConfig Config;
  std::vector<aiServer> Servers;  // empty is written as null
  std::int64_t Checked = 0;
};

using volumeList = std::vector<volume>;
using diskRateMap = std::map<std::string, diskRate>;

struct systemInfo {
  std::string Drives;
  std::string Selection;
  std::string Processor;
  std::int64_t Threads = 0;
  optNumber MHz, Temp, Watts, RPM, FPS;
  std::uint64_t Uptime = 0;
  std::shared_ptr<const volumeList> Disks;       // null when missing or stale
  std::shared_ptr<const diskRateMap> DiskRates;  // null when missing or stale
};

struct sample {
  std::shared_ptr<const appUsage> Self;
  std::shared_ptr<const aiSnapshot> AI;
  std::string ComputerName;
  // Null when the per-processor counters are missing; an element is null for a processor
  // whose counters did not advance consistently.
  std::optional<std::vector<optNumber>> Logical;
  systemInfo info;
  std::int64_t Time = 0;
  bool Game = false;
  optNumber CPU, Used, Total, RX, TX;
  std::shared_ptr<const gpuInfo> GPU;
};

// The latest finished sample, replaced whole by the sampler and read by anyone. Its JSON answer
// is encoded once when it is published: every reader until the next one shares the same text.
class publishedSample {
 public:
  // Starts with the empty record, encoded once like any other.
  publishedSample();
  // Encodes s on the caller's thread, then replaces the published pair whole.
  void store(std::shared_ptr<const sample> s);
  std::shared_ptr<const sample> load() const;
  // The JSON of the sample load() returns at that moment, followed by a line feed.
  std::shared_ptr<const std::string> text() const;

 private:
  struct encoded {
    std::shared_ptr<const sample> value;
    std::string text;
  };
  std::atomic<std::shared_ptr<const encoded>> latest_;
};

void encode(json::writer& w, const gpuInfo& g);
void encode(json::writer& w, const appUsage& u);
void encode(json::writer& w, const aiConfig& c);
void encode(json::writer& w, const aiServer& s);
void encode(json::writer& w, const aiSnapshot& s);
void encode(json::writer& w, const sample& s);

// The JSON text of a sample, without a trailing line feed.
std::string toJSON(const sample& s);

}  // namespace monitor
