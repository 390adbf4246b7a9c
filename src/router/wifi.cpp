/*
 * Opens a RouterOS API session to an access point and later reads its registration tables into the
 * station map of openWrtState. connectWiFi hands back either a logged-in session or a message.
 * updateRadio then sends its queries over that session's wire, turns signal text into numbers with
 * radioSignal and files each usable row under its normalized MAC address. A rejected table is
 * skipped, while another error closes the session, after which later calls return at once.
 */
#include "router/wifi.h"

#include <charconv>

#include <boost/asio/this_coro.hpp>

#include "core/codec.h"
#include "flows/flows.h"
#include "router/openwrt.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

constexpr auto pollEvery = 10s;
constexpr auto pollDeadline = 1800ms;

struct table {
  const char* path;
  const char* properties;
};
constexpr table tables[] = {
    {"/interface/wifi/registration-table", "mac-address,signal,band"},
    {"/interface/wireless/registration-table", "mac-address,signal-strength"},
};

std::string field(const rosRow& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

std::optional<std::int64_t> radioSignal(std::string_view text) {
  // Without an '@', find gives npos and the whole text stays. "-70dBm@HT20" becomes "-70dBm", then
  // "-70".
  text = text.substr(0, text.find('@'));
  if (text.ends_with("dBm")) text.remove_suffix(3);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The number must use up the whole text: "-6.5" stops at the dot and is refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v < -130 || v > -1) return std::nullopt;
  return v;
}

asio::awaitable<routerLoginResult> connectWiFi(contextPtr ctx, routerLogin login) {
  routerLoginResult out;
  auto ep = endpoint(login);
  if (!ep.message.empty()) {
    out.message = ep.message;
    co_return out;
  }
  auto stream = co_await dialRouter(ctx, ep.address, 2500ms);
  if (!stream) {
    out.message = wifiText::unreachable;
    co_return out;
  }
  auto conn = plainConn(std::move(*stream));
  // A cancelled context closes the connection during the login. The hook is dropped after the
  // reply, so that a later cancel of the same context leaves the finished session open.
  auto hook = ctx->onCancel([conn] { conn->close(); });
  conn->expiresAfter(3s);
  auto wire = std::make_unique<rosWire>(conn);
  // Built before the co_await: GCC 12 miscompiles braced string lists inside one.
  std::vector<std::string> words;
  words.push_back("/login");
  words.push_back("=name=" + login.User);
  words.push_back("=password=" + login.Password);
  auto reply = co_await wire->run(std::move(words));
  wipe(login.Password);
  hook.reset();
  if (reply.error || ctx->cancelled()) {
    conn->close();
    out.message = wifiText::refused;
    co_return out;
  }
  out.session = std::make_shared<routerSession>(co_await asio::this_coro::executor);
  out.session->wire = std::move(wire);
  out.session->address = login.IP;
  co_return out;
}

asio::awaitable<void> updateRadio(openWrtState& ow, std::chrono::steady_clock::time_point now) {
  auto ap = ow.ap;
  if (!ap || ap->isClosed() || !ap->wire) co_return;
  // A default time point means no poll yet. lastRadio is set before the queries, so a failed poll
  // also waits out the interval.
  if (ow.lastRadio != std::chrono::steady_clock::time_point{} && now - ow.lastRadio < pollEvery)
    co_return;
  ow.lastRadio = now;
  ow.radios.emplace();
  ap->wire->Conn->expiresAfter(pollDeadline);
  bool answered = false;
  for (auto& t : tables) {
    std::vector<std::string> words;
    words.push_back(std::string(t.path) + "/print");
    words.push_back(std::string("=.proplist=") + t.properties);
    auto reply = co_await ap->wire->run(std::move(words));
    // A rejected table may simply not exist on this device, so the other one still gets its turn.
    if (reply.error == errRejected) continue;
    if (reply.error) {
      ap->close();
      ow.apError = wifiText::lost;
      ow.radios.reset();
      co_return;
    }
    answered = true;
    for (auto& row : reply.rows) {
      auto text = field(row, "signal");
      if (text.empty()) text = field(row, "signal-strength");
      auto signal = radioSignal(text);
      auto mac = normalizeMAC(field(row, "mac-address"));
      if (!signal || mac.empty()) continue;
      (*ow.radios)[mac] = radio{*signal, shortLabel(field(row, "band"))};
    }
  }
  if (answered)
    ow.apError.clear();
  else
    ow.apError = wifiText::noTables;
}

}  // namespace monitor
