#include "core/json.h"

#include "core/text.h"

#include <charconv>
#include <cmath>

namespace monitor::json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(code >> shift) & 0xF];
}

// Rewrites the shortest scientific form ("-d.ddde±XX") as a plain decimal with the same digits.
void appendPlain(std::string& out, std::string_view sci) {
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  int exponent = 0;
  std::string_view tail = sci.substr(e + 1);
  if (tail.front() == '+') tail.remove_prefix(1);
  std::from_chars(tail.data(), tail.data() + tail.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8Length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript source.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        appendEscape(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) - 0xA8));
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        appendEscape(out, c);
        break;
      default:
        if (c < 0x20)
          appendEscape(out, c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {  // also turns -0 into 0
    out += '0';
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  double size = std::fabs(v);
  if (size < 1e-6 || size >= 1e21) {
    out.append(sci);
    return;
  }
  appendPlain(out, sci);
}

void writer::newline() {
  if (indent_ == 0) return;
  out_ += '\n';
  out_.append(filled_.size() * static_cast<size_t>(indent_), ' ');
}

void writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  newline();
}

writer& writer::beginObject() {
  beforeValue();
  out_ += '{';
  filled_.push_back(false);
  return *this;
}

writer& writer::close(char bracket) {
  bool any = filled_.back();
  filled_.pop_back();
  if (any) newline();
  out_ += bracket;
  return *this;
}

writer& writer::endObject() {
  return close('}');
}

writer& writer::beginArray() {
  beforeValue();
  out_ += '[';
  filled_.push_back(false);
  return *this;
}

writer& writer::endArray() {
  return close(']');
}

writer& writer::key(std::string_view name) {
  beforeValue();
  appendString(out_, name);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
  return *this;
}

writer& writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

writer& writer::value(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

writer& writer::value(double v) {
  beforeValue();
  appendNumber(out_, v);
  return *this;
}

writer& writer::value(std::int64_t v) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

writer& writer::value(std::uint64_t v) {
  beforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return *this;
}

writer& writer::value(std::string_view v) {
  beforeValue();
  appendString(out_, v);
  return *this;
}

writer& writer::raw(std::string_view encoded) {
  beforeValue();
  out_.append(encoded);
  return *this;
}

}  // namespace monitor::json
