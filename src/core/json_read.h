#pragma once
// Typed reading over nlohmann/json with the document rules the program relies on: a wrong type
// makes the document unusable, integers reject fractions and out-of-range values, null leaves the
// target unchanged, unknown keys are ignored. Nothing here throws.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace monitor::json {

using document = nlohmann::json;

// Parses a whole text; nullopt when it is not exactly one JSON value.
std::optional<document> parse(std::string_view text);
// The same, refusing a text whose arrays and objects nest deeper than maxDepth (a bare value has
// depth 0, "[]" depth 1) before it builds anything.
std::optional<document> parse(std::string_view text, std::size_t maxDepth);

// The deepest nesting of arrays and objects in text, strings passed over; meaningful for valid
// JSON, never above the count of opening brackets.
std::size_t nestingDepth(std::string_view text);

// The member named key: exact match first, then (when caseless) a match without regard to
// ASCII case. nullptr when absent or when obj is not an object.
const document* member(const document& obj, std::string_view key, bool caseless = false);

inline bool read(const document& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

inline bool read(const document& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

inline bool read(const document& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) bool read(const document& v, T& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return false;
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return false;
    }
    out = static_cast<T>(i);
    return true;
  }
  return false;
}

template <class T>
bool read(const document& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  T t{};
  if (!read(v, t)) return false;
  out = t;
  return true;
}

// Reads obj[key] into out when present and not null; false only on a wrong type.
template <class T>
bool readField(const document& obj, std::string_view key, T& out, bool caseless = false) {
  const document* v = member(obj, key, caseless);
  if (!v || v->is_null()) return true;
  return read(*v, out);
}

}  // namespace monitor::json
