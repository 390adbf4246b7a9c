#pragma once
// The private data source: one JSON document fetched from the home network, checked for
// freshness and turned into a flow view.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/context.h"
#include "flows/edge_view.h"

namespace monitor {

inline constexpr const char* errPulseNoReply =
    "Источник данных не отвечает. Проверь адрес и подключение к сети";
inline constexpr const char* errPulseHTTP = "Источник данных вернул ошибку HTTP %d";
inline constexpr const char* errPulseFormat = "Источник вернул данные в неподдерживаемом формате";
inline constexpr const char* errPulseNoData = "Источник не передал данные о сети";
inline constexpr const char* errPulseStale =
    "Данные устарели. Проверь время на источнике и обновление статистики";

// The document as the source sends it; absent or null keys stay empty.
struct pulseDevice {
  std::string IP, Name, Kind, Band;
  std::optional<std::int64_t> Signal;
  double Down = 0, Up = 0;
};

struct pulseRouter {
  std::string Board, Ver, Uptime;
  std::optional<std::int64_t> CPU, Mem, Temp, Conns;
};

struct pulseChannel {
  std::string If, Title;
  bool Run = false, Active = false;
  double Down = 0, Up = 0;
  std::optional<double> PPS;
};

struct pulsePing {
  std::optional<double> Router, Inet;
};

struct pulseEvent {
  std::int64_t T = 0;
  std::string K, X;
};

struct pulseLink {
  std::string IP, Svc, Via;
  std::int64_t N = 0;
  double Down = 0, Up = 0;
};

struct pulseLocal {
  std::string A, B;
  double AB = 0, BA = 0;
};

struct pulseData {
  std::int64_t T = 0;
  std::string Err;
  std::optional<std::vector<pulseDevice>> Devices;
  pulseRouter Router;
  std::map<std::string, pulseChannel> Wan;
  pulsePing Ping;
  std::map<std::string, std::vector<double>> Hist;
  std::vector<pulseEvent> Events;
  std::optional<std::vector<pulseLink>> Links;
  std::vector<pulseLocal> Local;
};

// Keys matched without regard to case, unknown keys ignored; a wrong type anywhere (text for a
// number, a fraction for an integer) makes the whole document unusable: nullopt.
std::optional<pulseData> decodePulse(std::string_view text);

// The conversion; serverTime is the source's clock in Unix seconds.
edgeView pulseView(double serverTime, const pulseData& data);

// The X-Server-Time header as a positive number of seconds, else nullopt.
std::optional<double> parseServerTime(std::string_view header);

struct pulseFetch;
class pulseClient;
// The reading's answer for what the client fetched; now is the PC's clock in Unix seconds.
edgeView pulseAnswer(const pulseFetch& fetch, double now);

// One complete reading of the source at address (dotted IPv4 with an optional port) through
// client.
boost::asio::awaitable<edgeView> readPulse(pulseClient& client, contextPtr ctx,
                                           std::string address);

}  // namespace monitor
