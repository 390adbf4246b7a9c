/*
 * Turns a sample and the records inside it into one JSON object and publishes the text together
 * with its sample. The outer encoder calls the inner ones, and each writes its keys in a fixed
 * order. store() does the encoding and swaps both in behind one atomic pointer, so readers only
 * share what is finished.
 */
#include "core/sample.h"

namespace monitor {

namespace {
template <class T>
void encodePtr(json::writer& w, const std::shared_ptr<const T>& p) {
  // The caller has already written the key, so a missing record must still write a value.
  if (p)
    encode(w, *p);
  else
    w.null();
}
}  // namespace

// Writes fields without braces, so the caller must have an object open. The volume encoder uses
// this to put the health keys beside its own instead of in a nested object.
void encodeFields(json::writer& w, const diskHealth& h) {
  w.field("Model", h.Model).field("Bus", h.Bus).field("Source", h.Source);
  w.field("Temp", h.Temp).field("Wear", h.Wear).field("Spare", h.Spare).field("Hours", h.Hours);
  w.field("MediaErrors", h.MediaErrors).field("Pending", h.Pending);
  w.field("Reallocated", h.Reallocated).field("OfflineErrors", h.OfflineErrors);
  w.field("Warning", h.Warning).field("Checked", h.Checked);
}

void encode(json::writer& w, const volume& v) {
  w.beginObject();
  encodeFields(w, v.health);
  w.field("Number", v.Number).field("Drive", v.Drive).field("Free", v.Free);
  w.field("Total", v.Total).endObject();
}

void encode(json::writer& w, const diskRate& r) {
  w.beginObject().field("Read", r.Read).field("Write", r.Write).endObject();
}

void encode(json::writer& w, const gpuInfo& g) {
  w.beginObject().field("Load", g.Load).field("Name", g.Name).field("Source", g.Source);
  w.field("MHz", g.MHz).field("Fan", g.Fan).field("Memory", g.Memory).field("Total", g.Total);
  w.field("Temp", g.Temp).field("Watts", g.Watts).endObject();
}

void encode(json::writer& w, const appUsage& u) {
  w.beginObject().field("Time", u.Time).field("CPU", u.CPU).field("GPU", u.GPU);
  w.field("Memory", u.Memory).field("HostCPU", u.HostCPU).field("HostMemory", u.HostMemory);
  w.field("Views", u.Views).field("Partial", u.Partial).field("Shared", u.Shared).endObject();
}

void encode(json::writer& w, const aiConfig& c) {
  w.beginObject().field("Off", c.Off).field("Brenik", c.Brenik).field("Solvar", c.Solvar);
  w.field("Ollama", c.Ollama).endObject();
}

void encode(json::writer& w, const aiServer& s) {
  w.beginObject().field("Service", s.Service).field("Model", s.Model).field("State", s.State);
  w.field("Port", s.Port).field("Rate", s.Rate).field("VRAM", s.VRAM).field("Models", s.Models);
  w.field("Locked", s.Locked).endObject();
}

void encode(json::writer& w, const aiSnapshot& s) {
  w.beginObject().key("Config");
  encode(w, s.Config);
  w.key("Servers");
  if (s.Servers.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& server : s.Servers) encode(w, server);
    w.endArray();
  }
  w.field("Checked", s.Checked).endObject();
}

void encode(json::writer& w, const sample& s) {
  // The fields of info go straight into the outer object: the top-level Temp is info's, while the
  // GPU's own sits under the GPU key.
  const systemInfo& i = s.info;
  w.beginObject().key("Self");
  encodePtr(w, s.Self);
  w.key("AI");
  encodePtr(w, s.AI);
  w.field("ComputerName", s.ComputerName).key("Logical");
  // Only a missing list is null here; an empty one is written as [], unlike Disks.
  if (s.Logical) {
    w.beginArray();
    for (const auto& v : *s.Logical) w.value(v);
    w.endArray();
  } else {
    w.null();
  }
  w.field("Drives", i.Drives).field("Selection", i.Selection).field("Processor", i.Processor);
  w.field("Threads", i.Threads).field("MHz", i.MHz).field("Temp", i.Temp);
  w.field("Watts", i.Watts).field("RPM", i.RPM).field("FPS", i.FPS).field("Uptime", i.Uptime);
  w.key("Disks");
  if (i.Disks && !i.Disks->empty()) {
    w.beginArray();
    for (const auto& v : *i.Disks) encode(w, v);
    w.endArray();
  } else {
    w.null();
  }
  w.key("DiskRates");
  // An empty map is written as {}. The map iterates in key order, so the order of drives is stable
  // between samples.
  if (i.DiskRates) {
    w.beginObject();
    for (const auto& [name, rate] : *i.DiskRates) {
      w.key(name);
      encode(w, rate);
    }
    w.endObject();
  } else {
    w.null();
  }
  w.field("Time", s.Time).field("Game", s.Game).field("CPU", s.CPU).field("Used", s.Used);
  w.field("Total", s.Total).field("RX", s.RX).field("TX", s.TX).key("GPU");
  encodePtr(w, s.GPU);
  w.endObject();
}

std::string toJSON(const sample& s) {
  json::writer w;
  encode(w, s);
  return w.take();
}

// Keeps latest_ from ever being null, since load() and text() dereference it unchecked.
publishedSample::publishedSample() {
  store(std::make_shared<const sample>());
}

void publishedSample::store(std::shared_ptr<const sample> s) {
  if (!s) s = std::make_shared<const sample>();
  // Must run before s is moved into the pair. If encoding throws, the previous pair stays
  // published.
  std::string text = toJSON(*s);
  text += '\n';
  latest_.store(std::make_shared<const encoded>(encoded{std::move(s), std::move(text)}));
}

std::shared_ptr<const sample> publishedSample::load() const {
  return latest_.load()->value;
}

std::shared_ptr<const std::string> publishedSample::text() const {
  // Loaded once for both owner and address: a second load could pair one sample's text with
  // another's ownership.
  auto latest = latest_.load();
  // Shares the pair's ownership: the text lives as long as any answer still writes it.
  return {latest, &latest->text};
}

}  // namespace monitor
