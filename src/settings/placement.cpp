/*
 * Converts the settings record to and from JSON text. Reading goes from decodePlacement through
 * the decode overloads, where field looks up each key and passes its value to readValue or to a
 * nested decode; a false result travels back up and rejects the whole text. Writing mirrors this
 * with the encode overloads and writeArray. Range rules for the view options stay apart in
 * viewOptions::valid, which decoding does not call, so out-of-range options do not cost the rest
 * of the record.
 */
#include "settings/placement.h"

#include <algorithm>

namespace monitor {

namespace {

using json::document;

bool readValue(const document& v, bool& out) {
  return json::read(v, out);
}
bool readValue(const document& v, std::string& out) {
  return json::read(v, out);
}
// bool is an integral type too, but the non-template overload above is preferred for it.
template <class T>
requires std::is_integral_v<T>
bool readValue(const document& v, T& out) {
  return json::read(v, out);
}

// A fixed-size array: missing elements become zero, extra elements are ignored, a null element
// keeps its value.
template <class T, std::size_t N>
bool readValue(const document& v, std::array<T, N>& out) {
  if (!v.is_array()) return false;
  std::size_t i = 0;
  for (; i < N && i < v.size(); ++i) {
    // For nested arrays out[i] is itself an array, so the call below recurses: [[1, 1], null, [2]]
    // gives the pairs {1, 1}, the old value, and {2, 0}.
    if (v[i].is_null()) continue;
    if (!readValue(v[i], out[i])) return false;
  }
  // Runs only when the input was shorter than N: [7] read into six masks gives 7 and five zeros.
  for (; i < N; ++i) out[i] = T{};
  return true;
}

// obj's member key (caseless) into out; absent or null leaves out alone.
template <class T>
bool field(const document& obj, std::string_view key, T& out) {
  // A missing key counts as success, so the chains of field calls below stop only at a present
  // value that cannot be read.
  const document* v = json::member(obj, key, /*caseless=*/true);
  if (!v || v->is_null()) return true;
  // Structs go to their decode overload. Strings are classes as well, and arrays are recognised by
  // having a tuple_size, so both are kept out of this branch and go to readValue.
  if constexpr (std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                !requires { std::tuple_size<T>::value; }) {
    return decode(*v, out);
  } else {
    return readValue(*v, out);
  }
}

// Recurses while the element is an array, so panel positions become a list of pairs. Numbers are
// widened first, which passes a one-byte palette as an integer and not as a character type.
template <class T, std::size_t N>
void writeArray(json::writer& w, const std::array<T, N>& a) {
  w.beginArray();
  for (const auto& x : a) {
    if constexpr (requires { std::tuple_size<T>::value; })
      writeArray(w, x);
    else
      w.value(static_cast<std::uint64_t>(x));
  }
  w.endArray();
}

}  // namespace

bool viewOptions::valid() const {
  if (!Configured) return false;
  if (Scene < -1 || Scene > 5) return false;
  if (Mode != "desk" && Mode != "cinema" && Mode != "night") return false;
  if (std::any_of(Masks.begin(), Masks.end(), [](auto m) { return m > 1023; })) return false;
  if (std::any_of(Palettes.begin(), Palettes.end(), [](auto p) { return p > 2; })) return false;
  // The largest coordinate is 10001, that is 1 plus the full 10000 ten-thousandths.
  for (const auto& [x, y] : PanelPositions) {
    if (x > 10001 || y > 10001) return false;
    // Zero means the default place only for the pair as a whole: {0, 0} passes, while {0, 5} and
    // {5, 0} fail.
    if ((x == 0) != (y == 0)) return false;
  }
  return Days >= 1 && Days <= 90;
}

bool decode(const document& v, viewOptions& out) {
  if (!v.is_object()) return false;
  return field(v, "Configured", out.Configured) && field(v, "Scene", out.Scene) &&
         field(v, "Mode", out.Mode) && field(v, "Masks", out.Masks) &&
         field(v, "Palettes", out.Palettes) && field(v, "PanelPositions", out.PanelPositions) &&
         field(v, "Paused", out.Paused) && field(v, "Points", out.Points) &&
         field(v, "Record", out.Record) && field(v, "DNS", out.DNS) &&
         field(v, "ShowIdle", out.ShowIdle) && field(v, "Days", out.Days);
}

bool decode(const document& v, aiConfig& out) {
  if (!v.is_object()) return false;
  return field(v, "Off", out.Off) && field(v, "Brenik", out.Brenik) &&
         field(v, "Solvar", out.Solvar) && field(v, "Ollama", out.Ollama);
}

bool decode(const document& v, placement& out) {
  if (!v.is_object()) return false;
  return field(v, "FlowPC", out.FlowPC) && field(v, "View", out.View) &&
         field(v, "InterfaceLabels", out.InterfaceLabels) &&
         field(v, "RouterAccess", out.RouterAccess) && field(v, "FlowSphere", out.FlowSphere) &&
         field(v, "HiddenLayers", out.HiddenLayers) && field(v, "FlowHost", out.FlowHost) &&
         field(v, "RecentSource", out.RecentSource) && field(v, "AI", out.AI) &&
         field(v, "Drives", out.Drives) && field(v, "ClusterColor", out.ClusterColor) &&
         field(v, "Device", out.Device) && field(v, "X", out.X) && field(v, "Y", out.Y) &&
         field(v, "Width", out.Width) && field(v, "Height", out.Height) &&
         field(v, "Maximized", out.Maximized) && field(v, "Full", out.Full) &&
         field(v, "Instruments", out.Instruments) && field(v, "Classic", out.Classic);
}

std::optional<placement> decodePlacement(std::string_view text) {
  // Checked before parsing, so the cost of an oversized text stays at one comparison.
  if (text.size() > maxSettingsFile) return std::nullopt;
  auto doc = json::parse(text, maxSettingsDepth);
  if (!doc) return std::nullopt;
  placement p;
  if (doc->is_null()) return p;  // a bare null sets nothing
  if (!decode(*doc, p)) return std::nullopt;
  return p;
}

void encode(json::writer& w, const viewOptions& v) {
  w.beginObject().field("Configured", v.Configured).field("Scene", v.Scene).field("Mode", v.Mode);
  w.key("Masks");
  writeArray(w, v.Masks);
  w.key("Palettes");
  writeArray(w, v.Palettes);
  w.key("PanelPositions");
  writeArray(w, v.PanelPositions);
  w.field("Paused", v.Paused).field("Points", v.Points).field("Record", v.Record);
  w.field("DNS", v.DNS).field("ShowIdle", v.ShowIdle).field("Days", v.Days).endObject();
}

// Keys are written in a fixed order. The three that may be left out are skipped only at their
// default value, so decoding the text restores the same record. A new field must be added here and
// in decode, or it is lost on the next save.
void encode(json::writer& w, const placement& p) {
  w.beginObject();
  if (p.FlowPC) w.field("FlowPC", p.FlowPC);
  w.key("View");
  encode(w, p.View);
  if (!p.InterfaceLabels.empty()) w.field("InterfaceLabels", p.InterfaceLabels);
  if (!p.RouterAccess.empty()) w.field("RouterAccess", p.RouterAccess);
  w.field("FlowSphere", p.FlowSphere).field("HiddenLayers", p.HiddenLayers);
  w.field("FlowHost", p.FlowHost).field("RecentSource", p.RecentSource);
  w.key("AI");
  encode(w, p.AI);
  // Widened from its one-byte type so that the writer receives an ordinary integer.
  w.field("Drives", p.Drives).field("ClusterColor", static_cast<unsigned>(p.ClusterColor));
  w.field("Device", p.Device).field("X", p.X).field("Y", p.Y);
  w.field("Width", p.Width).field("Height", p.Height).field("Maximized", p.Maximized);
  w.field("Full", p.Full).field("Instruments", p.Instruments).field("Classic", p.Classic);
  w.endObject();
}

std::string encodePlacement(const placement& p) {
  json::writer w(2);
  encode(w, p);
  return w.take();
}

}  // namespace monitor
