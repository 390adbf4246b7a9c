#pragma once
// Slicing one libFuzzer input into the parts a target feeds to its parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace monitor::testing {

inline std::string_view fuzzText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of text between separators, at most `most` of them (the last takes the rest).
inline std::vector<std::string_view> fuzzParts(std::string_view text, char separator,
                                               std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// Takes the first byte of text (0 when empty) as a choice for the target.
inline std::uint8_t fuzzChoice(std::string_view& text) {
  if (text.empty()) return 0;
  auto c = static_cast<std::uint8_t>(text.front());
  text.remove_prefix(1);
  return c;
}

}  // namespace monitor::testing
