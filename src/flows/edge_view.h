#pragma once
// The flow view: which local party talks to which destination at a moment. Every flow source
// fills this one record, and the route `flows` writes it as JSON.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace monitor {

struct edgeInfo {
  std::string From;
  std::string To;
  std::string Via;
  std::int64_t N = 0;
  double Down = 0;
  double Up = 0;
};

struct channelRate {
  std::string Interface;
  std::string Key;
  bool Active = false;
  bool Offline = false;
  bool VPN = false;
  std::vector<double> HistoryDown;
  std::vector<double> HistoryUp;
  std::optional<double> PPS;
  std::string Name;
  double Down = 0;
  double Up = 0;
};

struct networkDevice {
  std::string Name;
  std::string IP;
  std::string Band;
  bool Wifi = false;
  std::optional<std::int64_t> Signal;
  double Down = 0;
  double Up = 0;
};

struct networkEvent {
  std::int64_t T = 0;
  std::string K;
  std::string X;
};

struct networkInfo {
  std::optional<std::int64_t> Tracked;  // left out when absent
  std::string Model;
  std::string Version;
  std::string Uptime;
  std::optional<std::int64_t> CPU;
  std::optional<std::int64_t> Memory;
  std::optional<std::int64_t> Temp;
  std::optional<std::int64_t> Connections;
  std::optional<double> Ping;
  std::optional<double> LocalPing;
  std::vector<channelRate> Channels;
  std::vector<networkDevice> Devices;
  std::vector<networkEvent> Events;
};

struct routerInfo {
  std::string Platform;
  std::string Note;
  std::string WiFiNote;
  std::string Address;
  std::optional<std::int64_t> CPU;
  std::optional<std::int64_t> Memory;
  std::string Model;
  std::optional<std::map<std::string, std::string>> Radios;
  std::vector<channelRate> Channels;
  bool Warming = false;
  bool Unavailable = false;
  std::string Tracking;            // left out when empty
  std::optional<bool> ActiveIPv4;  // left out when absent
  std::string Gateway;             // left out when empty
};

struct edgeView {
  std::string ConfirmIP;
  std::string ConfirmPort;
  std::optional<std::map<std::string, std::string>> Names;  // left out when absent or empty
  std::optional<networkInfo> Network;                       // left out when absent
  std::optional<routerInfo> Router;                         // left out when absent
  std::string Source;
  std::string Error;
  std::vector<edgeInfo> Links;  // empty is written as null
  std::int64_t Total = 0;
};

// A view that carries only a failure for the user.
edgeView errorView(std::string message);

void writeJSON(json::writer& w, const edgeInfo& v);
void writeJSON(json::writer& w, const channelRate& v);
void writeJSON(json::writer& w, const networkDevice& v);
void writeJSON(json::writer& w, const networkEvent& v);
void writeJSON(json::writer& w, const networkInfo& v);
void writeJSON(json::writer& w, const routerInfo& v);
void writeJSON(json::writer& w, const edgeView& v);
std::string encode(const edgeView& v);

}  // namespace monitor
