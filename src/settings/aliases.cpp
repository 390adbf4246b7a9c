/*
 * Turns a stored JSON list of labels into a checked, compact copy of itself. cleanAliases drives
 * the work: it bounds and parses the text, has decodeAlias fill one entry per element, lets
 * checkAlias trim and judge it, and hands the finished list to encodeAliases. The first failure at
 * any step returns an empty result.
 */
#include "settings/aliases.h"

#include <optional>

#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"

namespace monitor {

namespace {

bool decodeAlias(const json::document& v, interfaceAlias& out) {
  if (v.is_null()) return true;  // a null entry stays empty and fails the rules below
  if (!v.is_object()) return false;
  return json::readField(v, "Source", out.Source, true) &&
         json::readField(v, "Key", out.Key, true) && json::readField(v, "Label", out.Label, true) &&
         json::readField(v, "Mark", out.Mark, true) &&
         json::readField(v, "Hidden", out.Hidden, true);
}

bool hasControl(const std::vector<char32_t>& cps) {
  for (char32_t c : cps)
    if (isControl(c)) return true;
  return false;
}

// Trims the label in place; true when the entry obeys every rule.
bool checkAlias(interfaceAlias& a) {
  auto source = codePoints(a.Source);
  auto key = codePoints(a.Key);
  auto label = codePoints(a.Label);
  if (!source || !key || !label) return false;
  a.Label = trimUnicodeSpace(a.Label);
  // Measured again because the 32-character limit applies to the trimmed label, so surrounding
  // spaces do not count.
  label = codePoints(a.Label);
  // The source is limited in bytes but key and label in code points: 72 two-byte letters, 144
  // bytes, still fit a key.
  if (a.Source.empty() || a.Source.size() > 128) return false;
  if (a.Key.empty() && !a.Mark) return false;
  if (a.Mark && a.Hidden) return false;
  if (key->size() > 72) return false;
  if (a.Label.empty() && !a.Hidden) return false;
  if (label->size() > 32) return false;
  return !hasControl(*source) && !hasControl(*key) && !hasControl(*label);
}

}  // namespace

std::string encodeAliases(const std::vector<interfaceAlias>& list) {
  json::writer w;
  w.beginArray();
  for (const auto& a : list) {
    w.beginObject().field("Source", a.Source).field("Key", a.Key).field("Label", a.Label);
    if (a.Mark) w.field("Mark", a.Mark);
    if (a.Hidden) w.field("Hidden", a.Hidden);
    w.endObject();
  }
  w.endArray();
  return w.take();
}

cleanedAliases cleanAliases(std::string_view text) {
  // Size comes first, so an oversized text is refused before it is scanned or parsed.
  if (text.size() > maxAliasText || !codePoints(text)) return {};
  auto doc = json::parse(text);
  if (!doc || !doc->is_array() || doc->size() > maxAliases) return {};
  // An empty array skips the loop and succeeds as [].
  std::vector<interfaceAlias> list(doc->size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!decodeAlias((*doc)[i], list[i]) || !checkAlias(list[i])) return {};
  return {encodeAliases(list), true};
}

}  // namespace monitor
