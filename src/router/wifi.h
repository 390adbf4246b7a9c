#pragma once
// A MikroTik Wi-Fi access point beside an OpenWrt gateway, read over the plain RouterOS API for
// the signal and band of its stations, which the gateway's devices then carry by MAC address.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "router/login.h"

namespace monitor {

struct openWrtState;

namespace wifiText {
inline constexpr std::string_view unreachable = "MikroTik недоступен";
inline constexpr std::string_view refused = "MikroTik отклонил вход";
inline constexpr std::string_view noTables = "Нет доступа к таблицам Wi-Fi";
inline constexpr std::string_view lost = "Связь с MikroTik прервана";
}  // namespace wifiText

// Logs in to the access point: 2.5 s to connect, 3 s for the login. No reading is taken.
asio::awaitable<routerLoginResult> connectWiFi(contextPtr ctx, routerLogin login);

// Polls the access point's registration tables at most every 10 s (1.8 s each time), from
// inside a gateway reading. A lost access point stays lost; a failure never fails the gateway.
asio::awaitable<void> updateRadio(openWrtState& ow, std::chrono::steady_clock::time_point now);

// The dBm value of a registration-table signal text ("-65", "-65dBm@5GHz"), -130 to -1.
std::optional<std::int64_t> radioSignal(std::string_view text);

}  // namespace monitor
