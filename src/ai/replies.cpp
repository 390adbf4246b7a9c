#include "ai/replies.h"

#include "core/json_read.h"

namespace monitor {

namespace {

using json::document;

// A reply must be one JSON object; a bare null decodes to an empty record, as the servers'
// own clients treat it.
std::optional<document> replyObject(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  if (doc->is_null()) return document::object();
  if (!doc->is_object()) return std::nullopt;
  return doc;
}

template <class T>
bool field(const document& obj, std::string_view key, T& out) {
  return json::readField(obj, key, out, /*caseless=*/true);
}

bool readLive(const document& obj, metricsReply::live& out) {
  const document* v = json::member(obj, "Live", true);
  if (!v || v->is_null()) return true;
  if (!v->is_object()) return false;
  return field(*v, "State", out.State) && field(*v, "tok_s", out.tok_s);
}

bool readModel(const document& v, psReply::model& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  return field(v, "Name", out.Name) && field(v, "Model", out.Model) &&
         field(v, "size_vram", out.size_vram);
}

}  // namespace

bool decodeReply(std::string_view text, healthReply& out) {
  auto doc = replyObject(text);
  if (!doc) return false;
  return field(*doc, "Service", out.Service) && field(*doc, "Model", out.Model) &&
         field(*doc, "Status", out.Status) && field(*doc, "Loaded", out.Loaded) &&
         field(*doc, "Loading", out.Loading) && field(*doc, "api_key", out.api_key);
}

bool decodeReply(std::string_view text, metricsReply& out) {
  auto doc = replyObject(text);
  return doc && readLive(*doc, out.Live);
}

bool decodeReply(std::string_view text, versionReply& out) {
  auto doc = replyObject(text);
  return doc && field(*doc, "Version", out.Version);
}

bool decodeReply(std::string_view text, psReply& out) {
  auto doc = replyObject(text);
  if (!doc) return false;
  const document* models = json::member(*doc, "Models", true);
  if (!models || models->is_null()) return true;
  if (!models->is_array()) return false;
  std::vector<psReply::model> list;
  list.reserve(models->size());
  for (const auto& entry : *models) {
    psReply::model m;
    if (!readModel(entry, m)) return false;
    list.push_back(std::move(m));
  }
  out.Models = std::move(list);
  return true;
}

}  // namespace monitor
