/*
 * Fetches the JSON document of the home network source and converts it to the view that is shown.
 * readPulse gets the reply through the client, pulseAnswer sorts out transport, status and format
 * errors, decodePulse fills pulseData, and pulseView checks freshness and builds the result.
 * Decoding is all or nothing, and each failure ends in an errorView with its own text, so callers
 * receive a view in every case. The small decoders at the top are passed as functions to list, map
 * and optionalList, which handle null and wrong types in one place.
 */
#include "flows/pulse.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "core/json_read.h"
#include "flows/flows.h"
#include "flows/pulse_client.h"

namespace monitor {

namespace {

using json::document;

// Limits on what the view carries: values per history series and number of events.
constexpr size_t historyKept = 300;
constexpr size_t eventsKept = 40;

// Each decoder returns false on a wrong type; null or absent leaves the target as it is.
template <class T>
bool field(const document& obj, std::string_view key, T& out) {
  return json::readField(obj, key, out, /*caseless=*/true);
}

// A null item becomes a default T instead of being dropped, so positions and length match the
// source. The first item of a wrong type stops the decoding, and the partly filled out must then
// be discarded.
template <class T, class F>
bool list(const document* v, std::vector<T>& out, F&& one) {
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  out.reserve(v->size());
  for (const auto& item : *v) {
    T t{};
    if (!item.is_null() && !one(item, t)) return false;
    out.push_back(std::move(t));
  }
  return true;
}

bool object(const document& v) {
  return v.is_object();
}

bool device(const document& v, pulseDevice& d) {
  return object(v) && field(v, "IP", d.IP) && field(v, "Name", d.Name) &&
         field(v, "Kind", d.Kind) && field(v, "Band", d.Band) && field(v, "Signal", d.Signal) &&
         field(v, "Down", d.Down) && field(v, "Up", d.Up);
}

bool router(const document& v, pulseRouter& r) {
  return object(v) && field(v, "Board", r.Board) && field(v, "Ver", r.Ver) &&
         field(v, "Uptime", r.Uptime) && field(v, "CPU", r.CPU) && field(v, "Mem", r.Mem) &&
         field(v, "Temp", r.Temp) && field(v, "Conns", r.Conns);
}

// The key is written "if" while the member is If; they meet because field matches without regard
// to case.
bool channel(const document& v, pulseChannel& c) {
  return object(v) && field(v, "if", c.If) && field(v, "Title", c.Title) &&
         field(v, "Run", c.Run) && field(v, "Active", c.Active) && field(v, "Down", c.Down) &&
         field(v, "Up", c.Up) && field(v, "PPS", c.PPS);
}

bool ping(const document& v, pulsePing& p) {
  return object(v) && field(v, "Router", p.Router) && field(v, "Inet", p.Inet);
}

bool event(const document& v, pulseEvent& e) {
  return object(v) && field(v, "T", e.T) && field(v, "K", e.K) && field(v, "X", e.X);
}

bool link(const document& v, pulseLink& l) {
  return object(v) && field(v, "IP", l.IP) && field(v, "Svc", l.Svc) && field(v, "Via", l.Via) &&
         field(v, "N", l.N) && field(v, "Down", l.Down) && field(v, "Up", l.Up);
}

bool local(const document& v, pulseLocal& l) {
  return object(v) && field(v, "A", l.A) && field(v, "B", l.B) && field(v, "AB", l.AB) &&
         field(v, "BA", l.BA);
}

// As with list, a null value still creates its key, with a default T.
template <class T, class F>
bool map(const document* v, std::map<std::string, T>& out, F&& one) {
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  for (auto it = v->begin(); it != v->end(); ++it) {
    T t{};
    if (!it.value().is_null() && !one(it.value(), t)) return false;
    out[it.key()] = std::move(t);
  }
  return true;
}

// Keeps an absent list apart from an empty one: an empty array sets out to an empty vector, while
// null or absence leaves it nullopt. pulseView refuses a document without Devices or Links but
// accepts empty ones.
template <class T, class F>
bool optionalList(const document* v, std::optional<std::vector<T>>& out, F&& one) {
  if (!v || v->is_null()) return true;
  out.emplace();
  return list(v, *out, one);
}

bool numbers(const document& v, std::vector<double>& out) {
  if (!v.is_array()) return false;
  out.reserve(v.size());
  for (const auto& x : v) {
    double d = 0;
    // A null sample counts as 0, so that later samples keep their place in the series.
    if (!x.is_null() && !json::read(x, d)) return false;
    out.push_back(d);
  }
  return true;
}

std::vector<double> lastValues(const std::map<std::string, std::vector<double>>& hist,
                               const std::string& key) {
  auto it = hist.find(key);
  if (it == hist.end()) return {};
  const auto& all = it->second;
  // Keeps the tail, which holds the end of the series: of 450 values, from is 150 and the last 300
  // are returned.
  size_t from = all.size() > historyKept ? all.size() - historyKept : 0;
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

// The format expects an int for its %d, hence the cast.
std::string httpError(unsigned status) {
  char buf[128];
  std::snprintf(buf, sizeof buf, errPulseHTTP, static_cast<int>(status));
  return buf;
}

}  // namespace

std::optional<pulseData> decodePulse(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  pulseData d;
  // A bare null decodes to an empty document rather than a format error; pulseView then reports it
  // as no data, since T is 0.
  if (doc->is_null()) return d;
  if (!doc->is_object()) return std::nullopt;
  const document& o = *doc;
  auto at = [&](std::string_view key) { return json::member(o, key, true); };
  // The chain stops at the first wrong type. d may be half filled by then, so it is returned only
  // when every part succeeded.
  bool ok = field(o, "T", d.T) && field(o, "Err", d.Err) &&
            optionalList(at("Devices"), d.Devices, device) &&
            (!at("Router") || at("Router")->is_null() || router(*at("Router"), d.Router)) &&
            map(at("Wan"), d.Wan, channel) &&
            (!at("Ping") || at("Ping")->is_null() || ping(*at("Ping"), d.Ping)) &&
            map(at("Hist"), d.Hist, numbers) && list(at("Events"), d.Events, event) &&
            optionalList(at("Links"), d.Links, link) && list(at("Local"), d.Local, local);
  if (!ok) return std::nullopt;
  return d;
}

edgeView pulseView(double serverTime, const pulseData& data) {
  if (!data.Err.empty() || data.T <= 0 || !data.Devices || !data.Links)
    return errorView(errPulseNoData);
  double age = serverTime - static_cast<double>(data.T);
  // T may lag serverTime by 9 seconds or lead it by 5, both included. With serverTime 1000, a T of
  // 991 passes and 990 is stale; 1005 passes and 1006 is stale.
  if (age > 9 || age < -5) return errorView(errPulseStale);

  // All labels are counted before display is first called, because whether a name needs its IP
  // added depends on the whole device list.
  std::map<std::string, std::string> labels;
  std::map<std::string, int> uses;
  for (const auto& d : *data.Devices) {
    if (d.IP.empty()) continue;
    std::string label = shortLabel(d.Name);
    ++uses[label];
    labels[d.IP] = std::move(label);
  }
  // Falls back to the IP for an unknown device or an empty label. If two devices are both labelled
  // "phone", each is shown as "phone · " followed by its own IP, so they stay distinct.
  auto display = [&](const std::string& ip) -> std::string {
    auto it = labels.find(ip);
    if (it == labels.end() || it->second.empty() || it->second == ip) return ip;
    if (uses[it->second] > 1) return it->second + " · " + ip;
    return it->second;
  };

  edgeView v;
  networkInfo& n = v.Network.emplace();
  n.Model = shortLabel(data.Router.Board);
  n.Version = shortLabel(data.Router.Ver);
  n.Uptime = shortLabel(data.Router.Uptime);
  n.CPU = data.Router.CPU;
  n.Memory = data.Router.Mem;
  n.Temp = data.Router.Temp;
  n.Connections = data.Router.Conns;
  n.Ping = data.Ping.Inet;
  n.LocalPing = data.Ping.Router;

  for (const auto& d : *data.Devices) {
    if (d.IP.empty()) continue;
    networkDevice nd;
    nd.Name = display(d.IP);
    nd.IP = shortLabel(d.IP);
    nd.Band = shortLabel(d.Band);
    // The comparison is exact: any other Kind, including one in different case, gives false.
    nd.Wifi = d.Kind == "wifi";
    nd.Signal = d.Signal;
    nd.Down = d.Down;
    nd.Up = d.Up;
    n.Devices.push_back(std::move(nd));
  }

  for (const auto& [key, c] : data.Wan) {
    channelRate r;
    r.Interface = shortLabel(c.If);
    r.Key = shortLabel(key);
    r.Name = shortLabel(c.Title);
    r.Down = c.Down;
    r.Up = c.Up;
    r.PPS = c.PPS;
    r.Active = c.Active;
    // Run is false when the source omits it, so such a channel shows as offline.
    r.Offline = !c.Run;
    // The history series are found by the raw map key plus a suffix: channel "wan1" reads "wan1_d"
    // and "wan1_u". The shortened r.Key must not be used here, as it may differ from the key in
    // Hist. A missing series gives an empty history.
    r.HistoryDown = lastValues(data.Hist, key + "_d");
    r.HistoryUp = lastValues(data.Hist, key + "_u");
    n.Channels.push_back(std::move(r));
  }
  // Active channels come first, then by key. Shortening may make two keys equal; the stable sort
  // then keeps the map's order.
  std::stable_sort(n.Channels.begin(), n.Channels.end(), [](const auto& a, const auto& b) {
    if (a.Active != b.Active) return a.Active;
    return a.Key < b.Key;
  });

  // Takes the first entries in the order the source sent them, without sorting by time.
  for (size_t i = 0; i < data.Events.size() && i < eventsKept; ++i) {
    const auto& e = data.Events[i];
    n.Events.push_back({e.T, shortLabel(e.K), shortLabel(e.X)});
  }

  for (const auto& l : *data.Links) {
    // Links without both ends, with a negative rate or with no traffic at all are left out; one
    // direction above zero is enough.
    if (l.IP.empty() || l.Svc.empty() || l.Down < 0 || l.Up < 0 || !(l.Down + l.Up > 0)) continue;
    v.Links.push_back({display(l.IP), shortLabel(l.Svc), shortLabel(l.Via), l.N, l.Down, l.Up});
  }
  for (const auto& l : data.Local) {
    if (l.A.empty() || l.B.empty() || l.AB < 0 || l.BA < 0 || !(l.AB + l.BA > 0)) continue;
    // BA goes in the place the loop above gives to Down, and AB in the place of Up. These entries
    // have no count, so 0 stands there.
    v.Links.push_back({display(l.A), display(l.B), "lan", 0, l.BA, l.AB});
  }
  // Counts the links that passed the filters above, not those in the document.
  v.Total = static_cast<std::int64_t>(v.Links.size());
  return v;
}

std::optional<double> parseServerTime(std::string_view header) {
  if (header.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(header.data(), header.data() + header.size(), v);
  // The whole header must be a number. Writing !(v > 0) instead of v <= 0 also refuses NaN, which
  // from_chars can produce and which would pass both age comparisons in pulseView.
  if (ec != std::errc{} || p != header.data() + header.size() || !(v > 0)) return std::nullopt;
  return v;
}

// The order matters: status means something only once a reply came, and the body is decoded only
// for a complete 200. Without a usable time header, the PC's clock judges the age instead.
edgeView pulseAnswer(const pulseFetch& f, double now) {
  if (f.result == pulseFetch::noReply) return errorView(errPulseNoReply);
  if (f.status != 200) return errorView(httpError(f.status));
  if (f.result == pulseFetch::badBody) return errorView(errPulseFormat);
  auto data = decodePulse(f.body);
  if (!data) return errorView(errPulseFormat);
  return pulseView(parseServerTime(f.serverTime).value_or(now), *data);
}

// client is held by reference across the wait, so it must outlive the awaitable.
boost::asio::awaitable<edgeView> readPulse(pulseClient& client, contextPtr ctx,
                                           std::string address) {
  if (address.empty() || !validSource(address)) co_return errorView(errPulseNoReply);
  pulseFetch f = co_await client.get(ctx, address, "/lan.php?json=1");
  // Read after the fetch, so the time the transfer took counts towards the document's age.
  double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
  co_return pulseAnswer(f, now);
}

}  // namespace monitor
