/*
 * Turns label list text from outside into a checked, re-encoded JSON array. cleanAliases checks
 * size and encoding, parses, then decodes and checks each entry, and encodeAliases writes the
 * accepted list afresh, so the result holds only the known fields. One bad entry refuses the whole
 * list. The helpers count in code points, which is why text is decoded before its length is
 * judged.
 */
#include "desktop/aliases.h"

#include <optional>

#include "core/json.h"
#include "core/json_read.h"

namespace monitor {

namespace {

// Decodes the code points of s; nullopt when s is not valid UTF-8 (overlong forms and
// surrogates included).
std::optional<std::vector<char32_t>> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t code;
    // The lead byte sets the length. C0 and C1 could only begin overlong forms and F5 upwards
    // would exceed U+10FFFF, so they are refused together with stray continuation bytes.
    if (c < 0x80) {
      n = 1;
      code = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      code = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, which is the euro
      // sign.
      code = (code << 6) | (b & 0x3F);
    }
    // Catches what the lead byte lets through: E0 80 AF decodes to 0x2F, below the three-byte
    // minimum. Two-byte forms need no test, since C2 80 already gives 0x80.
    if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
      return std::nullopt;
    out.push_back(code);
    i += n;
  }
  return out;
}

bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::size_t utf8Size(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Unicode white space removed from both ends of an already valid UTF-8 text.
std::string trimSpace(std::string_view s, const std::vector<char32_t>& cps) {
  std::size_t first = 0, last = cps.size();
  // Byte offsets that move in step with the code point indices. utf8Size matches the width in s
  // only because overlong forms were refused.
  std::size_t begin = 0, end = s.size();
  while (first < last && isSpace(cps[first])) begin += utf8Size(cps[first++]);
  while (last > first && isSpace(cps[last - 1])) end -= utf8Size(cps[--last]);
  return std::string(s.substr(begin, end - begin));
}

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
  a.Label = trimSpace(a.Label, *label);
  // Decoded again so that the limit of 32 and the control check apply to the trimmed label; a tab
  // at its end is therefore harmless, one in the middle is not.
  label = codePoints(a.Label);
  // The source is limited in bytes, the key and label below in code points.
  if (a.Source.empty() || a.Source.size() > 128) return false;
  // Only a marked entry may lack a key, only a hidden one may lack a label, and no entry may be
  // both marked and hidden.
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
  // The size test comes first, so oversized text is neither decoded nor parsed.
  if (text.size() > maxAliasText || !codePoints(text)) return {};
  auto doc = json::parse(text);
  if (!doc || !doc->is_array() || doc->size() > maxAliases) return {};
  std::vector<interfaceAlias> list(doc->size());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!decodeAlias((*doc)[i], list[i]) || !checkAlias(list[i])) return {};
  return {encodeAliases(list), true};
}

}  // namespace monitor
