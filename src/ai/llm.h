#pragma once
// Local AI model servers: which listening ports look like one, what each says about itself over
// HTTP, and the task that keeps the published snapshot fresh.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "ai/config_queue.h"
#include "ai/probe_client.h"
#include "ai/replies.h"
#include "core/context.h"
#include "core/runtime.h"
#include "core/sample.h"
#include "core/shared.h"
#include "flows/pc.h"
#include "settings/placement.h"

namespace monitor {

inline constexpr std::size_t maxAICandidates = 12;
inline constexpr std::uint16_t defaultHealthPort = 8080;   // Brenik and Solvar
inline constexpr std::uint16_t defaultOllamaPort = 11434;  // Ollama

// One candidate: where to ask, and which kinds of server it may be (both may be set).
struct endpoint {
  boost::asio::ip::address_v4 addr;
  std::uint16_t port = 0;
  bool health = false;  // may be Brenik or Solvar
  bool ollama = false;  // may be Ollama
  bool operator==(const endpoint&) const = default;
};

// The listeners worth probing under config, in listener order, at most maxAICandidates.
std::vector<endpoint> candidates(const aiConfig& config, std::span<const listener> listeners);

// The last path element of a model name; "" when it is too long or holds control breaks.
std::string modelLabel(std::string_view text);

// GET path from the endpoint and decode the body into dest. Returns the HTTP status; 0 when the
// request failed, the body was too large or did not decode. Only 200 (and 503 for "/health")
// answers have their body read; any other status is returned as is.
template <class Reply>
boost::asio::awaitable<int> get(probeClient& client, const endpoint& ep, contextPtr ctx,
                                std::string_view path, Reply& dest) {
  bool healthPath = path == "/health";
  auto answer = co_await client.fetch(ep.addr, ep.port, ctx, path, healthPath);
  if (answer.status == 0 || !answer.bodyRead) co_return answer.status;
  if (!decodeReply(answer.body, dest)) co_return 0;
  co_return answer.status;
}

// What the endpoint is; nullopt when it is none of the known servers.
boost::asio::awaitable<std::optional<aiServer>> probe(probeClient& client, const endpoint& ep,
                                                      contextPtr ctx, const aiConfig& config);

// Probes every candidate at once and returns the snapshot of those that answered.
boost::asio::awaitable<aiSnapshot> scanAI(probeClient& client, contextPtr ctx,
                                          const aiConfig& config,
                                          std::span<const listener> listeners);

// A snapshot holding only the configuration: no servers, not checked.
std::shared_ptr<const aiSnapshot> configOnly(const aiConfig& config);

// What the monitor task needs from its surroundings. queue, publish and paused must be set; the
// queue must outlive the task.
struct aiMonitorDeps {
  std::function<std::vector<listener>()> lookup = localListeners;
  configQueue* queue = nullptr;
  std::function<void(std::shared_ptr<const aiSnapshot>)> publish;
  std::function<bool()> paused;
  // Where the listener lookup runs (it reads system tables); null runs it on the monitor's strand.
  boost::asio::thread_pool* blocking = nullptr;
  std::chrono::steady_clock::duration withServers = std::chrono::seconds(2);
  std::chrono::steady_clock::duration withoutServers = std::chrono::seconds(15);
  std::chrono::steady_clock::duration whilePaused = std::chrono::seconds(1);
  probeClient::limits client;
};

// The AI monitor task: scans at once, then on its timer, adopting each configuration that
// arrives on the queue; ends with ctx. Run it on a strand.
boost::asio::awaitable<void> monitorAI(contextPtr ctx, aiConfig config, aiMonitorDeps deps = {});

// Publishes a snapshot holding only config and starts monitorAI on a strand of ex.
void startAIMonitor(const boost::asio::any_io_executor& ex, contextPtr ctx, aiConfig config,
                    aiMonitorDeps deps = {});
// The window host's start: configurations from queue, snapshots into shared.latestAI, paused
// while shared.trayIdle is set, the listener table looked up on rt's blocking pool. queue and
// shared must outlive the task.
void startAIMonitor(runtime& rt, contextPtr ctx, aiConfig config, configQueue& queue,
                    sharedValues& shared);

// The AI part of window.json as read at start: no record (missing or unreadable file) gives the
// default configuration; a file that was read but is not a usable record gives nullopt.
std::optional<aiConfig> aiConfigFrom(const std::optional<placement>& stored, bool unusable);

// One scan for the `check` mode with config, on the calling thread, with the listeners of lookup.
// Null when there is no config (window.json exists but is not usable).
std::shared_ptr<const aiSnapshot> checkAI(contextPtr ctx, const std::optional<aiConfig>& config,
                                          const std::function<std::vector<listener>()>& lookup);

}  // namespace monitor
