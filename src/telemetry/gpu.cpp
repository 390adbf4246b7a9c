#include "telemetry/gpu.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

namespace monitor {

namespace {

std::string_view trim(std::string_view s) {
  const auto* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

template <class T>
std::optional<T> parseUnsigned(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::shared_ptr<const gpuInfo> busiestEngine(const std::vector<engineRow>& rows,
                                             const processSet* only, const engineLabels& labels) {
  std::unordered_map<std::string_view, std::pair<double, std::string_view>> totals;
  for (const auto& r : rows) {
    if (only && (!r.pid || !only->contains(*r.pid))) continue;
    if (!(r.value >= 0 && r.value <= 100)) continue;
    auto& t = totals[r.key];
    t.first += r.value;
    t.second = r.source;
  }
  if (totals.empty()) return nullptr;
  double top = 0;
  std::string_view source;
  for (const auto& [key, total] : totals)
    if (total.first >= top) {
      top = total.first;
      source = total.second;
    }
  auto g = std::make_shared<gpuInfo>();
  g->Load = std::min(top, 100.0);
  g->Source = source.empty() ? labels.source : std::string(source);
  g->Name = labels.name;
  return g;
}

std::optional<std::string> engineKey(std::string_view instance) {
  auto luid = instance.find("_luid_");
  if (luid == std::string_view::npos) return std::nullopt;
  auto rest = instance.substr(luid + 6);
  auto type = rest.find("_engtype_");
  if (type == std::string_view::npos) return std::nullopt;
  auto key = rest.substr(0, type);
  if (key.find("_phys_") == std::string_view::npos || key.find("_eng_") == std::string_view::npos)
    return std::nullopt;
  return std::string(key);
}

std::optional<std::uint32_t> instancePid(std::string_view instance) {
  if (instance.starts_with("pid_")) instance.remove_prefix(4);
  return parseUnsigned<std::uint32_t>(instance.substr(0, instance.find('_')));
}

std::vector<engineRow> rowsFromInstances(
    const std::vector<std::pair<std::string, double>>& instances) {
  std::vector<engineRow> rows;
  rows.reserve(instances.size());
  for (const auto& [name, value] : instances) {
    auto key = engineKey(name);
    if (!key) continue;
    rows.push_back({std::move(*key), value, instancePid(name)});
  }
  return rows;
}

std::optional<drmClient> parseFdinfo(std::string_view text) {
  drmClient c;
  bool isDrm = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !line.starts_with("drm-")) continue;
    auto name = line.substr(0, colon);
    auto value = trim(line.substr(colon + 1));
    if (name == "drm-driver") {
      c.driver = value;
      isDrm = true;
    } else if (name == "drm-pdev") {
      c.device = value;
    } else if (name == "drm-client-id") {
      c.clientId = value;
    } else if (name.starts_with("drm-cycles-") || name.starts_with("drm-total-cycles-")) {
      bool total = name.starts_with("drm-total-");
      if (auto n = parseUnsigned<std::uint64_t>(value))
        (total ? c.totalCycles : c.cycles).emplace_back(name.substr(total ? 17 : 11), *n);
    } else if (name.starts_with("drm-engine-capacity-")) {
      if (auto n = parseUnsigned<std::uint64_t>(value))
        c.capacity.emplace_back(name.substr(20), *n);
    } else if (name.starts_with("drm-engine-")) {
      // "<n> ns"; other units are not busy times.
      auto sp = value.find(' ');
      if (sp == std::string_view::npos || trim(value.substr(sp)) != "ns") continue;
      if (auto n = parseUnsigned<std::uint64_t>(value.substr(0, sp)))
        c.busy.emplace_back(name.substr(11), *n);
    }
  }
  // Cycles count only with their total; an engine that has a busy time keeps that.
  std::erase_if(c.cycles, [&](const auto& e) {
    auto has = [&](const auto& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const auto& x) { return x.first == e.first; });
    };
    return !has(c.totalCycles) || has(c.busy);
  });
  if (!isDrm || (c.busy.empty() && c.cycles.empty()) || c.clientId.empty()) return std::nullopt;
  if (c.device.empty()) c.device = c.driver;
  return c;
}

void appendCounters(drmCounters& out, const drmClient& client, std::uint32_t pid) {
  // The same client is visible through every descriptor that shares it: count it once.
  if (!out.clients.insert(client.device + "/" + client.clientId).second) return;
  bool intel = client.driver == "i915" || client.driver == "xe";
  auto add = [&](const std::string& engine, std::uint64_t busy,
                 std::optional<std::uint64_t> total) {
    drmCounter k;
    k.engine = client.device + "/" + engine;
    k.key = client.device + "/" + client.clientId + "/" + engine;
    k.busyNs = busy;
    k.totalCycles = total;
    k.pid = pid;
    if (intel) k.source = "Intel DRM";
    for (const auto& [e, n] : client.capacity)
      if (e == engine && n > 0)
        k.capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 1u << 16));
    out.list.push_back(std::move(k));
  };
  for (const auto& [engine, ns] : client.busy) add(engine, ns, std::nullopt);
  for (const auto& [engine, n] : client.cycles)
    for (const auto& [e, total] : client.totalCycles)
      if (e == engine) add(engine, n, total);
}

std::vector<engineRow> engineRates(const std::vector<drmCounter>& before,
                                   const std::vector<drmCounter>& after, std::uint64_t elapsedNs) {
  std::vector<engineRow> rows;
  if (elapsedNs == 0) return rows;
  std::unordered_map<std::string_view, const drmCounter*> old;
  old.reserve(before.size());
  for (const auto& b : before) old.emplace(b.key, &b);
  for (const auto& a : after) {
    auto it = old.find(a.key);
    if (it == old.end() || a.busyNs < it->second->busyNs) continue;
    const drmCounter& b = *it->second;
    double span = static_cast<double>(elapsedNs);
    if (a.totalCycles) {
      if (!b.totalCycles || *a.totalCycles <= *b.totalCycles) continue;
      span = static_cast<double>(*a.totalCycles - *b.totalCycles);
    }
    double pct = 100.0 * static_cast<double>(a.busyNs - b.busyNs) / (span * a.capacity);
    // Sampling jitter can push a fully busy engine slightly past 100.
    rows.push_back({a.engine, std::min(pct, 100.0), a.pid, a.source});
  }
  return rows;
}

void closeEngines(enginePair& pair) {
  pair.open = false;
  pair.last.clear();
  pair.lastNs = 0;
  pair.descriptors.clear();
  pair.keptFiles = 0;
}

}  // namespace monitor
