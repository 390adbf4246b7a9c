#include "core/json_read.h"

#include <algorithm>
#include <cctype>

namespace monitor::json {

std::optional<document> parse(std::string_view text) {
  document d = document::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (d.is_discarded()) return std::nullopt;
  return d;
}

std::size_t nestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::optional<document> parse(std::string_view text, std::size_t maxDepth) {
  if (nestingDepth(text) > maxDepth) return std::nullopt;
  return parse(text);
}

const document* member(const document& obj, std::string_view key, bool caseless) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  if (!caseless) return nullptr;
  auto same = [&](const std::string& k) {
    return k.size() == key.size() &&
           std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (same(it.key())) return &*it;
  return nullptr;
}

}  // namespace monitor::json
