#pragma once
// The user's labels for flow channels and connection marks, stored in window.json as the JSON
// text of a list. The list is checked whole: one bad entry drops every label.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct interfaceAlias {
  std::string Source;  // "router:" + address (or "local"), or "service:" + source
  std::string Key;     // channel key, or the connection mark itself
  std::string Label;
  bool Mark = false;    // omitted when false
  bool Hidden = false;  // omitted when false
  bool operator==(const interfaceAlias&) const = default;
};

inline constexpr std::size_t maxAliasText = 131072;
inline constexpr std::size_t maxAliases = 256;

struct cleanedAliases {
  std::string text;  // compact JSON of the checked list; "" when not ok
  bool ok = false;
};

// Checks a stored label list and re-encodes it with trimmed labels.
cleanedAliases cleanAliases(std::string_view text);

// The compact JSON text of a list.
std::string encodeAliases(const std::vector<interfaceAlias>& list);

}  // namespace monitor
