#pragma once
// The exact JSON writer: keys in the order written, shortest round-trip numbers, integral values
// without a fraction, and <, >, & escaped so the output is safe inside HTML.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor::json {

class writer {
 public:
  // indent 0 writes compactly; indent n writes one member per line, n spaces per level.
  explicit writer(int indent = 0) : indent_(indent) {}

  writer& beginObject();
  writer& endObject();
  writer& beginArray();
  writer& endArray();
  writer& key(std::string_view name);

  writer& null();
  writer& value(bool v);
  writer& value(double v);
  writer& value(std::int64_t v);
  writer& value(std::uint64_t v);
  writer& value(int v) { return value(static_cast<std::int64_t>(v)); }
  writer& value(unsigned v) { return value(static_cast<std::uint64_t>(v)); }
  writer& value(long long v) { return value(static_cast<std::int64_t>(v)); }
  writer& value(unsigned long long v) { return value(static_cast<std::uint64_t>(v)); }
  writer& value(std::string_view v);
  writer& value(const char* v) { return value(std::string_view(v)); }
  writer& value(const std::string& v) { return value(std::string_view(v)); }
  template <class T>
  writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // Inserts an already encoded JSON value.
  writer& raw(std::string_view encoded);

  // key(name) followed by value(v).
  template <class T>
  writer& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  writer& close(char bracket);

  std::string out_;
  int indent_;
  // Per open container: true once it holds a member, so the next one needs a comma.
  std::vector<bool> filled_;
  bool afterKey_ = false;
};

// Appends s as a JSON string literal (quotes included). Invalid UTF-8 becomes U+FFFD.
void appendString(std::string& out, std::string_view s);
// Appends the shortest digits that read back to v: as a plain decimal for 1e-6 <= |v| < 1e21
// (integral values without a fraction), in exponent form ("1e+21", "1e-07") outside it.
// NaN and infinities have no JSON form and are written as null.
void appendNumber(std::string& out, double v);

}  // namespace monitor::json
