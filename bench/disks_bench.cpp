// Costs of the disk tasks: one rate step over eight volumes (diskstats read and parse included)
// and one volume refresh whose health comes from the previous snapshot (no SMART queries).
#include <benchmark/benchmark.h>

#include "disks/disk_rates_linux.h"
#include "disks/disks.h"
#include "disks/sysfs_block_linux.h"

namespace monitor {
namespace {

void rateStepEightVolumes(benchmark::State& state) {
  auto text = readSmallFile("/proc/diskstats", 4u << 20);
  if (!text) {
    state.SkipWithError("no /proc/diskstats");
    return;
  }
  std::vector<std::string> names;
  for (const auto& [name, counts] : parseDiskstats(*text)) names.push_back(name);
  diskState disks;
  auto snap = std::make_shared<diskSnapshot>();
  std::map<std::string, std::string> devices;
  for (int i = 0; i < 8; ++i) {
    volume v;
    v.Drive = std::string{static_cast<char>('C' + i), ':'};
    v.Total = 100;
    snap->Volumes.push_back(v);
    devices[v.Drive] = names[i % names.size()];
  }
  snap->Drives = "CDEFGHIJ";
  diskstatsQuery query([devices](const std::string&) { return devices; },
                       [] { return readSmallFile("/proc/diskstats", 4u << 20); },
                       [] { return std::chrono::steady_clock::now(); });
  rateTask task;
  snap->Updated = wallClock::now();
  disks.publish(snap);
  // Opening and priming happen once; the loop measures the steady steps.
  for (int i = 0; i < 2; ++i)
    rateStep(task, disks, query, false, wallClock::now(), steadyClock::now());
  for (auto _ : state) {
    // Kept fresh in place: a new snapshot pointer would count as a new volume set.
    snap->Updated = wallClock::now();
    rateStep(task, disks, query, false, wallClock::now(), steadyClock::now());
  }
  if (!disks.rates() || disks.rates()->values.size() != 8) state.SkipWithError("no rates");
}
BENCHMARK(rateStepEightVolumes);

void refreshWithoutSmart(benchmark::State& state) {
  diskState disks;
  auto source = newVolumeSource(disks.letters);
  collectFn collect = [&](const std::string& sel, const diskSnapshot* prev) {
    return collectDisks(sel, prev, *source);
  };
  // A previous snapshot with freshly stamped health: every disk is then reused.
  auto first = collectDisks("", nullptr, *source);
  for (auto& v : first.Volumes) v.health.stamp(wallClock::now());
  disks.publish(std::make_shared<const diskSnapshot>(first));
  auto seed = disks.volumes();
  for (auto _ : state) {
    disks.publish(seed);
    benchmark::DoNotOptimize(refresh(disks, collect));
  }
  state.counters["volumes"] = static_cast<double>(first.Volumes.size());
}
BENCHMARK(refreshWithoutSmart);

}  // namespace
}  // namespace monitor
