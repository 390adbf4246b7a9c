/*
 * Writes an edgeView and its nested records as JSON through a single json::writer. encode creates
 * the writer, the edgeView overload calls those for the network and router parts, and writeList
 * hands list items to a matching overload. Keys appear in the order of the calls, and the tests
 * compare that text, so moving a call changes the output. An absent optional is written as null
 * unless an explicit test here leaves its key out.
 */
#include "flows/edge_view.h"

namespace monitor {

namespace {

// Empty lists are written as null; the page treats null and [] alike.
template <class T>
void writeList(json::writer& w, std::string_view key, const std::vector<T>& list) {
  w.key(key);
  // This test comes before beginArray because the key takes one value: either null or an array.
  if (list.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& item : list) {
    // Decided at compile time, so value is not instantiated for record types. A vector of double
    // takes the first branch, a vector of networkEvent the second.
    if constexpr (std::is_arithmetic_v<T>)
      w.value(item);
    else
      writeJSON(w, item);
  }
  w.endArray();
}

void writeMap(json::writer& w, const std::map<std::string, std::string>& m) {
  w.beginObject();
  // std::map iterates in key order, so equal maps give equal text. An empty map gives {}.
  for (const auto& [k, v] : m) w.field(k, v);
  w.endObject();
}

}  // namespace

edgeView errorView(std::string message) {
  edgeView v;
  v.Error = std::move(message);
  return v;
}

void writeJSON(json::writer& w, const edgeInfo& v) {
  w.beginObject()
      .field("From", v.From)
      .field("To", v.To)
      .field("Via", v.Via)
      .field("N", v.N)
      .field("Down", v.Down)
      .field("Up", v.Up)
      .endObject();
}

void writeJSON(json::writer& w, const channelRate& v) {
  w.beginObject()
      .field("Interface", v.Interface)
      .field("Key", v.Key)
      .field("Active", v.Active)
      .field("Offline", v.Offline)
      .field("VPN", v.VPN);
  // The chain stops here because writeList takes the writer itself; the object stays open until
  // endObject below.
  writeList(w, "HistoryDown", v.HistoryDown);
  writeList(w, "HistoryUp", v.HistoryUp);
  w.field("PPS", v.PPS).field("Name", v.Name).field("Down", v.Down).field("Up", v.Up).endObject();
}

void writeJSON(json::writer& w, const networkDevice& v) {
  w.beginObject()
      .field("Name", v.Name)
      .field("IP", v.IP)
      .field("Band", v.Band)
      .field("Wifi", v.Wifi)
      .field("Signal", v.Signal)
      .field("Down", v.Down)
      .field("Up", v.Up)
      .endObject();
}

void writeJSON(json::writer& w, const networkEvent& v) {
  w.beginObject().field("T", v.T).field("K", v.K).field("X", v.X).endObject();
}

void writeJSON(json::writer& w, const networkInfo& v) {
  w.beginObject();
  // Tracked has to come first and disappears when absent, while CPU, Ping and the other optionals
  // below stay as null.
  if (v.Tracked) w.field("Tracked", *v.Tracked);
  w.field("Model", v.Model)
      .field("Version", v.Version)
      .field("Uptime", v.Uptime)
      .field("CPU", v.CPU)
      .field("Memory", v.Memory)
      .field("Temp", v.Temp)
      .field("Connections", v.Connections)
      .field("Ping", v.Ping)
      .field("LocalPing", v.LocalPing);
  writeList(w, "Channels", v.Channels);
  writeList(w, "Devices", v.Devices);
  writeList(w, "Events", v.Events);
  w.endObject();
}

void writeJSON(json::writer& w, const routerInfo& v) {
  w.beginObject()
      .field("Platform", v.Platform)
      .field("Note", v.Note)
      .field("WiFiNote", v.WiFiNote)
      .field("Address", v.Address)
      .field("CPU", v.CPU)
      .field("Memory", v.Memory)
      .field("Model", v.Model);
  w.key("Radios");
  // Absent and empty differ here: no map gives null, a map without entries gives {}.
  if (v.Radios)
    writeMap(w, *v.Radios);
  else
    w.null();
  writeList(w, "Channels", v.Channels);
  w.field("Warming", v.Warming).field("Unavailable", v.Unavailable);
  if (!v.Tracking.empty()) w.field("Tracking", v.Tracking);
  // Tests presence, not the value, so a stored false is still written.
  if (v.ActiveIPv4) w.field("ActiveIPv4", *v.ActiveIPv4);
  if (!v.Gateway.empty()) w.field("Gateway", v.Gateway);
  w.endObject();
}

void writeJSON(json::writer& w, const edgeView& v) {
  w.beginObject().field("ConfirmIP", v.ConfirmIP).field("ConfirmPort", v.ConfirmPort);
  // Unlike Radios, an empty map is left out just as an absent one is.
  if (v.Names && !v.Names->empty()) {
    w.key("Names");
    writeMap(w, *v.Names);
  }
  if (v.Network) {
    w.key("Network");
    writeJSON(w, *v.Network);
  }
  if (v.Router) {
    w.key("Router");
    writeJSON(w, *v.Router);
  }
  w.field("Source", v.Source).field("Error", v.Error);
  writeList(w, "Links", v.Links);
  w.field("Total", v.Total).endObject();
}

std::string encode(const edgeView& v) {
  json::writer w;
  writeJSON(w, v);
  return w.take();
}

}  // namespace monitor
