// Cost of the history store: one recorded row, and reading back a full day.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "history/history.h"

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

fs::path freshRoot(const char* name) {
  fs::path root = fs::temp_directory_path() /
                  (std::string("history-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

monitor::sample fullSample(std::int64_t time) {
  monitor::sample s;
  s.Time = time;
  s.CPU = 23.456;
  s.Used = 11.2;
  s.RX = 12.5;
  s.TX = 0.75;
  auto gpu = std::make_shared<monitor::gpuInfo>();
  gpu->Load = 40;
  gpu->Memory = 3.5;
  s.GPU = gpu;
  auto rates = std::make_shared<monitor::diskRateMap>();
  (*rates)["C"] = {1.5e6, 2.5e5};
  (*rates)["D"] = {0, 1024};
  s.info.DiskRates = rates;
  auto self = std::make_shared<monitor::appUsage>();
  self->CPU = 0.2;
  self->Memory = 14.5;
  s.Self = self;
  return s;
}

monitor::viewOptions recordingOptions() {
  monitor::viewOptions v;
  v.Record = true;
  v.Days = 90;
  return v;
}

// Each iteration is the next minute, so each one writes a row.
void recordRow(benchmark::State& state) {
  fs::path root = freshRoot("record");
  monitor::historyDB db;
  sys_time<milliseconds> t = sys_days(year(2024) / 6 / 1) + hours(0);
  db.configure(root, recordingOptions(), t);
  for (auto _ : state) {
    t += minutes(1);
    db.record(t, fullSample(t.time_since_epoch().count()));
  }
  fs::remove_all(root);
}
BENCHMARK(recordRow);

void summaryFullDay(benchmark::State& state) {
  fs::path root = freshRoot("summary");
  monitor::historyDB db;
  sys_time<milliseconds> day = sys_days(year(2024) / 6 / 1);
  db.configure(root, recordingOptions(), day);
  for (int m = 0; m < 1440; ++m) {
    auto t = day + minutes(m);
    db.record(t, fullSample(t.time_since_epoch().count()));
  }
  auto now = day + hours(23) + minutes(59) + seconds(30);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto s = db.summary("", now);
    rows = s.Rows.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["rows"] = static_cast<double>(rows);
  fs::remove_all(root);
}
BENCHMARK(summaryFullDay)->Unit(benchmark::kMillisecond);

}  // namespace
