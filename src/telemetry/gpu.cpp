/*
 * Turns per-process GPU engine counters into the load of the busiest engine. Instance names with
 * ready percentages become rows and then numbered loads, while DRM fdinfo text is parsed into a
 * client whose counters are compared with those of the previous reading. Both ways end in the same
 * summing step, which adds up the processes on each engine and picks the highest. For DRM, start()
 * opens a reading, add() takes each descriptor's client, and busiest() evaluates the loads
 * gathered since that start().
 */
#include "telemetry/gpu.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <map>
#include <unordered_map>

namespace monitor {

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Where c first occurs in s, or s.size(). Eight bytes at a time: fdinfo lines are a few words
// long, where a library search costs more in its call than in its scan.
std::size_t findByte(std::string_view s, char c) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    // The pattern repeats c in all eight bytes, so the XOR below turns a matching byte into zero,
    // and the subtraction then sets that byte's top bit. A match at offset 3 flags bit 31, and 31
    // / 8 gives 3 again. That step needs the first byte in the lowest bits, hence the
    // little-endian condition.
    const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      word ^= pattern;
      // The lowest flagged byte is always a true match; only bytes above it can be false.
      std::uint64_t zero = (word - ones) & ~word & (ones << 7);
      if (zero) return i + static_cast<std::size_t>(std::countr_zero(zero) / 8);
    }
  }
  while (i < s.size() && s[i] != c) ++i;
  return i;
}

// The next line of text (without its newline), taken off text.
std::string_view nextLine(std::string_view& text) {
  std::size_t end = findByte(text, '\n');
  auto line = text.substr(0, end);
  // The last line may have no newline; end + 1 would then run past the text, so the step is
  // limited to what is left.
  text.remove_prefix(std::min(end + 1, text.size()));
  return line;
}

template <class T>
std::optional<T> parseUnsigned(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string has to be digits: a sign, trailing characters or a value too large for T all
  // give null instead of a partial number.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Sums the loads of each engine over its processes and reports the highest sum. Two processes at
// 60 and 55 on one engine make 115, shown as 100; the cap comes after the comparison, so engines
// past 100 are still ranked by their real sums. Null means that no load qualified, which differs
// from a load of 0.
std::shared_ptr<const gpuInfo> busiestEngine(const std::vector<engineLoad>& loads,
                                             std::size_t engines, const processSet* only,
                                             const engineLabels& labels) {
  struct total {
    double load = 0;
    std::string_view source;
    bool seen = false;
  };
  std::vector<total> totals(engines);
  bool any = false;
  for (const auto& l : loads) {
    // With a process filter, a load whose process is unknown is left out too.
    if (only && (!l.pid || !only->contains(*l.pid))) continue;
    // Written as a negated range so that NaN, which fails both comparisons, is rejected as well.
    if (!(l.value >= 0 && l.value <= 100) || l.engine >= engines) continue;
    auto& t = totals[l.engine];
    t.load += l.value;
    t.source = l.source;
    t.seen = any = true;
  }
  if (!any) return nullptr;
  double top = 0;
  std::string_view source;
  // Comparing with >= from 0 lets an idle engine still supply its source; among equal loads the
  // highest engine number wins.
  for (const auto& t : totals)
    if (t.seen && t.load >= top) {
      top = t.load;
      source = t.source;
    }
  auto g = std::make_shared<gpuInfo>();
  g->Load = std::min(top, 100.0);
  g->Source = source.empty() ? labels.source : std::string(source);
  g->Name = labels.name;
  return g;
}

std::shared_ptr<const gpuInfo> busiestEngine(const std::vector<engineRow>& rows,
                                             const processSet* only, const engineLabels& labels) {
  // The keys are views into rows, which outlives this map.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  std::vector<engineLoad> loads;
  loads.reserve(rows.size());
  for (const auto& r : rows) {
    // The size is taken before the insertion, so a new key gets the next number from 0 without
    // gaps, and a known key keeps the one it has.
    auto number = numbers.try_emplace(r.key, static_cast<std::uint32_t>(numbers.size())).first;
    loads.push_back({number->second, r.value, r.pid, r.source});
  }
  return busiestEngine(loads, numbers.size(), only, labels);
}

// Cuts out the part that identifies the engine: "pid_12_luid_0x0_0x1_phys_0_eng_3_engtype_3D"
// gives "0x0_0x1_phys_0_eng_3". The pid is left out so that different processes on one engine
// share a key and are summed.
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

// Fills a client the caller can use again: the lists are cleared, not replaced, to keep their
// room. When the result is false, c may hold part of the text and must not be counted.
bool parseFdinfo(std::string_view text, drmClient& c) {
  c.device.clear();
  c.clientId.clear();
  c.driver.clear();
  c.busy.clear();
  c.capacity.clear();
  c.cycles.clear();
  c.totalCycles.clear();
  bool isDrm = false;
  while (!text.empty()) {
    auto line = nextLine(text);
    if (!line.starts_with("drm-")) continue;
    std::size_t colon = findByte(line, ':');
    if (colon == line.size()) continue;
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
      // This prefix is tested before the plain "drm-engine-", which these names also start with.
      if (auto n = parseUnsigned<std::uint64_t>(value))
        c.capacity.emplace_back(name.substr(20), *n);
    } else if (name.starts_with("drm-engine-")) {
      // "<n> ns"; other units are not busy times.
      std::size_t sp = findByte(value, ' ');
      if (sp == value.size() || trim(value.substr(sp)) != "ns") continue;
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
  if (!isDrm || (c.busy.empty() && c.cycles.empty()) || c.clientId.empty()) return false;
  // Without a device address the driver's name takes its place, so client and engine keys still
  // have a device part.
  if (c.device.empty()) c.device = c.driver;
  return true;
}

std::optional<drmClient> parseFdinfo(std::string_view text) {
  drmClient c;
  if (!parseFdinfo(text, c)) return std::nullopt;
  return c;
}

void drmReadings::start(std::uint64_t elapsedNs) {
  // A client the last reading did not count has no counters to compare with any more.
  for (std::uint32_t i = 0; i < clients_.size(); ++i) {
    auto& c = clients_[i];
    // An empty clientId marks a slot that is already free; without this test it would be put on
    // the free list twice.
    if (c.clientId.empty() || c.reading == reading_) continue;
    byName_.erase(c.device + "\n" + c.clientId);
    c.clientId.clear();
    free_.push_back(i);
  }
  // Raised only after the loop above, which needs the previous reading's number to tell which
  // clients were counted in it.
  ++reading_;
  elapsedNs_ = elapsedNs;
  counted_ = 0;
  loads_.clear();
}

// Treats slot as a hint from the last call: if it still holds this client, no key is built or
// looked up. The comparison is needed because a freed slot may since have gone to another client.
std::uint32_t drmReadings::clientNumber(const drmClient& client, std::uint32_t slot) {
  if (slot < clients_.size() && clients_[slot].clientId == client.clientId &&
      clients_[slot].device == client.device)
    return slot;
  auto [it, added] = byName_.try_emplace(client.device + "\n" + client.clientId, 0);
  if (!added) return it->second;
  std::uint32_t n;
  if (free_.empty()) {
    n = static_cast<std::uint32_t>(clients_.size());
    clients_.emplace_back();
  } else {
    n = free_.back();
    free_.pop_back();
  }
  it->second = n;
  auto& c = clients_[n];
  c.device = client.device;
  c.clientId = client.clientId;
  // A slot taken from the free list still has its former client's counters, which must not serve
  // as a baseline for the new one.
  c.counters.clear();
  c.reading = 0;
  return n;
}

std::uint32_t drmReadings::engineNumber(const std::string& device, const std::string& engine) {
  auto n = static_cast<std::uint32_t>(engines_.size());
  // Engine numbers index the totals in busiestEngine and are kept in each client's counters, so
  // entries stay until clear() drops both together.
  return engines_.try_emplace(device + "\n" + engine, n).first->second;
}

void drmReadings::add(const drmClient& client, std::uint32_t pid, std::uint32_t& slot) {
  slot = clientNumber(client, slot);
  auto& state = clients_[slot];
  // The same client is visible through every descriptor that shares it: count it once.
  if (state.reading == reading_) return;
  count(state, client, pid);
}

namespace {

// Calls f(engine, busy, total) for each engine counter of client: busy times, then busy cycles
// with their totals.
template <class F>
void forEachCounter(const drmClient& client, F&& f) {
  for (const auto& [engine, ns] : client.busy) f(engine, ns, std::optional<std::uint64_t>());
  for (const auto& [engine, cycles] : client.cycles)
    for (const auto& [e, total] : client.totalCycles)
      if (e == engine) f(engine, cycles, std::optional<std::uint64_t>(total));
}

std::uint32_t capacityOf(const drmClient& client, const std::string& engine) {
  // One unit unless the text says otherwise; a stated 0 is ignored, as the result is used as a
  // divisor.
  std::uint32_t capacity = 1;
  for (const auto& [e, n] : client.capacity)
    if (e == engine && n > 0)
      capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 1u << 16));
  return capacity;
}

}  // namespace

// Rebuilds the counter list in the client's present order. Engines are matched by name, so one
// that merely moved keeps its number and baseline, while a new one starts unknown. The list is
// built in scratch_ because the old one is still being searched, and the swap keeps both lists'
// storage for later use.
void drmReadings::renumber(clientState& state, const drmClient& client) {
  auto& kept = state.counters;
  std::size_t n = 0;
  forEachCounter(client, [&](const std::string& engine, std::uint64_t, auto) {
    if (n == scratch_.size()) scratch_.emplace_back();
    auto& k = scratch_[n++];
    const counter* b = nullptr;
    for (std::size_t i = 0; !b && i < kept.size(); ++i)
      if (kept[i].name == engine) b = &kept[i];
    k.name = engine;
    k.engine = b ? b->engine : engineNumber(client.device, engine);
    k.known = b && b->known;
    if (k.known) {
      k.busy = b->busy;
      k.total = b->total;
    }
  });
  scratch_.resize(n);
  std::swap(kept, scratch_);
}

void drmReadings::count(clientState& state, const drmClient& client, std::uint32_t pid) {
  auto& kept = state.counters;
  // elapsedNs_ covers only the time since the previous reading, so older counter values cannot be
  // compared against it.
  if (state.reading + 1 != reading_)
    for (auto& k : kept) k.known = false;
  // Engines usually come as last time, in the same order: then only their counters change.
  std::size_t n = 0;
  bool same = true;
  forEachCounter(client, [&](const std::string& engine, std::uint64_t, auto) {
    same = same && n < kept.size() && kept[n].name == engine;
    ++n;
  });
  // The count is compared too, since a list that lost its last engines would still match name by
  // name.
  if (!same || n != kept.size()) renumber(state, client);

  std::string_view source = client.driver == "i915" || client.driver == "xe" ? "Intel DRM" : "";
  std::size_t i = 0;
  forEachCounter(client, [&](const std::string& engine, std::uint64_t busy,
                             std::optional<std::uint64_t> total) {
    auto& k = kept[i++];
    // A first sight, a zero elapsed time or a counter that went backwards adds no load; the new
    // value is still stored below as the next baseline.
    bool compare = k.known && elapsedNs_ > 0 && busy >= k.busy;
    double span = static_cast<double>(elapsedNs_);
    if (compare && total) {
      compare = k.total && *total > *k.total;
      // Cycles are measured against the engine's own total instead of time: 300 busy cycles while
      // the total rose by 400 is 75 percent.
      if (compare) span = static_cast<double>(*total - *k.total);
    }
    if (compare) {
      // Capacity spreads the busy time over parallel units: 50 ms busy in 100 ms on an engine with
      // two units is 25 percent.
      double pct = 100.0 * static_cast<double>(busy - k.busy) / (span * capacityOf(client, engine));
      // Sampling jitter can push a fully busy engine slightly past 100.
      loads_.push_back({k.engine, std::min(pct, 100.0), pid, source});
    }
    k.busy = busy;
    k.total = total;
    k.known = true;
  });
  state.reading = reading_;
  counted_ += n;
}

std::shared_ptr<const gpuInfo> drmReadings::busiest(const processSet* only,
                                                    const engineLabels& labels) const {
  return busiestEngine(loads_, engines_.size(), only, labels);
}

void drmReadings::clear() {
  *this = drmReadings();
}

// Counters and descriptors are dropped together, so after reopening the first reading has no
// baseline and yields no loads.
void closeEngines(enginePair& pair) {
  pair.open = false;
  pair.readings.clear();
  pair.lastNs = 0;
  pair.root.reset();
  pair.descriptors.clear();
  pair.keptFiles = 0;
}

}  // namespace monitor
