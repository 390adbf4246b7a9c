/*
 * Turns a list of listening ports into a snapshot of the model servers behind them. scanAI picks
 * endpoints with candidates, runs one probe for each at the same time and collects the results in
 * candidate order. A probe asks the health routes first and the Ollama routes only if those name
 * no accepted service, so an endpoint yields at most one record.
 */
#include "ai/llm.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace monitor {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The process name as the services are matched: lower case, without a final ".exe".
std::string processKey(std::string_view name) {
  auto key = lower(name);
  if (key.size() >= 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

// A configured port is the sole test and the process name is then ignored; with 0, either the
// default port or the exact name is enough. With 9001 configured, a brenik process on 9000 does
// not match.
bool matches(std::uint16_t configured, std::uint16_t defaultPort, std::string_view service,
             const listener& l, std::string_view key) {
  if (configured != 0) return l.port == configured;
  return l.port == defaultPort || key == service;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether a /health service name is accepted under the configured port of that service.
bool accepts(std::uint16_t configured, std::uint16_t port) {
  // The endpoint's health flag covers both services, so the named one is checked again: a port
  // taken for Solvar is refused if it answers as Brenik while Brenik is pinned elsewhere.
  return configured == 0 || configured == port;
}

bool liveState(std::string_view s) {
  return s == "idle" || s == "asleep" || s == "reading" || s == "generating";
}

std::int64_t unixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The Brenik or Solvar reading of an endpoint whose "/health" names one; nullopt otherwise.
asio::awaitable<std::optional<aiServer>> probeHealth(probeClient& client, const endpoint& ep,
                                                     contextPtr ctx, const aiConfig& config,
                                                     aiServer rec) {
  healthReply h;
  int s = co_await get(client, ep, ctx, "/health", h);
  // 503 counts as an answer because get also decodes that body for "/health".
  if (s != 200 && s != 503) co_return std::nullopt;
  auto service = lower(h.Service);
  if (service == "brenik" && accepts(config.Brenik, ep.port)) {
    rec.Service = "Brenik";
  } else if (service == "solvar" && accepts(config.Solvar, ep.port)) {
    rec.Service = "Solvar";
  } else {
    co_return std::nullopt;
  }
  rec.Model = modelLabel(h.Model);
  if (h.Loaded) rec.State = "loaded";
  // Runs after the loaded check so that loading wins when a reply claims both.
  if (h.Loading || h.Status == "starting" || h.Status == "loading") rec.State = "loading";
  rec.Locked = h.api_key;
  // "/metrics" is asked only of a server that answered 200, wants no key and is not loading.
  if (h.api_key || s != 200 || rec.State == "loading") co_return rec;

  metricsReply m;
  int ms = co_await get(client, ep, ctx, "/metrics", m);
  // A 401 or 403 marks the server locked even though its health reply asked for no key; any other
  // failure keeps what "/health" told.
  rec.Locked = ms == 401 || ms == 403;
  if (ms != 200) co_return rec;
  // An unknown state is dropped and the one from "/health" stays.
  if (liveState(m.Live.State)) {
    rec.State = m.Live.State;
    if (rec.State == "generating" && m.Live.tok_s && *m.Live.tok_s >= 0) rec.Rate = m.Live.tok_s;
  }
  co_return rec;
}

asio::awaitable<std::optional<aiServer>> probeOllama(probeClient& client, const endpoint& ep,
                                                     contextPtr ctx, aiServer rec) {
  versionReply v;
  // Both routes must answer 200 with a decodable body; an empty version or a missing models list
  // means this is not Ollama.
  if (co_await get(client, ep, ctx, "/api/version", v) != 200 || v.Version.empty())
    co_return std::nullopt;
  psReply ps;
  if (co_await get(client, ep, ctx, "/api/ps", ps) != 200 || !ps.Models) co_return std::nullopt;

  const auto& models = *ps.Models;
  rec.Service = "Ollama";
  rec.Models = static_cast<std::int64_t>(models.size());
  // With no model in memory the state stays "online" and Models is 0.
  if (models.empty()) co_return rec;
  rec.State = "loaded";
  rec.Model = modelLabel(models.front().Name);
  if (rec.Model.empty()) rec.Model = modelLabel(models.front().Model);
  // Summed as floating point: sizes are outside input and must not wrap around.
  double bytes = 0;
  // One model without a size leaves VRAM unset, since a partial sum would read as the total.
  bool all = true;
  for (const auto& m : models) {
    if (!m.size_vram) {
      all = false;
      break;
    }
    bytes += static_cast<double>(*m.size_vram);
  }
  // Bytes to GiB: 1073741824 gives 1.0.
  if (all) rec.VRAM = bytes / double(1ull << 30);
  co_return rec;
}

// One scan task: parameters, not lambda captures, so they live in the coroutine's own frame.
asio::awaitable<void> probeInto(probeClient& client, endpoint ep, contextPtr ctx, aiConfig config,
                                std::optional<aiServer>& slot) {
  slot = co_await probe(client, ep, ctx, config);
}

}  // namespace

std::vector<endpoint> candidates(const aiConfig& config, std::span<const listener> listeners) {
  std::vector<endpoint> out;
  if (config.Off) return out;
  for (const auto& l : listeners) {
    // Tested before each listener, so the earliest matches win and later ones are ignored.
    if (out.size() >= maxAICandidates) break;
    if (l.port == 0) continue;
    auto key = processKey(l.name);
    bool health = matches(config.Brenik, defaultHealthPort, "brenik", l, key) ||
                  matches(config.Solvar, defaultHealthPort, "solvar", l, key);
    bool ollama = matches(config.Ollama, defaultOllamaPort, "ollama", l, key);
    if (!health && !ollama) continue;
    auto addr = l.ip.is_unspecified() ? asio::ip::address_v4::loopback() : l.ip;
    out.push_back(endpoint{addr, l.port, health, ollama});
  }
  return out;
}

std::string modelLabel(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // The path is cut before the length check, so the 160 bytes apply to the last element only.
  // Outer white space is already gone, so only breaks inside the name reject it.
  if (auto cut = text.find_last_of("/\\"); cut != std::string_view::npos)
    text.remove_prefix(cut + 1);
  if (text.size() > 160 || text.find_first_of("\r\n\t") != std::string_view::npos) return "";
  return std::string(text);
}

asio::awaitable<std::optional<aiServer>> probe(probeClient& client, const endpoint& ep,
                                               contextPtr ctx, const aiConfig& config) {
  aiServer rec;
  rec.Port = ep.port;
  rec.State = "online";
  if (ep.health) {
    // rec goes in by value, so a failed health attempt leaves nothing behind for the Ollama
    // attempt.
    if (auto found = co_await probeHealth(client, ep, ctx, config, rec)) co_return found;
  }
  if (!ep.ollama) co_return std::nullopt;
  auto found = co_await probeOllama(client, ep, ctx, rec);
  co_return found;
}

asio::awaitable<aiSnapshot> scanAI(probeClient& client, contextPtr ctx, const aiConfig& config,
                                   std::span<const listener> listeners) {
  aiSnapshot snap;
  snap.Config = config;
  auto eps = candidates(config, listeners);
  // Sized once and never resized, because the probes hold references to its elements.
  std::vector<std::optional<aiServer>> slots(eps.size());
  if (!eps.empty()) {
    auto ex = co_await asio::this_coro::executor;
    // Each probe stores into its own slot, then reports on a channel with room for every
    // report, so no probe ever waits for the scanner.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done(ex, eps.size());
    // The completion handler runs even when a probe throws; its slot then stays empty and the
    // count of reports still adds up.
    for (std::size_t i = 0; i < eps.size(); ++i) {
      asio::co_spawn(asio::make_strand(ex), probeInto(client, eps[i], ctx, config, slots[i]),
                     [&done](std::exception_ptr) { done.try_send(boost::system::error_code{}); });
    }
    // One report is awaited per probe, as the probes use slots and done, which live in this frame.
    for (std::size_t i = 0; i < eps.size(); ++i)
      co_await done.async_receive(asio::as_tuple(asio::use_awaitable));
  }
  // Keeps candidate order, whichever probe finished first.
  for (auto& s : slots)
    if (s) snap.Servers.push_back(std::move(*s));
  snap.Checked = unixMillis();
  co_return snap;
}

std::shared_ptr<const aiSnapshot> configOnly(const aiConfig& config) {
  auto s = std::make_shared<aiSnapshot>();
  s->Config = config;
  return s;
}

}  // namespace monitor
