#include "telemetry/instruments.h"

#include <charconv>

namespace monitor {

std::string collapseSpaces(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char c : text) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (ws) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

optNumber averageMHz(const std::vector<double>& mhz) {
  double sum = 0;
  int n = 0;
  for (double m : mhz) {
    if (m >= 1 && m <= 19999) {
      sum += m;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

namespace {

// Calls fn(key, value) for each "key : value" line.
template <class F>
void eachField(std::string_view text, F fn) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    auto value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!fn(key, value)) return;
  }
}

}  // namespace

std::string cpuinfoModel(std::string_view cpuinfo) {
  std::string model;
  eachField(cpuinfo, [&](std::string_view k, std::string_view v) {
    if (k != "model name") return true;
    model = collapseSpaces(v);
    return false;
  });
  return model;
}

std::vector<std::pair<int, double>> cpuinfoMHz(std::string_view cpuinfo) {
  std::vector<std::pair<int, double>> out;
  int cpu = -1;
  eachField(cpuinfo, [&](std::string_view k, std::string_view v) {
    if (k == "processor") {
      cpu = -1;
      std::from_chars(v.data(), v.data() + v.size(), cpu);
    } else if (k == "cpu MHz" && cpu >= 0) {
      double m = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), m);
      if (ec == std::errc()) out.emplace_back(cpu, m);
    }
    return true;
  });
  return out;
}

bool cpuinfoClockFixed(std::string_view cpuinfo) {
  bool flags = false, counters = false;
  eachField(cpuinfo, [&](std::string_view k, std::string_view v) {
    if (k != "flags") return true;
    flags = true;
    while (!v.empty()) {
      auto end = v.find_first_of(" \t");
      if (v.substr(0, end) == "aperfmperf") counters = true;
      v = end == std::string_view::npos ? std::string_view{} : v.substr(end + 1);
    }
    return !counters;
  });
  return flags && !counters;
}

instrumentState::instrumentState(std::string processor, std::int64_t threads,
                                 instrumentSources sources)
    : processor_(std::move(processor)), threads_(threads), sources_(std::move(sources)) {}

void instrumentState::add(sample& s) {
  s.info.Threads = threads_;
  s.info.Processor = processor_;
  s.info.MHz = sources_.mhz ? sources_.mhz() : std::nullopt;
  s.info.Uptime = sources_.uptime ? sources_.uptime() : 0;

  auto now = sources_.now();
  if (!nextSensors_ || now >= *nextSensors_) {
    scratch_ = {};
    if (sources_.sensors) sources_.sensors(scratch_, sources_.wall());
    nextSensors_ = now + std::chrono::milliseconds(875);
  }
  s.info.Temp = scratch_.Temp;
  s.info.Watts = scratch_.Watts;
  s.info.RPM = scratch_.RPM;
  s.info.FPS = scratch_.FPS;

  if (!s.GPU) s.GPU = scratch_.GPU;
  if (!s.GPU) {
    if (!nextEngines_ || now >= *nextEngines_) {
      lastEngines_ = sources_.engines ? sources_.engines() : nullptr;
      nextEngines_ = now + std::chrono::milliseconds(375);
    }
    s.GPU = lastEngines_;
  }
}

}  // namespace monitor
